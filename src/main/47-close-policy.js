// The first-close question: hide to the tray or quit, optionally for good.
// The back end asks through `close-policy-requested`; the answer goes back
// with resolve_close_behavior_decision.
function showCloseBehaviorModal() {
  const remember = byId('closeBehaviorRemember');
  if (remember) remember.checked = false;
  openModal('closeBehaviorModal');
}

function hideCloseBehaviorModal() {
  closeModal('closeBehaviorModal');
}

async function resolveCloseBehaviorDecision(action) {
  const box = byId('closeBehaviorRemember');
  const remember = !!(box && box.checked);
  try {
    await invoke('resolve_close_behavior_decision', { action, remember });
    if (typeof recordClientMetric === 'function') {
      Promise.resolve(recordClientMetric('usage', 'close_behavior_decided', { action, remember })).catch(() => {});
    }
    CFG.close_behavior_prompted = true;
    if (remember) {
      const stored = action === 'quit' ? 'quit' : 'hide_to_tray';
      CFG.close_behavior = stored;
      const select = byId('closeBehavior');
      if (select) select.value = stored;
    }
  } catch (err) {
    toast('Close action failed', 'error');
    log('[close-behavior] ' + errorText(err));
  } finally {
    hideCloseBehaviorModal();
  }
}

// Every way out but the two answers leaves the question open for next time.
function bindCloseBehaviorModal() {
  const modal = byId('closeBehaviorModal');
  if (!modal) return;
  const on = (id, handler) => {
    const node = byId(id);
    if (node) node.addEventListener('click', handler);
  };
  on('closeBehaviorHide', () => resolveCloseBehaviorDecision('hide_to_tray'));
  on('closeBehaviorQuit', () => resolveCloseBehaviorDecision('quit'));
  on('closeBehaviorCancel', hideCloseBehaviorModal);
  on('closeCloseBehaviorModal', hideCloseBehaviorModal);
  bindModalBackdrop('closeBehaviorModal', hideCloseBehaviorModal);
  modal.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    hideCloseBehaviorModal();
  });
}
