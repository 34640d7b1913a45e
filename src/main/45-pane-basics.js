// Small, fully specified pieces of panes built later (sign-in, account, sync
// control, group card) that the shell itself needs; their panes extend them.
function setLoginScreenVisible(visible) {
  const body = document.body;
  if (visible) {
    body.classList.add('login-visible');
    body.classList.remove('onboarding-focus');
    const header = document.querySelector('.app-header');
    if (header) header.classList.remove('onboarding-attention');
  } else {
    body.classList.remove('login-visible');
  }
  const screen = byId('loginScreen');
  if (screen) screen.setAttribute('aria-hidden', visible ? 'false' : 'true');
}

function closeAccountMenu() {
  const popover = byId('accountMenuPopover');
  if (popover) popover.classList.remove('show');
}

function updatePauseButton() {
  const button = byId('pauseSync');
  if (button) button.textContent = SYNC_RUNNING ? 'Pause' : 'Resume';
}

function clearSyncRestart() {
  if (SYNC_RESTART_TIMER) clearTimeout(SYNC_RESTART_TIMER);
  SYNC_RESTART_TIMER = null;
  SYNC_RESTART_AT = 0;
  SYNC_RESTART_BACKOFF = 0;
}

function isGroupMetaCollapsed() {
  return storageGet(GROUP_META_COLLAPSED_KEY, '0') === '1';
}

function setGroupMetaCollapsed(collapsed) {
  setStorageFlag(GROUP_META_COLLAPSED_KEY, collapsed);
}

// A small button on a card; its click stays with it, not with the card.
function actionButton(label, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-sm';
  button.textContent = label;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
  });
  return button;
}
