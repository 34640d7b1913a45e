// The page's entry: fills the two seams that ask up a layer (core/seams.js)
// before anything runs; then the pane bindings that come before the boot,
// the boot itself, and under automation (WebDriver) the test surface. What
// the panes do when something happens they arrange themselves, through the
// page-wide events (core/events.js), as their modules load.
import { bootPage } from './boot/boot.js';
import { bindErrorMetrics } from './core/metrics.js';
import { seams } from './core/seams.js';
import { bindOnboardingDialogs, confirmFirstSync } from './onboarding/onboarding-dialogs.js';
import { bindOnboardingControls, renderDemoNotificationCards } from './onboarding/onboarding-state.js';
import { bindPrivacySection } from './settings/privacy.js';
import { bindRootButtons } from './sync/roots.js';
import { bindSyncControls } from './sync/sync.js';
// Last: the surface's module list loads every module, after the entry's own.
import { installTestSurface } from './test-surface.js';

Object.assign(seams, { renderDemoNotificationCards, confirmFirstSync });

bindErrorMetrics();
bindRootButtons();
bindSyncControls();
bindPrivacySection();
bindOnboardingControls();
bindOnboardingDialogs();
bootPage();
if (navigator.webdriver === true) installTestSurface();
