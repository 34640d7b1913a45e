'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, FakeHost, isDisplayed, recordMetrics } = require('./helper.js');

const SIGNED_IN = { base_url: 'https://docs.example.org/api', auth_token: 'tok', user_id: 'u1' };
const CLEAN = {
  local_reset: true, remote_requested: false, remote_cleanup_attempted: false, account_deleted: false,
  documents_deleted: 0, groups_deleted: 0, memberships_removed: 0, group_meta_files_removed: 2, warnings: [], errors: [],
};

async function openPage(t, commands = {}, stored = SIGNED_IN) {
  let settings = stored;
  const host = new FakeHost({
    load_settings: () => settings,
    repair_state_cmd: null,
    check_capabilities: 200,
    check_auth_status: 200,
    logout_user: null,
    reset_user_data: () => {
      settings = { base_url: stored.base_url };
      return CLEAN;
    },
    ...commands,
  });
  const p = await loadPage({ host });
  t.after(() => p.close());
  await p.flush();
  p.asked = [];
  p.answer = true;
  p.window.confirm = (message) => {
    p.asked.push(message);
    return p.answer;
  };
  p.toasts = [];
  const original = p.window.toast;
  p.window.toast = (message, variant) => {
    p.toasts.push([message, variant]);
    original(message, variant);
  };
  p.metrics = recordMetrics(p);
  return p;
}

const text = (p, id) => p.byId(id).textContent;
async function click(p, id) {
  p.byId(id).click();
  await p.flush();
}
function boxes(p) {
  return ['resetDeleteRemoteData', 'resetDeleteOwnDocuments', 'resetDeleteAccount'].map((id) => {
    const box = p.byId(id);
    return (box.checked ? 'on' : 'off') + (box.disabled ? '-locked' : '');
  });
}
async function toggle(p, id) {
  const box = p.byId(id);
  box.checked = !box.checked;
  box.dispatchEvent(new p.window.Event('change', { bubbles: true }));
  await p.flush();
}
async function runReset(p, word = 'DELETE') {
  await click(p, 'openResetDataModal');
  p.byId('resetConfirmText').value = word;
  await click(p, 'confirmResetData');
}
const shown = (p) => p.byId('resetDataModal').classList.contains('show');

test('the Reset & Account section and the dialog hold their texts', async (t) => {
  const p = await openPage(t);
  const section = p.byId('settings-reset');
  assert.deepEqual([...section.classList], ['settings-section', 'danger-zone']);
  assert.equal(section.querySelector('h4').textContent, 'Reset & Account');
  assert.equal(section.querySelector('.danger-note').textContent,
    'Clear Velorin tracking data and desktop caches to start fresh. This does not delete your local source files.');
  assert.deepEqual([...section.querySelectorAll('.danger-list li')].map((li) => li.textContent), [
    'Local reset removes document/group mappings, feedback cache, and desktop session state.',
    'Remote cleanup is optional and best-effort for memberships where your account has permission to leave.',
    'Account deletion is optional and requires signing up again later.',
  ]);
  assert.equal(text(p, 'openResetDataModal'), 'Delete all data…');
  assert.equal(p.byId('resetDataStatus').className, 'section-footer');

  const modal = p.byId('resetDataModal');
  assert.equal(modal.className, 'modal');
  assert.equal(modal.querySelector('h3').textContent, 'Delete All Data');
  assert.equal(modal.querySelector('.danger-note').textContent,
    'This will reset Velorin Desktop to a first-run state. Your local documents are not deleted.');
  const labels = {
    resetDeleteRemoteData: 'Also delete my tracked data from the backend',
    resetDeleteOwnDocuments: 'When deleting backend data, also delete my own uploaded documents and feedback on them',
    resetDeleteAccount: 'Delete account too (requires signing up again)',
  };
  for (const [id, label] of Object.entries(labels)) {
    assert.equal(p.byId(id).type, 'checkbox');
    assert.equal(p.byId(id).closest('label').textContent.trim(), label);
  }
  const confirmLabel = p.byId('resetConfirmText').closest('label');
  assert.equal(confirmLabel.className, 'danger-confirm');
  assert.equal(confirmLabel.innerHTML.split('<input')[0].trim(), 'Type <code>DELETE</code> to confirm');
  assert.equal(p.byId('resetConfirmText').placeholder, 'DELETE');
  assert.deepEqual(['closeResetDataModal', 'confirmResetData', 'cancelResetData'].map((id) => text(p, id)),
    ['Close', 'Delete all data', 'Cancel']);
  assert.equal(p.byId('resetDataModalStatus').className, 'section-footer');
  assert.equal(p.byId('resetDataModalResult').className, 'danger-result');
  assert.equal(isDisplayed(p.byId('resetDataModalResult'), p.byId('resetDataModal')), false);
});

test('sign-out: the confirmation, the cleared session, and its failures', async (t) => {
  const p = await openPage(t);
  p.answer = false;
  await click(p, 'logout');
  assert.deepEqual(p.asked, ['Log out of Velorin?']);
  assert.equal(p.host.called('logout_user').length, 0);

  p.answer = true;
  p.page('SYNC_DESIRED = true; SETUP_AUTO_PROMPTED_FOR = "u1"');
  p.byId('accountMenuPopover').classList.add('show');
  await click(p, 'accountMenuLogout');
  assert.equal(p.host.called('logout_user').length, 1);
  assert.deepEqual(p.host.called('logout_user')[0].args, {});
  assert.equal(p.page('CFG.auth_token'), null);
  assert.equal(p.page('CFG.user_id'), null);
  assert.equal(p.page('SYNC_DESIRED'), false);
  assert.equal(p.page('SETUP_AUTO_PROMPTED_FOR'), '');
  assert.equal(p.byId('accountMenuPopover').classList.contains('show'), false);
  assert.equal(p.document.body.classList.contains('login-visible'), true);
  assert.deepEqual(p.toasts, [['Logging out...', 'idle'], ['Logged out.', 'ok']]);
  assert.ok(p.page('connPoll'), 'sign-out leaves the polls running');

  p.asked.length = 0;
  await click(p, 'logout');
  assert.deepEqual(p.toasts.at(-1), ['Already logged out.', 'idle']);
  assert.deepEqual(p.asked, []);
  assert.equal(p.host.called('logout_user').length, 1);

  p.page('CFG.auth_token = "tok"');
  p.host.commands.logout_user = () => {
    throw 'Permission denied (os error 13)';
  };
  await click(p, 'logout');
  assert.deepEqual(p.toasts.at(-1), ['Logout failed: Permission denied (os error 13)', 'error']);
  assert.match(text(p, 'log'), /\[logout\] Permission denied \(os error 13\)/);
  assert.equal(p.page('CFG.auth_token'), 'tok');
});

test('the option boxes: the account box locks the remote box, own documents follow remote', async (t) => {
  const p = await openPage(t);
  p.byId('resetDeleteOwnDocuments').checked = false;
  await click(p, 'openResetDataModal');
  assert.equal(shown(p), true);
  assert.equal(p.document.activeElement, p.byId('resetConfirmText'));
  assert.deepEqual(boxes(p), ['off', 'off-locked', 'off']);
  const steps = [
    ['resetDeleteRemoteData', ['on', 'on', 'off']],
    ['resetDeleteOwnDocuments', ['on', 'off', 'off']],
    ['resetDeleteAccount', ['on-locked', 'off', 'on']],
    ['resetDeleteOwnDocuments', ['on-locked', 'on', 'on']],
    ['resetDeleteAccount', ['on', 'on', 'off']],
    ['resetDeleteRemoteData', ['off', 'off-locked', 'off']],
  ];
  for (const [id, expected] of steps) {
    if (id === 'resetDeleteOwnDocuments') {
      p.byId(id).checked = !p.byId(id).checked;
    } else {
      await toggle(p, id);
    }
    assert.deepEqual(boxes(p), expected, id);
  }
});

test('the confirmation word and the web view confirmation decide whether the reset runs', async (t) => {
  const p = await openPage(t);
  await runReset(p, 'DELET');
  assert.equal(text(p, 'resetDataModalStatus'), 'Type DELETE to confirm.');
  assert.equal(text(p, 'resetDataStatus'), '');
  assert.deepEqual(p.asked, []);

  const cases = [
    [[], { delete_remote_data: false, delete_own_documents: false, delete_account: false },
      'Delete all local Velorin Desktop data and reset this app?'],
    [['resetDeleteRemoteData'], { delete_remote_data: true, delete_own_documents: true, delete_account: false },
      'Delete all local Velorin data and also remove tracked backend data?'],
    [['resetDeleteAccount'], { delete_remote_data: true, delete_own_documents: false, delete_account: true },
      'Delete all local Velorin data and delete your account on the backend? You will need to sign up again.'],
  ];
  p.answer = false;
  for (const [toggled, opts, question] of cases) {
    await click(p, 'openResetDataModal');
    for (const id of toggled) await toggle(p, id);
    p.byId('resetConfirmText').value = '  delete ';
    p.byId('resetConfirmText').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await p.flush();
    assert.equal(p.asked.at(-1), question);
    p.answer = true;
    await click(p, 'confirmResetData');
    p.answer = false;
    assert.deepEqual(p.host.called('reset_user_data').at(-1).args, { opts });
  }
  assert.equal(p.host.called('reset_user_data').length, 3);
});

test('the outcomes: clean, account deleted, warnings, errors and a failure', async (t) => {
  const cases = [
    [CLEAN, 'Data deleted and app reset.', 'Data deleted and app reset.', ['Data deleted and app reset.', 'ok'], false],
    [{ ...CLEAN, account_deleted: true }, 'Account deleted and app reset.', 'Account deleted and app reset.',
      ['Account deleted and app reset.', 'ok'], false],
    [{ ...CLEAN, warnings: ['w1'] }, 'Reset completed with warnings.', 'Reset completed with warnings.',
      ['Reset completed with warnings.', 'idle'], false],
    [{ ...CLEAN, warnings: ['w1'], errors: ['e1', 'e2'] }, 'Reset completed with errors. Review details below.',
      'Reset completed with errors. Review details in the modal.', ['Reset completed with errors.', 'error'], true],
  ];
  for (const [report, dialog, section, toastSeen, staysOpen] of cases) {
    const p = await openPage(t, { reset_user_data: report });
    await runReset(p);
    assert.equal(text(p, 'resetDataModalStatus'), dialog);
    assert.equal(text(p, 'resetDataStatus'), section);
    assert.deepEqual(p.toasts.at(-1), toastSeen);
    assert.equal(shown(p), staysOpen, dialog);
    assert.equal(text(p, 'resetDataModalResult'), p.page(`formatResetResultDetails(${JSON.stringify(report)})`));
    // Other panes record their own metrics on the way (onboarding progress).
    assert.deepEqual(p.metrics.filter((m) => m[1].startsWith('reset_user_data')), [['usage', 'reset_user_data', {
      delete_remote_data: false, delete_own_documents: false, delete_account: false,
      warnings: report.warnings.length, errors: report.errors.length,
    }]]);
    assert.equal(p.byId('confirmResetData').disabled, false);
  }

  const p = await openPage(t, { reset_user_data: () => { throw 'invalid args `opts` for command `reset_user_data`: x'; } });
  await runReset(p);
  const message = 'invalid args `opts` for command `reset_user_data`: x';
  assert.equal(text(p, 'resetDataModalStatus'), 'Reset failed: ' + message);
  assert.equal(text(p, 'resetDataModalResult'), message);
  assert.equal(text(p, 'resetDataStatus'), 'Reset failed: ' + message);
  assert.deepEqual(p.toasts.at(-1), ['Reset failed.', 'error']);
  assert.deepEqual(p.metrics.filter((m) => m[1].startsWith('reset_user_data')), [['issue', 'reset_user_data_failed', { error: message }, 'reset-user-data:' + message]]);
  assert.equal(shown(p), true);
  assert.equal(p.page('CFG.auth_token'), 'tok', 'a failed reset leaves the page state');
});

test('the report text', async (t) => {
  const p = await openPage(t);
  const report = { ...CLEAN, remote_requested: 'yes', documents_deleted: 3, groups_deleted: null, warnings: ['a', '<b>'], errors: ['c'] };
  assert.equal(p.page(`formatResetResultDetails(${JSON.stringify(report)})`), [
    'local_reset=true', 'remote_requested=false', 'remote_cleanup_attempted=false', 'account_deleted=false',
    'documents_deleted=3', 'groups_deleted=0', 'memberships_removed=0', 'group_meta_files_removed=2',
    '', 'Warnings:', '1. a', '2. <b>', '', 'Errors:', '1. c',
  ].join('\n'));
  assert.equal(p.page('formatResetResultDetails(undefined)').split('\n').length, 8);
  p.page('setResetDataModalResult("  <i>x</i>  ")');
  assert.equal(p.byId('resetDataModalResult').textContent, '<i>x</i>');
  assert.equal(isDisplayed(p.byId('resetDataModalResult'), p.byId('resetDataModal')), true);
  p.page('setResetDataModalResult("  ")');
  assert.equal(isDisplayed(p.byId('resetDataModalResult'), p.byId('resetDataModal')), false, 'hidden while empty');
});

test('after a reset the page state is cleared and the login screen and polls come back', async (t) => {
  const p = await openPage(t);
  p.page(`
    ROOT_PATHS = ['/r']; currentFolder = 'a'; currentRelPath = 'a/b'; currentDocId = 'd'; SYNC_RUNNING = true;
    LAST_AGENT_STATUS = 'running'; SHOW_INELIGIBLE = true; FEEDBACK_CACHE.set('d', [1]); SETUP_GROUPS = [1];
    AUTH_EXPIRED_HANDLED = true; localStorage.setItem('x', '1');`);
  // A banner the last agent values drew; the reset takes it away. (Within
  // its strip, which the onboarding's focus on a set-up stage may hide.)
  const banner = p.byId('statusBanner');
  const bannerShown = () => isDisplayed(banner, banner.parentElement);
  p.page("renderStatusBanner({ status: 'crashed', mode: 'watch', lastError: 'exit 1' })");
  assert.equal(bannerShown(), true);
  const clears = [];
  const clearInterval = p.window.clearInterval;
  p.window.clearInterval = (id) => {
    clears.push(id);
    clearInterval(id);
  };
  const polls = [p.page('connPoll'), p.page('notifPoll'), p.page('feedbackPoll')];
  await runReset(p);
  for (const id of polls) assert.ok(clears.includes(id));
  assert.equal(p.page('JSON.stringify(ROOT_PATHS)'), '[]');
  assert.equal(p.page('currentFolder'), '');
  assert.equal(p.page('currentRelPath'), null);
  assert.equal(p.page('currentDocId'), null);
  assert.equal(p.page('SYNC_RUNNING'), false);
  assert.equal(p.page('LAST_AGENT_STATUS'), '');
  assert.equal(p.page('SHOW_INELIGIBLE'), false);
  assert.equal(p.page('FEEDBACK_CACHE.size'), 0);
  assert.equal(p.page('JSON.stringify(SETUP_GROUPS)'), '[]');
  assert.equal(bannerShown(), false, 'the banner is drawn from blank agent values');
  assert.equal(p.window.localStorage.getItem('x'), null);
  assert.equal(p.page('CFG.auth_token'), undefined);
  assert.equal(p.document.body.classList.contains('login-visible'), true);
  for (const poll of ['connPoll', 'notifPoll', 'feedbackPoll']) assert.ok(p.page(poll), poll + ' runs again');
  assert.equal(shown(p), false);
});

test('while busy the buttons are disabled and the backdrop does not close the dialog', async (t) => {
  let finish = null;
  const p = await openPage(t, { reset_user_data: () => new Promise((resolve) => { finish = () => resolve(CLEAN); }) });
  await runReset(p);
  assert.equal(text(p, 'resetDataModalStatus'), 'Deleting data...');
  assert.equal(text(p, 'resetDataStatus'), 'Running data reset...');
  for (const id of ['closeResetDataModal', 'cancelResetData', 'confirmResetData']) assert.equal(p.byId(id).disabled, true, id);
  assert.equal(p.byId('resetDeleteAccount').disabled, false);
  p.byId('resetDataModal').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(shown(p), true);
  finish();
  await p.flush();
  assert.equal(p.byId('confirmResetData').disabled, false);

  await click(p, 'openResetDataModal');
  p.byId('resetDataModal').querySelector('.modal-content').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(shown(p), true, 'a click inside the content keeps it');
  p.byId('resetDataModal').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(shown(p), false);
  await click(p, 'openResetDataModal');
  await click(p, 'cancelResetData');
  assert.equal(shown(p), false);
});

test('every way out of a session leaves the login screen empty of it: sign-out, forced sign-out, data reset', async (t) => {
  const secrets = ['password', 'signupPassword', 'signupPasswordConfirm', 'resetTokenInput', 'resetNewPassword', 'resetNewPasswordConfirm'];
  const ways = {
    'sign-out': (p) => click(p, 'logout'),
    'forced sign-out': async (p) => {
      p.host.commands.check_auth_status = 403;
      await p.page('updateConnectionIndicator()');
      await p.flush();
    },
    'data reset': (p) => runReset(p),
  };
  for (const [way, leave] of Object.entries(ways)) {
    const p = await openPage(t);
    // What a sign-in left behind the signed-in page, and a dialog of the user open.
    p.byId('email').value = 'ann@example.org';
    for (const id of secrets) p.byId(id).value = 'secret-' + id;
    p.byId('auth-status').textContent = 'Signed in.';
    p.page("setAuthMode('signup')");
    p.page("openModal('newNoteModal')");
    await leave(p);
    assert.equal(p.document.body.classList.contains('login-visible'), true, way);
    assert.deepEqual(secrets.filter((id) => p.byId(id).value !== ''), [], way + ': the secret fields');
    assert.equal(p.byId('auth-status').textContent, '', way + ': the status line');
    assert.equal(isDisplayed(p.byId('loginPanel')), true, way + ': the sign-in panel');
    assert.equal(p.byId('email').value, 'ann@example.org', way + ': the address stays');
    assert.deepEqual([...p.document.querySelectorAll('.modal.show')].map((m) => m.id), [], way + ': no dialog of the user');
  }
});
