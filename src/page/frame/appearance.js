// Theme, density, accent and motion: attributes on the root and body that
// the style sheet keys its variants on.
import { ACCENT_DEFAULT, DENSITY_DEFAULT, MOTION_DEFAULT, THEME_DEFAULT } from '../core/config.js';
import { pageState } from '../core/state.js';

// The chosen motion mode, and whether the system setting's changes are
// followed yet.
export const appearanceState = pageState({ MOTION_MODE: 'system', motionMqlBound: false });

export function appearanceValue(value, fallback) {
  const text = value === null || value === undefined ? '' : String(value).trim().toLowerCase();
  return text || fallback;
}

export function applyTheme(value) {
  const theme = appearanceValue(value, THEME_DEFAULT);
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

export function applyDensity(value) {
  const density = appearanceValue(value, DENSITY_DEFAULT);
  document.body.setAttribute('data-density', density === 'comfortable' ? 'comfortable' : 'compact');
}

export function applyAccent(value) {
  document.documentElement.setAttribute('data-accent', appearanceValue(value, ACCENT_DEFAULT));
}

export function reducedMotionQuery() {
  if (typeof window.matchMedia !== 'function') return null;
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)');
  } catch (_) {
    return null;
  }
}

export function prefersReducedMotion() {
  const mql = reducedMotionQuery();
  return !!(mql && mql.matches);
}

export function applyMotion(value) {
  const mode = appearanceValue(value, MOTION_DEFAULT);
  appearanceState.MOTION_MODE = mode;
  let reduced;
  if (mode === 'reduced') reduced = true;
  else if (mode === 'system') reduced = prefersReducedMotion();
  else reduced = false;
  document.body.setAttribute('data-motion', reduced ? 'reduced' : 'normal');
  if (!appearanceState.motionMqlBound) {
    const mql = reducedMotionQuery();
    if (mql) {
      const onChange = () => {
        if (appearanceState.MOTION_MODE === 'system') applyMotion('system');
      };
      if (typeof mql.addEventListener === 'function') mql.addEventListener('change', onChange);
      else if (typeof mql.addListener === 'function') mql.addListener(onChange);
      appearanceState.motionMqlBound = true;
    }
  }
}

export function applyAppearance(cfg) {
  const source = cfg || {};
  applyTheme(source.theme);
  applyDensity(source.density);
  applyAccent(source.accent);
  applyMotion(source.motion);
}
