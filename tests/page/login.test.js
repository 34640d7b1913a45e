'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed, recordMetrics } = require('./helper.js');

async function openPage(t, commands = {}, stored = {}) {
  const host = new FakeHost({
    load_settings: () => stored,
    repair_state_cmd: null,
    check_capabilities: 200,
    save_settings: null,
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();
  // The metric recorder, stood in for here: every issue, and of the usage
  // metrics only the sign-in's own (other panes, the onboarding, record
  // theirs too).
  p.metrics = recordMetrics(p, (kind, event) => kind === 'issue' || String(event).startsWith('auth_'));
  p.toasts = [];
  const original = p.window.toast;
  p.window.toast = (message, variant) => {
    p.toasts.push([message, variant]);
    original(message, variant);
  };
  return p;
}

const status = (p) => p.byId('auth-status').textContent;
function type(p, values) {
  for (const [id, value] of Object.entries(values)) p.byId(id).value = value;
}
async function click(p, id) {
  p.byId(id).click();
  await p.flush();
}
async function enter(p, id) {
  p.byId(id).dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await p.flush();
}
const visiblePanels = (p) => ['loginPanel', 'signupPanel', 'forgotPanel'].filter((id) => isDisplayed(p.byId(id)));
const apiBlockShown = (p) => isDisplayed(p.byId('apiAdvanced'));

test('the login card holds every field, label, placeholder and button text', async (t) => {
  const p = await openPage(t);
  const screen = p.byId('loginScreen');
  // Only the status line is live: a panel switch is not read out whole.
  assert.equal(screen.getAttribute('aria-live'), null);
  assert.deepEqual([...screen.querySelectorAll('[aria-live]')].map((n) => [n.id, n.getAttribute('aria-live')]), [['auth-status', 'polite']]);
  const dialog = screen.querySelector('[role="dialog"]');
  assert.equal(dialog.getAttribute('aria-modal'), 'true');
  const name = () => p.byId(dialog.getAttribute('aria-labelledby')).textContent;
  assert.equal(name(), 'Sign In');
  p.byId('showSignup').click();
  assert.equal(name(), 'Create Account');
  assert.equal(p.document.activeElement.id, 'signupName');
  p.byId('backToLogin').click();
  assert.equal(name(), 'Sign In');
  const label = (id) => p.byId(id).closest('label').firstChild.textContent.trim();
  const fields = [
    ['email', 'Email', 'email'], ['password', 'Password', 'password', '••••••••'],
    ['signupName', 'Name', 'text', 'Your name'], ['signupEmail', 'Email', 'email'],
    ['signupPassword', 'Password', 'password', '••••••••'],
    ['signupPasswordConfirm', 'Confirm Password', 'password', '••••••••'], ['resetEmail', 'Email', 'email'],
    ['resetTokenInput', 'Reset link or token', 'text', 'Paste reset link or token'],
    ['resetNewPassword', 'New password', 'password', '••••••••'],
    ['resetNewPasswordConfirm', 'Confirm password', 'password', '••••••••'], ['api', 'Custom API URL', 'text'],
  ];
  for (const [id, text, kind, placeholder] of fields) {
    assert.equal(label(id), text, id);
    assert.equal(p.byId(id).type, kind, id);
    if (placeholder) assert.equal(p.byId(id).placeholder, placeholder, id);
  }
  assert.match(p.byId('email').placeholder, /^[^@\s]+@[^@\s]+\.[^@\s]+$/);
  assert.match(p.byId('api').placeholder, /\/api$/);
  const buttons = {
    login: 'Sign In', googleLogin: 'Continue with Google', showForgotPassword: 'Forgot password?',
    showSignup: 'Create account', signup: 'Create Account', backToLogin: 'Back to Sign In',
    sendResetEmail: 'Send reset email', completeResetPassword: 'Reset password', backFromForgot: 'Back to Sign In',
    apiToggle: 'Are you self-hosting?', openWebSignup: 'Visit Velorin',
  };
  for (const [id, text] of Object.entries(buttons)) assert.equal(p.byId(id).textContent, text, id);
  assert.equal(p.byId('loginPanel').querySelector('h3').textContent, 'Sign In');
  assert.equal(p.byId('signupPanel').querySelector('h3').textContent, 'Create Account');
  assert.equal(p.byId('forgotPanel').querySelector('h3').textContent, 'Reset Password');
  assert.match(p.byId('forgotPanel').textContent, /Enter your account email and we will send a reset link\./);
  assert.match(p.byId('forgotPanel').textContent, /Already have a reset link or token\?/);
  assert.match(p.byId('loginPanel').textContent, /New to Velorin\?/);
  assert.deepEqual(visiblePanels(p), ['loginPanel']);
  assert.equal(apiBlockShown(p), false);
  assert.equal(p.byId('apiToggle').getAttribute('aria-expanded'), 'false');
  assert.equal(p.byId('auth-status').className, 'section-footer');
  assert.equal(status(p), '');
  assert.equal(p.document.body.classList.contains('login-visible'), true);
});

test('sign in: the fields as typed, then the reload and a new connection poll; a refusal after "Failed: "', async (t) => {
  let stored = {};
  const p = await openPage(t, {
    load_settings: () => stored,
    login_user: () => {
      stored = { base_url: 'https://api.example.org', auth_token: 'tok-new' };
      return null;
    },
  });
  type(p, { email: 'ann@example.org', password: ' pw ' });
  const loads = p.host.called('load_settings').length;
  await enter(p, 'password');
  assert.deepEqual(p.host.called('login_user')[0].args, {
    apiBase: p.page('DEFAULT_API_BASE'), api_base: p.page('DEFAULT_API_BASE'), username: 'ann@example.org', password: ' pw ',
  });
  assert.equal(status(p), 'Signed in.');
  assert.deepEqual(p.toasts, [['Signed in', 'ok']]);
  assert.deepEqual(p.metrics, [['usage', 'auth_login_success', {}]]);
  assert.equal(p.host.called('load_settings').length, loads + 1);
  assert.equal(p.document.body.classList.contains('login-visible'), false);
  assert.ok(p.page('connPoll'));
  assert.doesNotMatch(p.byId('log').textContent, /pw/);

  p.host.commands.login_user = () => {
    throw 'Login failed at https://api.example.org/login: 401 Unauthorized Bad credentials';
  };
  p.toasts.length = 0;
  p.metrics.length = 0;
  type(p, { email: '', password: '' });
  await click(p, 'login');
  assert.equal(status(p), 'Failed: Login failed at https://api.example.org/login: 401 Unauthorized Bad credentials');
  assert.deepEqual(p.toasts, [['Sign in failed', 'error']]);
  assert.deepEqual(p.metrics, [['issue', 'auth_login_failed', { error: 'Login failed at https://api.example.org/login: 401 Unauthorized Bad credentials' }, null]]);
});

test('create account: the checks in order, then the sign-up and the switch to sign-in', async (t) => {
  const p = await openPage(t, { signup_user: { message: 'Check your inbox.' } });
  await click(p, 'showSignup');
  const full = { signupName: ' Ann ', signupEmail: ' ann@example.org ', signupPassword: 'pw1', signupPasswordConfirm: 'pw1' };
  const checks = [
    [{ signupName: '  ' }, 'Please fill in all fields.'],
    [{ signupPasswordConfirm: '' }, 'Please fill in all fields.'],
    [{ signupEmail: 'ann@example' }, 'Please enter a valid email address.'],
    [{ signupEmail: 'a nn@example.org' }, 'Please enter a valid email address.'],
    [{ signupEmail: 'ann@example', signupPasswordConfirm: 'pw2' }, 'Please enter a valid email address.'],
    [{ signupPasswordConfirm: 'pw2' }, 'Passwords do not match.'],
  ];
  for (const [change, text] of checks) {
    type(p, { ...full, ...change });
    await click(p, 'signup');
    assert.equal(status(p), text, JSON.stringify(change));
  }
  assert.equal(p.host.called('signup_user').length, 0);
  assert.deepEqual(p.toasts, []);

  type(p, full);
  await enter(p, 'signupName');
  assert.deepEqual(p.host.called('signup_user')[0].args, {
    apiBase: p.page('DEFAULT_API_BASE'), api_base: p.page('DEFAULT_API_BASE'), username: 'ann@example.org', name: 'Ann', password: 'pw1',
  });
  assert.equal(status(p), 'Check your inbox.');
  assert.equal(p.byId('email').value, 'ann@example.org');
  for (const id of Object.keys(full)) assert.equal(p.byId(id).value, '', id);
  assert.deepEqual(visiblePanels(p), ['loginPanel']);
  assert.deepEqual(p.toasts, [['Account created', 'ok']]);
  assert.deepEqual(p.metrics, [['usage', 'auth_signup_success', {}]]);

  p.host.commands.signup_user = {};
  await click(p, 'showSignup');
  type(p, full);
  await click(p, 'signup');
  assert.equal(status(p), 'Account created. Check your email for verification.');
});

test('the reset token from a pasted link, a "token=" text or the bare text', async (t) => {
  const p = await openPage(t);
  const cases = [
    ['  ', ''],
    ['https://app.example.org/reset?token=%20abc%20&x=1', 'abc'],
    // The link's own parameter is case-sensitive, the text form is not.
    ['HTTPS://app.example.org/reset?x=1&Token=zz', 'zz'],
    ['HTTPS://app.example.org/reset?x=1&token=zz', 'zz'],
    ['https://app.example.org/reset?token=', ''],
    ['see x&token=abc&y=2', 'abc'],
    ['TOKEN=a%20b#frag', 'a b'],
    ['token=a%zzb', 'a%zzb'],
    ['tok?token=q r', 'q'],
    ['bare-token-123', 'bare-token-123'],
    ['xtoken=abc', 'xtoken=abc'],
  ];
  for (const [pasted, token] of cases) {
    assert.equal(p.page(`resetTokenFromText(${JSON.stringify(pasted)})`), token, pasted);
  }
});

test('reset password: the checks, the call, and the address carried to sign-in', async (t) => {
  const p = await openPage(t, { reset_password_user: {} });
  type(p, { email: ' ann@example.org ' });
  await click(p, 'showForgotPassword');
  assert.equal(p.byId('resetEmail').value, 'ann@example.org');
  assert.deepEqual(visiblePanels(p), ['forgotPanel']);
  const checks = [
    [{ resetTokenInput: ' ', resetNewPassword: '', resetNewPasswordConfirm: '' }, 'Paste a reset link or token first.'],
    [{ resetTokenInput: 't', resetNewPassword: 'a', resetNewPasswordConfirm: '' }, 'Enter and confirm your new password.'],
    [{ resetTokenInput: 't', resetNewPassword: 'a', resetNewPasswordConfirm: 'b' }, 'Passwords do not match.'],
  ];
  for (const [values, text] of checks) {
    type(p, values);
    await click(p, 'completeResetPassword');
    assert.equal(status(p), text);
  }
  assert.equal(p.host.called('reset_password_user').length, 0);

  type(p, { email: '', resetTokenInput: 'https://x.example/r?token=abc', resetNewPassword: ' n ', resetNewPasswordConfirm: ' n ' });
  await enter(p, 'resetNewPasswordConfirm');
  assert.deepEqual(p.host.called('reset_password_user')[0].args, {
    apiBase: p.page('DEFAULT_API_BASE'), api_base: p.page('DEFAULT_API_BASE'), token: 'abc', newPassword: ' n ', new_password: ' n ',
  });
  assert.equal(status(p), 'Password reset successfully. Sign in with your new password.');
  for (const id of ['resetTokenInput', 'resetNewPassword', 'resetNewPasswordConfirm']) assert.equal(p.byId(id).value, '');
  assert.equal(p.byId('email').value, 'ann@example.org');
  assert.deepEqual(visiblePanels(p), ['loginPanel']);
  assert.deepEqual(p.toasts, [['Password reset complete', 'ok']]);
  assert.deepEqual(p.metrics, [['usage', 'auth_password_reset_success', {}]]);

  p.host.commands.reset_password_user = () => {
    throw 'Password reset failed at x: 400 Bad Request Token expired';
  };
  await click(p, 'showForgotPassword');
  type(p, { resetTokenInput: 'abc', resetNewPassword: 'n', resetNewPasswordConfirm: 'n' });
  await click(p, 'completeResetPassword');
  assert.equal(status(p), 'Failed: Password reset failed at x: 400 Bad Request Token expired');
  assert.deepEqual(p.toasts.at(-1), ['Password reset failed', 'error']);
  assert.equal(p.metrics.at(-1)[1], 'auth_password_reset_failed');
});

test('send reset email: the address check, Enter, the message and the failure', async (t) => {
  const p = await openPage(t, { request_password_reset: { message: 'Mail sent.' } });
  await click(p, 'showForgotPassword');
  type(p, { resetEmail: 'nope' });
  await enter(p, 'resetEmail');
  assert.equal(status(p), 'Enter a valid email address.');
  assert.equal(p.host.called('request_password_reset').length, 0);
  type(p, { resetEmail: ' bo@example.org ' });
  await enter(p, 'resetEmail');
  assert.deepEqual(p.host.called('request_password_reset')[0].args.email, 'bo@example.org');
  assert.equal(status(p), 'Mail sent.');
  assert.equal(p.byId('email').value, 'bo@example.org');
  assert.deepEqual(visiblePanels(p), ['forgotPanel']);
  assert.deepEqual(p.toasts, [['Reset email sent', 'ok']]);
  assert.deepEqual(p.metrics, [['usage', 'auth_reset_email_requested', {}]]);

  // The transport's cause is part of the text, shown and kept whole.
  const failed = 'error sending request for url (https://x/forgot-password): the proxy asks for a password (407)';
  p.host.commands.request_password_reset = () => {
    throw failed;
  };
  await click(p, 'sendResetEmail');
  assert.equal(status(p), 'Failed: ' + failed);
  assert.deepEqual(p.toasts.at(-1), ['Reset email request failed', 'error']);
  assert.deepEqual(p.metrics.at(-1), ['issue', 'auth_reset_email_failed', { error: failed }, null]);
});

test('mode switches copy an address only into an empty field and empty the status', async (t) => {
  const p = await openPage(t);
  type(p, { email: ' a@example.org ', signupEmail: 'kept@example.org' });
  p.page('setAuthStatus("old")');
  await click(p, 'showSignup');
  assert.equal(p.byId('signupEmail').value, 'kept@example.org');
  assert.equal(status(p), '');
  type(p, { email: '' });
  await click(p, 'backToLogin');
  assert.equal(p.byId('email').value, 'kept@example.org');
  type(p, { resetEmail: 'r@example.org' });
  await click(p, 'showForgotPassword');
  assert.equal(p.byId('resetEmail').value, 'r@example.org');
  await click(p, 'backFromForgot');
  assert.equal(p.byId('email').value, 'kept@example.org');
  p.page('setAuthMode("bogus")');
  assert.deepEqual(visiblePanels(p), ['loginPanel']);
});

test('the custom API block: opened by a settings load with a custom base, and by its toggle', async (t) => {
  const cases = [
    ['https://self.example.org/api', true],
    ['https://app.velorin.example/api/', false],
    ['', false],
  ];
  for (const [base, shown] of cases) {
    const p = await openPage(t, {}, { base_url: base });
    assert.equal(p.byId('api').value, base);
    assert.equal(apiBlockShown(p), shown, base);
    assert.equal(p.byId('apiToggle').getAttribute('aria-expanded'), String(shown));
  }
  const p = await openPage(t);
  await click(p, 'apiToggle');
  assert.equal(apiBlockShown(p), true);
  assert.equal(p.byId('apiToggle').textContent, 'Hide custom URL');
  assert.equal(p.document.activeElement, p.byId('api'));
  await click(p, 'apiToggle');
  assert.equal(apiBlockShown(p), false);
  assert.equal(p.byId('apiToggle').textContent, 'Are you self-hosting?');
  // A field of blanks is sent as typed.
  type(p, { api: '   ' });
  p.host.commands.login_user = null;
  await click(p, 'login');
  assert.equal(p.host.called('login_user')[0].args.apiBase, '   ');
});

test('Visit Velorin opens the sign-in page; a failure is only logged', async (t) => {
  const p = await openPage(t);
  await click(p, 'openWebSignup');
  assert.deepEqual(p.host.called('open_url')[0].args, { url: 'https://app.velorin.example/login' });
  assert.match(p.byId('log').textContent, /\[open-signup\] unknown command open_url/);
  assert.deepEqual(p.toasts, []);
});

const START = { auth_url: ' https://accounts.example.test/device?c=1 ', poll_token: ' poll-secret ', expires_at: '2999-01-01T00:00:00Z' };

test('Google flow: start, open the browser, poll at once and every 2 s, complete on the second poll', async (t) => {
  let stored = {};
  const polls = [{ status: 'pending' }, { status: 'COMPLETE', auth_token: 'tok-g' }];
  const p = await openPage(t, {
    load_settings: () => stored,
    start_google_oauth: START,
    open_url: null,
    poll_google_oauth: () => {
      const reply = polls.shift();
      if (reply.auth_token) stored = { base_url: 'https://app.velorin.example/api', auth_token: 'tok-g' };
      return reply;
    },
  });
  await click(p, 'googleLogin');
  assert.deepEqual(p.host.called('start_google_oauth')[0].args, { apiBase: p.page('DEFAULT_API_BASE'), api_base: p.page('DEFAULT_API_BASE') });
  assert.deepEqual(p.host.called('open_url')[0].args, { url: 'https://accounts.example.test/device?c=1' });
  assert.deepEqual(p.host.called('poll_google_oauth')[0].args, {
    apiBase: p.page('DEFAULT_API_BASE'), api_base: p.page('DEFAULT_API_BASE'), pollToken: 'poll-secret', poll_token: 'poll-secret',
  });
  assert.equal(status(p), 'Finish Google sign-in in your browser. Waiting for confirmation...');
  assert.equal(p.byId('googleLogin').disabled, true);
  assert.deepEqual(JSON.parse(JSON.stringify(p.page('GOOGLE_OAUTH_PENDING'))), {
    api_base: p.page('DEFAULT_API_BASE'), poll_token: 'poll-secret', expires_at_ms: Date.parse('2999-01-01T00:00:00Z'),
  });
  assert.ok(p.clock.intervals().includes(2000));

  await p.clock.advance(1999);
  assert.equal(p.host.called('poll_google_oauth').length, 1);
  await p.clock.advance(1);
  assert.equal(p.host.called('poll_google_oauth').length, 2);
  assert.equal(status(p), 'Signed in with Google.');
  assert.deepEqual(p.toasts, [['Signed in', 'ok']]);
  assert.deepEqual(p.metrics, [['usage', 'auth_google_login_success', {}]]);
  assert.equal(p.page('GOOGLE_OAUTH_PENDING'), null);
  assert.equal(p.page('GOOGLE_OAUTH_POLL_TIMER'), null);
  assert.equal(p.byId('googleLogin').disabled, false);
  assert.equal(p.document.body.classList.contains('login-visible'), false);
  assert.ok(p.host.called('check_capabilities').some((c) => c.args.authToken === 'tok-g'), 'connection poll restarted');
  await p.clock.advance(10000);
  assert.equal(p.host.called('poll_google_oauth').length, 2);
  assert.doesNotMatch(p.byId('log').textContent + status(p), /poll-secret|tok-g/);
});

test('Google flow failures: texts, toasts and issue keys', async (t) => {
  const open = { open_url: null };
  const cases = [
    [{ start_google_oauth: () => { throw 'Google OAuth start failed at u: 503 Service Unavailable off'; } },
      'Failed: Google OAuth start failed at u: 503 Service Unavailable off', 'auth_google_login_start_failed', 'auth-google-start:'],
    [{ start_google_oauth: { ...START, poll_token: '  ' }, ...open },
      'Failed: Error: OAuth start response was incomplete.', 'auth_google_login_start_failed', 'auth-google-start:'],
    [{ start_google_oauth: START, open_url: () => { throw 'Refusing to open file:///etc/passwd'; } },
      'Failed: Refusing to open file:///etc/passwd', 'auth_google_login_start_failed', 'auth-google-start:'],
    [{ start_google_oauth: START, ...open, poll_google_oauth: { status: 'denied', error: 'access_denied' } },
      'Failed: access_denied', 'auth_google_login_failed', 'auth-google:'],
    [{ start_google_oauth: START, ...open, poll_google_oauth: { status: 'expired' } },
      'Failed: Google sign-in failed.', 'auth_google_login_failed', 'auth-google:'],
    [{ start_google_oauth: START, ...open, poll_google_oauth: () => { throw 'Google OAuth poll failed (403 Forbidden): revoked'; } },
      'Failed: Google OAuth poll failed (403 Forbidden): revoked', 'auth_google_login_failed', 'auth-google:'],
  ];
  for (const [commands, text, issue, prefix] of cases) {
    const p = await openPage(t, commands);
    await click(p, 'googleLogin');
    assert.equal(status(p), text);
    assert.deepEqual(p.toasts, [['Google sign-in failed', 'error']], text);
    const error = text.slice('Failed: '.length);
    const expectedError = error === 'Google sign-in failed.' ? '' : error;
    assert.deepEqual(p.metrics, [['issue', issue, { error: expectedError }, prefix + expectedError]], text);
    assert.equal(p.page('GOOGLE_OAUTH_PENDING'), null);
    assert.equal(p.byId('googleLogin').disabled, false);
    const polls = p.host.called('poll_google_oauth').length;
    await p.clock.advance(6000);
    assert.equal(p.host.called('poll_google_oauth').length, polls, 'no further polls');
    if (issue === 'auth_google_login_start_failed') assert.equal(polls, 0);
  }
});

test('Google flow: a passed deadline ends it; a start without a readable deadline gets ten minutes', async (t) => {
  const p = await openPage(t, { start_google_oauth: { ...START, expires_at: '2000-01-01T00:00:00Z' }, open_url: null, poll_google_oauth: { status: 'pending' } });
  await click(p, 'googleLogin');
  assert.equal(status(p), 'Google sign-in expired. Start again.');
  assert.deepEqual(p.toasts, [['Google sign-in expired', 'error']]);
  assert.equal(p.host.called('poll_google_oauth').length, 0);

  p.host.commands.start_google_oauth = { ...START, expires_at: 'soon' };
  const before = Date.now();
  await click(p, 'googleLogin');
  const deadline = p.page('GOOGLE_OAUTH_PENDING.expires_at_ms');
  assert.ok(deadline >= before + 600000 && deadline <= Date.now() + 600000, String(deadline - before));
  assert.equal(p.host.called('poll_google_oauth').length, 1);
});

test('Sign In ends a running Google flow first', async (t) => {
  const p = await openPage(t, { start_google_oauth: START, open_url: null, poll_google_oauth: { status: 'pending' }, login_user: () => { throw 'no'; } });
  await click(p, 'googleLogin');
  assert.ok(p.page('GOOGLE_OAUTH_PENDING'));
  await click(p, 'login');
  assert.equal(p.page('GOOGLE_OAUTH_PENDING'), null);
  assert.equal(p.byId('googleLogin').disabled, false);
  await p.clock.advance(6000);
  assert.equal(p.host.called('poll_google_oauth').length, 1);
});
