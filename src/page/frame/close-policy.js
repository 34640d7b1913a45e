// The first-close question: hide to the tray or quit, optionally for good.
// The back end asks through `close-policy-requested`; the answer goes back
// with resolve_close_behavior_decision.
import { invoke } from '../core/bridge.js';
import { byId, errorText } from '../core/dom.js';
import { log } from '../core/log.js';
import { state } from '../core/state.js';
import { bindModalBackdrop, closeModal, openModal } from './dialogs.js';
import { recordClientMetric } from '../core/metrics.js';
import { toast } from './navigation.js';

export function showCloseBehaviorModal() {
  const remember = byId('closeBehaviorRemember');
  if (remember) remember.checked = false;
  openModal('closeBehaviorModal');
}

export function hideCloseBehaviorModal() {
  closeModal('closeBehaviorModal');
}

export async function resolveCloseBehaviorDecision(action) {
  const box = byId('closeBehaviorRemember');
  const remember = !!(box && box.checked);
  try {
    await invoke('resolve_close_behavior_decision', { action, remember });
    Promise.resolve(recordClientMetric('usage', 'close_behavior_decided', { action, remember })).catch(() => {});
    state.CFG.close_behavior_prompted = true;
    if (remember) {
      const stored = action === 'quit' ? 'quit' : 'hide_to_tray';
      state.CFG.close_behavior = stored;
      const select = byId('closeBehavior');
      if (select) select.value = stored;
    }
  } catch (err) {
    const reason = errorText(err) || 'unknown error';
    log('[close-behavior] ' + reason);
    if (remember) {
      // The choice was not remembered and nothing was done: the question
      // stays open, Remember back as it is stored (off), with the reason.
      if (box) box.checked = false;
      toast('Choice not remembered: ' + reason, 'error');
      return;
    }
    toast('Close action failed: ' + reason, 'error');
  }
  hideCloseBehaviorModal();
}

// Every way out but the two answers leaves the question open for next time.
export function bindCloseBehaviorModal() {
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
