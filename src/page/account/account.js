// Account: the profile in the header menu and the settings' Account
// section, the profile icon (service photo, chosen animal or one derived
// from the user name), the profile save and the link to the web settings.
import { localTimeOfDay } from '../core/time-format.js';
import { invoke } from '../core/bridge.js';
import { ACCOUNT_ANIMALS, ACCOUNT_ANIMAL_OPTIONS } from '../core/config.js';
import { bindClick, byId, clampText, displayText, errorText } from '../core/dom.js';
import { on } from '../core/events.js';
import { log } from '../core/log.js';
import { apiBase, firstPresent, isSignedIn, webBase } from '../core/session.js';
import { pageState, state } from '../core/state.js';
import { bindMenuKeys, focusElement, menuItems } from '../frame/keys.js';
import { selectTab, toast } from '../frame/navigation.js';
import { closeAccountMenu } from '../frame/pane-basics.js';
import { recordClientMetric, recordIssueOnce } from '../core/metrics.js';

export const ACCOUNT_FALLBACK_SEED = 'velorin';

// The profile the header menu and the Account section show.
export const accountState = pageState({
  ACCOUNT_PROFILE: {
    name: '',
    username: '',
    role: '',
    status: '',
    profile_image_url: '',
    avatar_emoji: '',
  },
});

export function setAccountProfile(value) {
  accountState.ACCOUNT_PROFILE = value;
}

// The icon the settings hold (a load or a save), ahead of the next profile read.
export function setAccountProfileAvatar(emoji) {
  accountState.ACCOUNT_PROFILE.avatar_emoji = emoji;
}

// A value of the profile as text; an object or a list is no text.
export function accountText(value) {
  return displayText(value).trim();
}

// Labels show the name and user clamped; the fields hold them whole.
export const ACCOUNT_LABEL_MAX = 80;

export function normalizeAccountAvatarEmoji(value) {
  const text = accountText(value);
  return ACCOUNT_ANIMALS.includes(text) ? text : '';
}

export function normalizeAccountProfile(raw) {
  const source = raw && typeof raw === 'object' ? raw : {};
  const own = normalizeAccountAvatarEmoji(source.avatar_emoji);
  return {
    signed_in: source.signed_in !== false && isSignedIn(),
    username: accountText(source.username),
    name: accountText(source.name),
    role: accountText(source.role),
    status: accountText(source.status),
    profile_image_url: accountText(source.profile_image_url),
    avatar_emoji: own || normalizeAccountAvatarEmoji(state.CFG && state.CFG.avatar_emoji),
  };
}

// 31 * h + c over UTF-16 code units in signed 32-bit arithmetic; the
// absolute value is taken after widening, so -2^31 gives 2^31.
export function accountSeedValue(text) {
  let h = 0;
  const s = String(text);
  for (let i = 0; i < s.length; i += 1) h = ((h << 5) - h + s.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export function accountFallbackAvatar(profile) {
  const seed = firstPresent(
    accountText(profile && profile.username),
    accountText(state.CFG && state.CFG.user_id),
    ACCOUNT_FALLBACK_SEED,
  );
  return ACCOUNT_ANIMALS[accountSeedValue(seed) % ACCOUNT_ANIMALS.length];
}

export function accountPreferredAvatar(profile) {
  const own = normalizeAccountAvatarEmoji(profile && profile.avatar_emoji);
  const chosen = own || normalizeAccountAvatarEmoji(state.CFG && state.CFG.avatar_emoji);
  return chosen || accountFallbackAvatar(profile);
}

// The photo address only ever becomes the source of an image element.
export function renderAccountAvatar(node, profile) {
  if (!node) return;
  node.replaceChildren();
  const photo = accountText(profile && profile.profile_image_url);
  if (photo) {
    const img = document.createElement('img');
    img.src = photo;
    img.alt = 'Account avatar';
    node.appendChild(img);
    return;
  }
  node.textContent = accountPreferredAvatar(profile);
}

export function setAccountProfileStatus(message) {
  const node = byId('accountProfileStatus');
  if (node) node.textContent = message || '';
}

export function setAccountText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

export function setUnlessFocused(id, value) {
  const node = byId(id);
  if (node && document.activeElement !== node) node.value = value;
}

// Which user's profile the fields were last read for, and which fields the
// user typed in since: Save sends a field only when it holds what a read
// gave for this user or what the user typed, never what stayed from a read
// that failed (an empty field sent would wipe the service's value).
export const ACCOUNT_FIELDS = { readFor: null, editedFor: null, edited: { name: false, role: false } };

// The user (and service) the fields belong to.
export function accountUserKey() {
  return accountText(state.CFG && state.CFG.user_id) + '\n' + accountText(state.CFG && state.CFG.base_url);
}

export function markAccountFieldsRead() {
  ACCOUNT_FIELDS.readFor = accountUserKey();
}

export function noteAccountFieldEdited(field) {
  const key = accountUserKey();
  if (ACCOUNT_FIELDS.editedFor !== key) {
    ACCOUNT_FIELDS.editedFor = key;
    ACCOUNT_FIELDS.edited = { name: false, role: false };
  }
  ACCOUNT_FIELDS.edited[field] = true;
}

export function accountFieldSendable(field) {
  const key = accountUserKey();
  return ACCOUNT_FIELDS.readFor === key || (ACCOUNT_FIELDS.editedFor === key && !!ACCOUNT_FIELDS.edited[field]);
}

export function syncAccountProfileUi() {
  const profile = accountState.ACCOUNT_PROFILE;
  const signedIn = isSignedIn() && profile.signed_in !== false;
  const displayName = profile.name || (signedIn ? 'Velorin account' : 'Not signed in');
  const userLine =
    profile.username || (signedIn ? accountText(state.CFG && state.CFG.user_id) : 'Not signed in') || 'Not signed in';

  const label = (text) => clampText(text, ACCOUNT_LABEL_MAX);
  setAccountText('accountMenuLabel', signedIn ? label(profile.name) || 'Account' : 'Sign in');
  // The header cuts a long name short: the whole of it on hover.
  const menuButton = byId('accountMenuButton');
  if (menuButton) menuButton.title = signedIn && profile.name ? 'Account: ' + label(profile.name) : 'Account';
  setAccountText('accountMenuName', label(displayName));
  setAccountText('accountProfileName', label(displayName));
  setAccountText('accountMenuEmail', label(userLine));
  setAccountText('accountProfileUsername', profile.role ? label(userLine) + ' • ' + label(profile.role) : label(userLine));

  // Signed out, the fields are emptied: what they held was read for a
  // session that is gone.
  if (!signedIn) {
    ACCOUNT_FIELDS.readFor = null;
    ACCOUNT_FIELDS.editedFor = null;
  }
  setUnlessFocused('accountNameInput', profile.name || '');
  setUnlessFocused('accountRoleInput', profile.role || '');
  setUnlessFocused(
    'accountAvatarEmoji',
    normalizeAccountAvatarEmoji(profile.avatar_emoji) || normalizeAccountAvatarEmoji(state.CFG && state.CFG.avatar_emoji),
  );

  renderAccountAvatar(byId('accountMenuAvatar'), profile);
  renderAccountAvatar(byId('accountProfileAvatar'), profile);
}

export function accountFailureText(err) {
  return errorText(err) || 'unknown error';
}

export async function refreshAccountProfile(options = {}) {
  const silent = !!(options && options.silent);
  if (!isSignedIn()) {
    setAccountProfile(normalizeAccountProfile({ signed_in: false }));
    syncAccountProfileUi();
    if (!silent) setAccountProfileStatus('');
    return;
  }
  if (!silent) setAccountProfileStatus('Refreshing profile...');
  try {
    const raw = await invoke('load_account_profile', { apiBase: apiBase() });
    setAccountProfile(normalizeAccountProfile(raw));
    if (accountState.ACCOUNT_PROFILE.signed_in) markAccountFieldsRead();
    syncAccountProfileUi();
    if (!silent) setAccountProfileStatus('Profile refreshed ' + localTimeOfDay() + '.');
  } catch (err) {
    const message = accountFailureText(err);
    if (!silent) setAccountProfileStatus('Profile refresh failed: ' + message);
    log('[account-profile] ' + message);
  }
}

export async function saveAccountProfile() {
  if (!isSignedIn()) {
    setAccountProfileStatus('Sign in first.');
    return;
  }
  const name = accountText(byId('accountNameInput') && byId('accountNameInput').value);
  const role = accountText(byId('accountRoleInput') && byId('accountRoleInput').value);
  const fields = {};
  if (accountFieldSendable('name')) fields.name = name;
  if (accountFieldSendable('role')) fields.role = role;
  setAccountProfileStatus('Saving profile...');
  try {
    const raw = await invoke('update_account_profile', { apiBase: apiBase(), ...fields });
    setAccountProfile(normalizeAccountProfile(raw));
    if (accountState.ACCOUNT_PROFILE.signed_in) markAccountFieldsRead();
    syncAccountProfileUi();
    setAccountProfileStatus('Profile saved.');
    toast('Profile saved', 'ok');
    recordClientMetric('usage', 'account_profile_saved', { has_name: name !== '', has_role: role !== '' });
  } catch (err) {
    const message = accountFailureText(err);
    setAccountProfileStatus('Save failed: ' + message);
    toast('Profile save failed', 'error');
    recordIssueOnce('account_profile_save_failed', { error: message }, 'account-profile-save:' + message);
  }
}

export function applyAccountAvatarChoice(value) {
  const choice = normalizeAccountAvatarEmoji(value);
  state.CFG.avatar_emoji = choice;
  accountState.ACCOUNT_PROFILE.avatar_emoji = choice;
  syncAccountProfileUi();
  setAccountProfileStatus(choice ? 'Profile icon set to ' + choice + '.' : 'Profile icon set to automatic.');
}

export function pickRandomAccountAvatar(current) {
  const skip = normalizeAccountAvatarEmoji(current);
  const choices = ACCOUNT_ANIMALS.filter((animal) => animal !== skip);
  return choices[Math.floor(Math.random() * choices.length)];
}

export function randomizeAccountAvatar() {
  const list = byId('accountAvatarEmoji');
  if (!list) return;
  const current = firstPresent(list.value, accountState.ACCOUNT_PROFILE.avatar_emoji, state.CFG && state.CFG.avatar_emoji);
  list.value = pickRandomAccountAvatar(current);
  list.dispatchEvent(new Event('change', { bubbles: true }));
}

export function fillAccountAvatarList() {
  const list = byId('accountAvatarEmoji');
  if (!list) return;
  const auto = document.createElement('option');
  auto.value = '';
  auto.textContent = 'Auto (from account)';
  const options = [auto];
  for (const { emoji, label } of ACCOUNT_ANIMAL_OPTIONS) {
    const option = document.createElement('option');
    option.value = emoji;
    option.textContent = emoji + ' ' + label;
    options.push(option);
  }
  list.replaceChildren(...options);
}

export function toggleAccountMenu(event) {
  if (event) event.preventDefault();
  if (accountMenuIsOpen()) closeAccountMenu();
  else openAccountMenu('first');
}

// Opens the menu with the focus on its first (or last) item.
export function openAccountMenu(which) {
  const popover = byId('accountMenuPopover');
  if (!popover) return;
  popover.classList.add('show');
  const button = byId('accountMenuButton');
  if (button) button.setAttribute('aria-expanded', 'true');
  const list = byId('accountMenuList');
  const items = list ? menuItems(list) : [];
  const item = which === 'last' ? items[items.length - 1] : items[0];
  if (item) focusElement(item);
}

export function openAccountSettingsSection() {
  selectTab('tab-settings');
  const section = byId('settings-account');
  if (section && typeof section.scrollIntoView === 'function') {
    section.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }
}

export async function openWebAccountSettings() {
  try {
    await invoke('open_url', { url: webBase() + '/settings' });
  } catch (err) {
    log('[open-account-settings] ' + errorText(err));
    toast('Unable to open web settings', 'error');
  }
}

export function accountMenuIsOpen() {
  const popover = byId('accountMenuPopover');
  return !!(popover && popover.classList.contains('show'));
}

export function bindAccountPane() {
  fillAccountAvatarList();
  const button = byId('accountMenuButton');
  if (button) {
    button.addEventListener('click', toggleAccountMenu);
    button.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      openAccountMenu(event.key === 'ArrowUp' ? 'last' : 'first');
    });
  }
  const menuList = byId('accountMenuList');
  if (menuList) {
    bindMenuKeys(menuList, () => {
      closeAccountMenu();
      if (button) focusElement(button);
    });
  }
  const openSettings = byId('accountMenuOpenSettings');
  if (openSettings) {
    openSettings.addEventListener('click', (event) => {
      event.preventDefault();
      closeAccountMenu();
      openAccountSettingsSection();
    });
  }
  document.addEventListener('click', (event) => {
    if (!accountMenuIsOpen()) return;
    const popover = byId('accountMenuPopover');
    const inside = (node) => node && node.contains(event.target);
    if (!inside(button) && !inside(popover)) closeAccountMenu();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && accountMenuIsOpen()) closeAccountMenu();
  });
  for (const [id, field] of [
    ['accountNameInput', 'name'],
    ['accountRoleInput', 'role'],
  ]) {
    const input = byId(id);
    if (input) input.addEventListener('input', () => noteAccountFieldEdited(field));
  }
  const list = byId('accountAvatarEmoji');
  if (list) list.addEventListener('change', () => applyAccountAvatarChoice(list.value));
  bindClick('randomizeAccountAvatar', randomizeAccountAvatar);
  bindClick('saveAccountProfile', () => saveAccountProfile());
  bindClick('refreshAccountProfile', () => refreshAccountProfile());
  bindClick('openWebAccountSettings', openWebAccountSettings);
}

// Signed in, the profile is read again without a word in the status line;
// until that read answers (or when it fails) the header and the section
// show the session by its user id, never a signed-out profile. Signed out
// or after the data reset, the signed-out profile.
on('signed-in', () => {
  if (accountState.ACCOUNT_PROFILE.signed_in !== true) {
    setAccountProfile(normalizeAccountProfile({}));
    syncAccountProfileUi();
  }
  return refreshAccountProfile({ silent: true });
});
on('signed-out', () => {
  setAccountProfile(normalizeAccountProfile({ signed_in: false }));
  syncAccountProfileUi();
  setAccountProfileStatus('');
});
on('data-reset', () => setAccountProfile(normalizeAccountProfile({ signed_in: false })));
