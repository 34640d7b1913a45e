// Sign-out, and the reset of the app's data: the dialog, its options and
// confirmation, the report it shows, and the clearing of the page's own
// state afterwards. Every text goes into the page as text.
import { invoke } from '../core/bridge.js';
import { RESET_CONFIRM_TOKEN } from '../core/config.js';
import { bindClick, byId, errorText } from '../core/dom.js';
import { emit } from '../core/events.js';
import { log } from '../core/log.js';
import { METRIC_ISSUE_LAST, recordClientMetric, recordIssueOnce } from '../core/metrics.js';
import { isSignedIn } from '../core/session.js';
import { resetPageState, setSyncDesired, state } from '../core/state.js';
import { storageClear } from '../core/storage.js';
import { closeModal, openModal } from '../frame/dialogs.js';
import { toast, updateLoginState } from '../frame/navigation.js';
import { clearSyncRestart, closeAccountMenu } from '../frame/pane-basics.js';

export async function logout() {
  if (!isSignedIn()) {
    toast('Already logged out.', 'idle');
    return;
  }
  if (!window.confirm('Log out of Velorin?')) return;
  // Clearing the stored token may wait on the credential store for a moment.
  toast('Logging out...', 'idle');
  try {
    await invoke('logout_user', {});
  } catch (err) {
    const reason = errorText(err) || 'unknown error';
    toast('Logout failed: ' + reason, 'error');
    log('[logout] ' + reason);
    return;
  }
  showSignedOut();
  toast('Logged out.', 'ok');
}

// The page after the back end dropped the session: no wanted sync, and the
// login screen (the signed-out panes stop the metrics upload and forget to
// whom the set-up was offered).
export function showSignedOut() {
  state.CFG.auth_token = null;
  state.CFG.user_id = null;
  setSyncDesired(false);
  clearSyncRestart();
  updateLoginState();
  closeAccountMenu();
}

export function setNodeText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text === null || text === undefined ? '' : String(text);
}

export function setResetDataStatus(text) {
  setNodeText('resetDataStatus', text);
}

export function setResetDataModalStatus(text) {
  setNodeText('resetDataModalStatus', text);
}

export function setResetDataModalResult(text) {
  const node = byId('resetDataModalResult');
  if (!node) return;
  const value = text === null || text === undefined ? '' : String(text).trim();
  node.textContent = value;
  node.hidden = !value;
}

export function setResetDataModalBusy(busy) {
  for (const id of ['closeResetDataModal', 'cancelResetData', 'confirmResetData']) {
    const node = byId(id);
    if (node) node.disabled = !!busy;
  }
}

export function resetBox(id) {
  return byId(id) || { checked: false, disabled: false };
}

export function updateResetDataOptionsUi() {
  const remote = resetBox('resetDeleteRemoteData');
  const own = resetBox('resetDeleteOwnDocuments');
  const account = resetBox('resetDeleteAccount');
  if (account.checked) {
    remote.checked = true;
    remote.disabled = true;
  } else {
    remote.disabled = false;
  }
  const remoteOn = remote.checked || account.checked;
  if (!remoteOn) own.checked = false;
  else if (!account.checked) own.checked = true;
  own.disabled = !remoteOn;
}

export function resetDataOptions() {
  const deleteAccount = resetBox('resetDeleteAccount').checked;
  const deleteRemote = deleteAccount || resetBox('resetDeleteRemoteData').checked;
  return {
    delete_remote_data: deleteRemote,
    delete_own_documents: deleteRemote && resetBox('resetDeleteOwnDocuments').checked,
    delete_account: deleteAccount,
  };
}

export function openResetDataModal() {
  resetBox('resetDeleteRemoteData').checked = false;
  resetBox('resetDeleteAccount').checked = false;
  resetBox('resetDeleteOwnDocuments').checked = true;
  const field = byId('resetConfirmText');
  if (field) field.value = '';
  setResetDataModalStatus('');
  setResetDataModalResult('');
  setResetDataModalBusy(false);
  updateResetDataOptionsUi();
  openModal('resetDataModal', { focus: field });
}

export function closeResetDataModal() {
  closeModal('resetDataModal', { fallback: 'openResetDataModal' });
}

export function formatResetResultDetails(report) {
  const r = report && typeof report === 'object' ? report : {};
  const lines = [];
  for (const key of ['local_reset', 'remote_requested', 'remote_cleanup_attempted', 'account_deleted']) {
    lines.push(key + '=' + (r[key] === true ? 'true' : 'false'));
  }
  for (const key of ['documents_deleted', 'groups_deleted', 'memberships_removed', 'group_meta_files_removed']) {
    const n = Number(r[key]);
    lines.push(key + '=' + (r[key] === undefined || r[key] === null || !Number.isFinite(n) ? 0 : n));
  }
  for (const [key, title] of [['warnings', 'Warnings:'], ['errors', 'Errors:']]) {
    const items = Array.isArray(r[key]) ? r[key] : [];
    if (items.length === 0) continue;
    lines.push('', title);
    items.forEach((item, i) => lines.push(i + 1 + '. ' + String(item)));
  }
  return lines.join('\n');
}

export function emptyCollection(value) {
  if (value instanceof Map || value instanceof Set) value.clear();
  else if (value && typeof value === 'object') for (const key of Object.keys(value)) delete value[key];
}

// The page's state after a reset: the shared variables first, then every
// pane puts its own back (its poll stopped before its handle goes, the
// banner drawn empty, the onboarding's focus state last).
export function clearFrontendStateAfterReset() {
  storageClear();
  resetPageState();
  emptyCollection(METRIC_ISSUE_LAST);
  clearSyncRestart();
  emit('data-reset');
  closeAccountMenu();
}

export function resetConfirmationText(options) {
  if (options.delete_account) {
    return 'Delete all local Velorin data and delete your account on the backend? You will need to sign up again.';
  }
  if (options.delete_remote_data) return 'Delete all local Velorin data and also remove tracked backend data?';
  return 'Delete all local Velorin Desktop data and reset this app?';
}

export async function runResetDataWorkflow() {
  const typed = byId('resetConfirmText') ? String(byId('resetConfirmText').value || '') : '';
  if (typed.trim().toUpperCase() !== RESET_CONFIRM_TOKEN) {
    setResetDataModalStatus('Type ' + RESET_CONFIRM_TOKEN + ' to confirm.');
    return;
  }
  const options = resetDataOptions();
  if (!window.confirm(resetConfirmationText(options))) return;

  setResetDataModalBusy(true);
  setResetDataModalStatus('Deleting data...');
  setResetDataModalResult('');
  setResetDataStatus('Running data reset...');
  try {
    const report = await invoke('reset_user_data', { opts: options });
    const r = report && typeof report === 'object' ? report : {};
    const warnings = Array.isArray(r.warnings) ? r.warnings.length : 0;
    const errors = Array.isArray(r.errors) ? r.errors.length : 0;
    setResetDataModalResult(formatResetResultDetails(r));
    if (errors > 0) {
      setResetDataModalStatus('Reset completed with errors. Review details below.');
      setResetDataStatus('Reset completed with errors. Review details in the modal.');
      toast('Reset completed with errors.', 'error');
    } else if (warnings > 0) {
      setResetDataModalStatus('Reset completed with warnings.');
      setResetDataStatus('Reset completed with warnings.');
      toast('Reset completed with warnings.', 'idle');
    } else {
      const done = r.account_deleted === true ? 'Account deleted and app reset.' : 'Data deleted and app reset.';
      setResetDataModalStatus(done);
      setResetDataStatus(done);
      toast(done, 'ok');
    }
    await recordClientMetric('usage', 'reset_user_data', { ...options, warnings, errors });
    clearFrontendStateAfterReset();
    await emit('settings-stale');
    updateLoginState();
    // The pending deletions are listed again, and the feedback poll, which
    // the clearing stopped, starts over (the settings load restarts only the
    // connection and notifications polls).
    await emit('reset-reloaded');
    if (errors === 0) closeResetDataModal();
  } catch (err) {
    const message = errorText(err) || 'unknown error';
    setResetDataModalStatus('Reset failed: ' + message);
    setResetDataModalResult(message);
    setResetDataStatus('Reset failed: ' + message);
    toast('Reset failed.', 'error');
    recordIssueOnce('reset_user_data_failed', { error: message }, 'reset-user-data:' + message);
  } finally {
    setResetDataModalBusy(false);
  }
}

export function bindResetPane() {
  const modal = byId('resetDataModal');
  if (!modal || modal._resetBound) return;
  modal._resetBound = true;
  bindClick('logout', logout);
  const menuLogout = byId('accountMenuLogout');
  if (menuLogout) {
    menuLogout.addEventListener('click', (event) => {
      event.preventDefault();
      closeAccountMenu();
      logout();
    });
  }
  bindClick('openResetDataModal', openResetDataModal);
  bindClick('closeResetDataModal', closeResetDataModal);
  bindClick('cancelResetData', closeResetDataModal);
  bindClick('confirmResetData', runResetDataWorkflow);
  for (const id of ['resetDeleteRemoteData', 'resetDeleteAccount']) {
    const box = byId(id);
    if (box) box.addEventListener('change', updateResetDataOptionsUi);
  }
  const field = byId('resetConfirmText');
  if (field) {
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      runResetDataWorkflow();
    });
  }
  modal.addEventListener('click', (event) => {
    const confirm = byId('confirmResetData');
    if (event.target === modal && confirm && !confirm.disabled) closeResetDataModal();
  });
}
