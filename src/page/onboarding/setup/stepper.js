// The set-up dialog's three steps (two for a fresh Velorin folder): the
// stepper, its hint and intro, the buttons of each step, and the focus
// across a step change.
import { SETUP_STEP_COUNT } from '../../core/config.js';
import { byId, setText } from '../../core/dom.js';
import { state } from '../../core/state.js';
import { canTakeFocus, focusElement, moveFocusTo, tabbables } from '../../frame/keys.js';
import { refreshSetupImpactPreview } from './preview.js';
import { setSetupStatus, setupFreshFlow, setupRootMode, setupState, setupStepLabel } from './state.js';

export function renderSetupStepper() {
  const modal = byId('setupModal');
  const fresh = setupFreshFlow();
  const step = setupState.SETUP_STEP;
  if (modal) {
    modal.setAttribute('data-step', String(step));
    modal.setAttribute('data-mode-selected', setupState.SETUP_MODE_SELECTED ? '1' : '0');
    modal.setAttribute('data-fresh-flow', fresh ? '1' : '0');
  }
  const total = fresh ? 2 : SETUP_STEP_COUNT;
  const shown = fresh ? (step === 3 ? 2 : 1) : step;
  setText(byId('setupStepHint'), 'Step ' + shown + ' of ' + total + ': ' + setupStepLabel(step));
  let intro;
  if (!setupState.SETUP_MODE_SELECTED) intro = 'Choose one option to get started.';
  else if (fresh) intro = 'Start simple with one default Velorin folder. You can add more folders later.';
  else if (step === 1) intro = 'Choose the folders you want Velorin to track.';
  else if (step === 2) intro = 'Pick a group for each folder, then continue.';
  else intro = 'Review what will happen, then start setup.';
  setText(byId('setupIntroText'), intro);

  const back = byId('setupBack');
  if (back) back.hidden = step < 2;
  const next = byId('setupNext');
  if (next) {
    next.hidden = step >= 3;
    const previewStep = fresh ? 1 : 2;
    next.textContent = step === previewStep ? 'Preview' : 'Next';
    next.disabled =
      state.SETUP_RUNNING ||
      (step === 1 && (!setupState.SETUP_MODE_SELECTED || (setupRootMode() === 'track_roots' && setupState.SETUP_SOURCES.length === 0)));
  }
  const run = byId('runSetup');
  if (run) run.hidden = step !== 3;
  const stepper = byId('setupStepper');
  if (stepper) stepper.setAttribute('data-steps', fresh ? '2' : '3');
  for (const chip of document.querySelectorAll('#setupModal [data-setup-step]')) {
    const n = Number(chip.getAttribute('data-setup-step'));
    if (n === 2) chip.hidden = fresh;
    if (n === 3) chip.textContent = (fresh ? '2' : '3') + '. Preview and run';
    chip.setAttribute('aria-selected', n === step ? 'true' : 'false');
    chip.setAttribute('data-active', n === step ? '1' : '0');
    chip.setAttribute('data-complete', n < step ? '1' : '0');
  }
}

export function setSetupStep(requested) {
  let target = Math.floor(Number(requested));
  if (!Number.isFinite(target)) target = 1;
  target = Math.min(SETUP_STEP_COUNT, Math.max(1, target));
  if (setupFreshFlow() && target === 2) target = setupState.SETUP_STEP >= 3 ? 1 : 3;
  if (target > 1 && !setupState.SETUP_MODE_SELECTED) {
    target = 1;
    setSetupStatus('Choose how you want to set up folders first.');
  } else if (target > 1 && setupRootMode() === 'track_roots' && setupState.SETUP_SOURCES.length === 0) {
    target = 1;
    setSetupStatus('Add at least one folder before continuing.');
  }
  setupState.SETUP_STEP = target;
  renderSetupStepper();
  settleSetupFocus();
  if (target === 3) refreshSetupImpactPreview();
}

// After a step change inside the dialog: a focused control that the step
// hid hands the focus to the step's next action; the focused control is
// brought into view either way.
export function settleSetupFocus() {
  const modal = byId('setupModal');
  if (!modal || !modal.classList.contains('show')) return;
  const active = document.activeElement;
  if (active && modal.contains(active) && canTakeFocus(active)) {
    focusElement(active);
    return;
  }
  if (active && active !== document.body && !modal.contains(active)) return;
  moveFocusTo(byId('runSetup'), byId('setupNext'), byId('setupBack'), tabbables(modal)[0]);
}
