// The login screen: password sign-in, account creation, both password-reset
// steps, the Google device flow and the custom API address. Every outcome
// goes into `auth-status` as text. No password or token is ever logged.
import { invoke } from '../core/bridge.js';
import { DEFAULT_API_BASE, SIMPLE_EMAIL_RE } from '../core/config.js';
import { bindClick, byId, errorText } from '../core/dom.js';
import { emit, on } from '../core/events.js';
import { log } from '../core/log.js';
import { authText, webBase } from '../core/session.js';
import { pageState } from '../core/state.js';
import { focusElement, focusIsLost, tabbables } from '../frame/keys.js';
import { startConnPoll } from './connection.js';
import { recordClientMetric, recordIssueOnce } from '../core/metrics.js';
import { toast } from '../frame/navigation.js';

export const GOOGLE_OAUTH_POLL_MS = 2000;
// Deadline of a flow whose start reply has no readable `expires_at`.
export const GOOGLE_OAUTH_DEFAULT_TTL_MS = 10 * 60 * 1000;
// Bumped whenever a flow ends, so a start still under way when Sign In
// ended it does not bring the flow back.
export let GOOGLE_OAUTH_FLOW_SEQ = 0;

// The shown panel, and the Google flow under way with its poll.
export const loginState = pageState({ AUTH_MODE: 'signin', GOOGLE_OAUTH_PENDING: null, GOOGLE_OAUTH_POLL_TIMER: null });

export function setAuthStatus(text) {
  const node = byId('auth-status');
  if (node) node.textContent = authText(text);
}

export function inputValue(id) {
  const node = byId(id);
  return node ? authText(node.value) : '';
}

export function setInputValue(id, value) {
  const node = byId(id);
  if (node) node.value = authText(value);
}

// The API base of every call: the field as typed, or the default when empty.
export function loginApiBase() {
  const typed = inputValue('api');
  return typed === '' ? DEFAULT_API_BASE : typed;
}

export function authUsageMetric(event, payload = {}) {
  recordClientMetric('usage', event, payload);
}

export function authIssueMetric(event, error, key) {
  if (key === undefined) recordIssueOnce(event, { error });
  else recordIssueOnce(event, { error }, key);
}

export function setAuthMode(mode, clearStatus = false) {
  loginState.AUTH_MODE = mode === 'signup' || mode === 'reset' ? mode : 'signin';
  const panels = { signin: 'loginPanel', signup: 'signupPanel', reset: 'forgotPanel' };
  const hadFocus = [...Object.values(panels)].some((id) => byId(id) && byId(id).contains(document.activeElement));
  for (const [which, id] of Object.entries(panels)) {
    const panel = byId(id);
    if (panel) panel.hidden = which !== loginState.AUTH_MODE;
  }
  const shown = byId(panels[loginState.AUTH_MODE]);
  const heading = shown ? shown.querySelector('h3[id]') : null;
  const card = byId('loginScreen') ? byId('loginScreen').querySelector('.login-card') : null;
  if (card && heading) card.setAttribute('aria-labelledby', heading.id);
  if (clearStatus) setAuthStatus('');
  // The control that switched the panels is gone with its panel.
  if (shown && (hadFocus || focusIsLost()) && document.body.classList.contains('login-visible')) {
    const first = tabbables(shown)[0];
    if (first) focusElement(first);
  }
}

export function setApiAdvancedVisible(show, focus = false) {
  const block = byId('apiAdvanced');
  const toggle = byId('apiToggle');
  if (block) block.hidden = !show;
  if (toggle) {
    toggle.setAttribute('aria-expanded', show ? 'true' : 'false');
    toggle.textContent = show ? 'Hide custom URL' : 'Are you self-hosting?';
  }
  if (show && focus) {
    const field = byId('api');
    if (field) field.focus();
  }
}

export function initApiToggle() {
  const toggle = byId('apiToggle');
  if (!toggle || toggle._apiToggleBound) return;
  toggle._apiToggleBound = true;
  toggle.addEventListener('click', (event) => {
    event.preventDefault();
    const block = byId('apiAdvanced');
    const shown = !!block && !block.hidden;
    setApiAdvancedVisible(!shown, true);
  });
}

export function commandFailed(action, err) {
  const message = errorText(err);
  setAuthStatus('Failed: ' + message);
  toast(action.toast, 'error');
  authIssueMetric(action.issue, message || 'unknown error');
}

export async function signIn() {
  endGoogleFlow();
  const apiBase = loginApiBase();
  setAuthStatus('Signing in...');
  try {
    await invoke('login_user', {
      apiBase,
      api_base: apiBase,
      username: inputValue('email'),
      password: inputValue('password'),
    });
  } catch (err) {
    commandFailed({ toast: 'Sign in failed', issue: 'auth_login_failed' }, err);
    return;
  }
  setAuthStatus('Signed in.');
  setInputValue('password', '');
  toast('Signed in', 'ok');
  authUsageMetric('auth_login_success');
  await emit('settings-stale');
  startConnPoll();
}

export function replyMessage(reply, fallback) {
  const message = reply && typeof reply === 'object' ? reply.message : undefined;
  return message === null || message === undefined || String(message) === '' ? fallback : String(message);
}

export async function signUp() {
  const name = inputValue('signupName').trim();
  const email = inputValue('signupEmail').trim();
  const password = inputValue('signupPassword');
  const confirm = inputValue('signupPasswordConfirm');
  if (!name || !email || !password || !confirm) return setAuthStatus('Please fill in all fields.');
  if (!SIMPLE_EMAIL_RE.test(email)) return setAuthStatus('Please enter a valid email address.');
  if (password !== confirm) return setAuthStatus('Passwords do not match.');
  const apiBase = loginApiBase();
  setAuthStatus('Creating account...');
  let reply;
  try {
    reply = await invoke('signup_user', { apiBase, api_base: apiBase, username: email, name, password });
  } catch (err) {
    commandFailed({ toast: 'Account creation failed', issue: 'auth_signup_failed' }, err);
    return;
  }
  setAuthStatus(replyMessage(reply, 'Account created. Check your email for verification.'));
  setInputValue('email', email);
  for (const id of ['signupName', 'signupEmail', 'signupPassword', 'signupPasswordConfirm']) setInputValue(id, '');
  setAuthMode('signin');
  toast('Account created', 'ok');
  authUsageMetric('auth_signup_success');
}

export async function sendResetEmail() {
  const email = inputValue('resetEmail').trim();
  if (!SIMPLE_EMAIL_RE.test(email)) return setAuthStatus('Enter a valid email address.');
  const apiBase = loginApiBase();
  setAuthStatus('Sending reset email...');
  let reply;
  try {
    reply = await invoke('request_password_reset', { apiBase, api_base: apiBase, email });
  } catch (err) {
    commandFailed({ toast: 'Reset email request failed', issue: 'auth_reset_email_failed' }, err);
    return;
  }
  setAuthStatus(replyMessage(reply, 'If the email exists, a reset link will be sent.'));
  if (inputValue('email') === '') setInputValue('email', email);
  toast('Reset email sent', 'ok');
  authUsageMetric('auth_reset_email_requested');
}

// The reset token in a pasted link, a "token=" fragment or the bare text.
export function resetTokenFromText(raw) {
  const text = authText(raw).trim();
  if (!text) return '';
  if (/^https?:\/\//i.test(text)) {
    try {
      const value = new URL(text).searchParams.get('token');
      if (value !== null && value.trim() !== '') return value.trim();
    } catch (_) {
      /* not a URL after all: the text forms below */
    }
  }
  const match = /(?:^|[?&])token=([^&#\s]*)/i.exec(text);
  if (match) {
    try {
      return decodeURIComponent(match[1]).trim();
    } catch (_) {
      return match[1].trim();
    }
  }
  return text;
}

export async function completeResetPassword() {
  const token = resetTokenFromText(inputValue('resetTokenInput'));
  if (!token) return setAuthStatus('Paste a reset link or token first.');
  const password = inputValue('resetNewPassword');
  const confirm = inputValue('resetNewPasswordConfirm');
  if (!password || !confirm) return setAuthStatus('Enter and confirm your new password.');
  if (password !== confirm) return setAuthStatus('Passwords do not match.');
  const apiBase = loginApiBase();
  setAuthStatus('Resetting password...');
  let reply;
  try {
    reply = await invoke('reset_password_user', {
      apiBase,
      api_base: apiBase,
      token,
      newPassword: password,
      new_password: password,
    });
  } catch (err) {
    commandFailed({ toast: 'Password reset failed', issue: 'auth_password_reset_failed' }, err);
    return;
  }
  setAuthStatus(replyMessage(reply, 'Password reset successfully. Sign in with your new password.'));
  for (const id of ['resetTokenInput', 'resetNewPassword', 'resetNewPasswordConfirm']) setInputValue(id, '');
  const resetEmail = inputValue('resetEmail').trim();
  if (inputValue('email') === '' && resetEmail !== '') setInputValue('email', resetEmail);
  setAuthMode('signin');
  toast('Password reset complete', 'ok');
  authUsageMetric('auth_password_reset_success');
}

// Copies a trimmed address into the other panel's empty field, then
// switches the mode with the status line emptied.
export function switchAuthMode(from, to, mode) {
  const value = inputValue(from).trim();
  if (inputValue(to) === '' && value !== '') setInputValue(to, value);
  setAuthMode(mode, true);
}

// Google device sign-in.
export function setGoogleButtonEnabled(enabled) {
  const button = byId('googleLogin');
  if (button) button.disabled = !enabled;
}

export function endGoogleFlow() {
  if (loginState.GOOGLE_OAUTH_POLL_TIMER) clearInterval(loginState.GOOGLE_OAUTH_POLL_TIMER);
  loginState.GOOGLE_OAUTH_POLL_TIMER = null;
  loginState.GOOGLE_OAUTH_PENDING = null;
  GOOGLE_OAUTH_FLOW_SEQ += 1;
  setGoogleButtonEnabled(true);
}

export function googleFlowFailed(error, issue, keyPrefix) {
  endGoogleFlow();
  const message = authText(error);
  setAuthStatus('Failed: ' + (message || 'Google sign-in failed.'));
  toast('Google sign-in failed', 'error');
  authIssueMetric(issue, message, keyPrefix + message);
}

export async function googleLogin() {
  endGoogleFlow();
  const flow = GOOGLE_OAUTH_FLOW_SEQ;
  const apiBase = loginApiBase();
  setAuthStatus('Opening browser for Google sign-in...');
  setGoogleButtonEnabled(false);
  try {
    const reply = await invoke('start_google_oauth', { apiBase, api_base: apiBase });
    if (flow !== GOOGLE_OAUTH_FLOW_SEQ) return;
    const start = reply && typeof reply === 'object' ? reply : {};
    const authUrl = authText(start.auth_url).trim();
    const pollToken = authText(start.poll_token).trim();
    if (!authUrl || !pollToken) throw new Error('OAuth start response was incomplete.');
    const parsed = Date.parse(authText(start.expires_at).trim());
    const deadline = Number.isFinite(parsed) ? parsed : Date.now() + GOOGLE_OAUTH_DEFAULT_TTL_MS;
    loginState.GOOGLE_OAUTH_PENDING = { api_base: apiBase, poll_token: pollToken, expires_at_ms: deadline };
    await invoke('open_url', { url: authUrl });
    if (flow !== GOOGLE_OAUTH_FLOW_SEQ) return;
    setAuthStatus('Finish Google sign-in in your browser. Waiting for confirmation...');
  } catch (err) {
    if (flow !== GOOGLE_OAUTH_FLOW_SEQ) return;
    const message = err instanceof Error ? String(err) : errorText(err);
    googleFlowFailed(message, 'auth_google_login_start_failed', 'auth-google-start:');
    return;
  }
  await pollGoogleOAuthOnce();
  if (flow === GOOGLE_OAUTH_FLOW_SEQ && loginState.GOOGLE_OAUTH_PENDING && !loginState.GOOGLE_OAUTH_POLL_TIMER) {
    loginState.GOOGLE_OAUTH_POLL_TIMER = setInterval(pollGoogleOAuthOnce, GOOGLE_OAUTH_POLL_MS);
  }
}

export async function pollGoogleOAuthOnce() {
  const flow = loginState.GOOGLE_OAUTH_PENDING;
  if (!flow) return;
  if (Date.now() > flow.expires_at_ms) {
    endGoogleFlow();
    setAuthStatus('Google sign-in expired. Start again.');
    toast('Google sign-in expired', 'error');
    return;
  }
  let reply;
  try {
    reply = await invoke('poll_google_oauth', {
      apiBase: flow.api_base,
      api_base: flow.api_base,
      pollToken: flow.poll_token,
      poll_token: flow.poll_token,
    });
  } catch (err) {
    googleFlowFailed(errorText(err), 'auth_google_login_failed', 'auth-google:');
    return;
  }
  const answer = reply && typeof reply === 'object' ? reply : {};
  const status = authText(answer.status).toLowerCase();
  if (status === '' || status === 'pending') return;
  if (status !== 'complete') {
    googleFlowFailed(authText(answer.error), 'auth_google_login_failed', 'auth-google:');
    return;
  }
  endGoogleFlow();
  setAuthStatus('Signed in with Google.');
  toast('Signed in', 'ok');
  authUsageMetric('auth_google_login_success');
  await emit('settings-stale');
  startConnPoll();
}

export async function openWebSignup() {
  try {
    await invoke('open_url', { url: webBase() + '/login' });
  } catch (err) {
    log('[open-signup] ' + errorText(err));
  }
}

export function onEnter(ids, handler) {
  for (const id of ids) {
    const node = byId(id);
    if (!node) continue;
    node.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      handler();
    });
  }
}

// Every field that held a secret, on any panel of the login screen.
export const LOGIN_SECRET_FIELDS = Object.freeze([
  'password', 'signupPassword', 'signupPasswordConfirm', 'resetTokenInput', 'resetNewPassword', 'resetNewPasswordConfirm',
]);

// A session that ends (a sign-out chosen or forced, the data reset) leaves
// nothing of itself on the login screen: no password, no text of its
// sign-in, no Google flow, the sign-in panel. The address may stay.
export function clearLoginScreen() {
  endGoogleFlow();
  for (const id of LOGIN_SECRET_FIELDS) setInputValue(id, '');
  setAuthStatus('');
  setAuthMode('signin');
}

on('user-left', clearLoginScreen);
on('data-reset', clearLoginScreen);

export function bindLoginScreen() {
  const screen = byId('loginScreen');
  if (!screen || screen._loginBound) return;
  screen._loginBound = true;
  bindClick('login', signIn);
  bindClick('googleLogin', googleLogin);
  bindClick('signup', signUp);
  bindClick('sendResetEmail', sendResetEmail);
  bindClick('completeResetPassword', completeResetPassword);
  bindClick('showSignup', () => switchAuthMode('email', 'signupEmail', 'signup'));
  bindClick('showForgotPassword', () => switchAuthMode('email', 'resetEmail', 'reset'));
  bindClick('backToLogin', () => switchAuthMode('signupEmail', 'email', 'signin'));
  bindClick('backFromForgot', () => switchAuthMode('resetEmail', 'email', 'signin'));
  bindClick('openWebSignup', openWebSignup);
  onEnter(['email', 'password'], signIn);
  onEnter(['signupName', 'signupEmail', 'signupPassword', 'signupPasswordConfirm'], signUp);
  onEnter(['resetEmail'], sendResetEmail);
  onEnter(['resetTokenInput', 'resetNewPassword', 'resetNewPasswordConfirm'], completeResetPassword);
  // The custom address serves every panel: Enter there runs the shown panel's action.
  onEnter(['api'], () => {
    if (loginState.AUTH_MODE === 'signup') return signUp();
    if (loginState.AUTH_MODE === 'reset') return sendResetEmail();
    return signIn();
  });
}
