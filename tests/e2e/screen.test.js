'use strict';
// What a user sees in the real web view, in the states a user meets: signed
// out (with the close question), a new user's get-started and set-up steps,
// the Explore dialog with a full page of groups at two window sizes, the
// set-up run's first-sync preview and progress, and a signed-in user with
// files, groups, invitations and events (every tab and the reset dialog).
// In each: nothing that carries `hidden` is on screen, every control of the
// top dialog can be scrolled to inside the window and is on top where it is
// clicked, no open dialog is covered at its centre by another layer, and
// axe-core, run in the view, finds no critical violation. Every tab is also
// scrolled through at two window sizes with the rail collapsed and
// expanded: no visible card, pane or rail lies over another.
// Signed in, one button of each kind is hovered and pressed with the real
// pointer, focused and disabled, in the light and the dark theme, and its
// text keeps 4.5:1; the sticky header stays one row under a quarter of the
// window (a long account name, 1100 x 700, 1400 x 900, 1920 x 1080 and
// 1100 x 700 at scale 2) and nothing scrolls sideways; each settings rail
// entry clicked stays lit; Return on a file brings its preview into view.
// Signing out, by the menu and by a refused session, leaves the login
// screen with no password, no status and no dialog of the user.
// With VELORIN_SCREEN_SHOTS set to a folder, a screenshot of each state is
// written there (the Main tab at each scroll position too), with axe-core's
// findings of every severity in axe.json.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome, programPath } = require('./webdriver');
const { FakeService } = require('./fake_service_client');
const { trustBundle, bindMountUnavailable } = require('./tls');
const { driverMissing, makeHome, busEnv, waitFor, programPid, privateDisplay, wmToolPath, wmRead } = require('./support');

const agentPath = path.join(path.dirname(programPath()), 'tests', 'fake_agent', 'velorin_fake_agent');
const skip = driverMissing || bindMountUnavailable() || (!fs.existsSync(wmToolPath) && 'wm-tool is not built') || false;

// Runs in the page; answers the problems found, as texts.
const SWEEP = `
  const problems = [];
  const label = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() +
    (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '') +
    (el.textContent ? ' "' + el.textContent.trim().slice(0, 30) + '"' : '');
  for (const el of document.querySelectorAll('[hidden]')) {
    if (el.checkVisibility()) problems.push('hidden but on screen: ' + label(el));
  }
  const z = (el) => Number(getComputedStyle(el).zIndex) || 0;
  const modals = [...document.querySelectorAll('.modal.show')].filter((m) => m.checkVisibility());
  // Topmost first: the higher layer, or the later one in the page at the same layer.
  modals.sort((a, b) => z(b) - z(a) || (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? 1 : -1));
  const clamp = (v, hi) => Math.max(1, Math.min(hi - 1, v));
  for (const modal of modals) {
    const r = modal.querySelector('.modal-content').getBoundingClientRect();
    const hit = document.elementFromPoint(clamp(r.left + r.width / 2, innerWidth), clamp(r.top + r.height / 2, innerHeight));
    const owner = hit && hit.closest('.modal');
    if (!owner || !modals.includes(owner) || z(owner) < z(modal)) {
      problems.push('dialog covered at its centre: ' + label(modal) + ' under ' + (hit ? label(hit) : 'nothing'));
    }
  }
  // Every box that scrolls by itself scrolls by keys too: it takes the focus
  // itself, or holds a control that does (the keys scroll the box around
  // the focus).
  const scrolls = (o) => o === 'auto' || o === 'scroll';
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('[inert]') || !el.checkVisibility()) continue;
    const s = getComputedStyle(el);
    if (!(scrolls(s.overflowY) && el.scrollHeight > el.clientHeight + 1) && !(scrolls(s.overflowX) && el.scrollWidth > el.clientWidth + 1)) continue;
    const reached = (c) => c.tabIndex >= 0 && !c.disabled && c.checkVisibility();
    if ((el.hasAttribute('tabindex') && reached(el)) || [...el.querySelectorAll('button, [href], input, select, textarea, [tabindex]')].some(reached)) continue;
    problems.push('scrolls, but not by keys: ' + label(el));
  }
  const top = modals[0];
  // Each open dialog is a modal dialog named by its own title; the top one
  // holds the focus and the rest of the page is inert under it.
  const dialogs = [...modals, ...document.querySelectorAll('.confirm-overlay')];
  if (document.body.classList.contains('login-visible')) dialogs.push(document.querySelector('#loginScreen .login-card'));
  for (const dialog of dialogs) {
    if (!/^(alert)?dialog$/.test(dialog.getAttribute('role') || '')) problems.push('not a dialog: ' + label(dialog));
    if (dialog.getAttribute('aria-modal') !== 'true') problems.push('not modal: ' + label(dialog));
    const title = document.getElementById(dialog.getAttribute('aria-labelledby') || '');
    if (!title || !dialog.contains(title) || !title.checkVisibility() || !title.textContent.trim()) problems.push('not named by its title: ' + label(dialog));
  }
  const holder = document.querySelector('.confirm-overlay') || top;
  if (holder) {
    if (!holder.contains(document.activeElement)) problems.push('the focus is outside the top dialog: ' + label(document.activeElement));
    for (const el of document.querySelectorAll('.wrap > *')) {
      if (el !== holder && !el.contains(holder) && el.id !== 'toast' && !el.closest('[inert]')) problems.push('not inert under a dialog: ' + label(el));
    }
  }
  if (top) {
    for (const control of top.querySelectorAll('button, input, select, textarea')) {
      if (!control.checkVisibility()) continue;
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = control.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        problems.push('control out of the window: ' + label(control) + ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
        continue;
      }
      // A disabled button lets the pointer through by design; it only has to be in the window.
      if (control.disabled) continue;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const reaches = hit && (hit === control || control.contains(hit) || (hit.tagName === 'LABEL' && hit.contains(control)));
      if (!reaches) problems.push('control covered: ' + label(control) + ' under ' + (hit ? label(hit) : 'nothing'));
    }
  }
  return problems;`;

// Runs in the page: every selected or active control shown (a current tab,
// the settings section open, a pressed toggle) keeps its text at 4.5:1 or
// more against its background, and what marks it as selected (its fill or
// its border) at 3:1 or more against what surrounds it. Colours are read
// through a canvas, so any CSS colour form the engine computes is read
// alike; semi-transparent fills are laid over what lies under them.
const SELECTED_CONTRAST = `
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = 'rgba(0, 0, 0, 0)';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2], d[3] / 255];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  // The colour under an element: its ancestors' fills, laid from the page up.
  const backdrop = (el) => {
    const fills = [];
    for (let e = el; e; e = e.parentElement) fills.push(rgba(getComputedStyle(e).backgroundColor));
    let colour = [255, 255, 255, 1];
    for (const fill of fills.reverse()) colour = over(fill, colour);
    return colour;
  };
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const label = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase()) + ' "' + el.textContent.trim().slice(0, 30) + '"';
  const problems = [];
  const selected = document.querySelectorAll(arguments[0]);
  for (const el of selected) {
    if (!el.checkVisibility() || !el.textContent.trim()) continue;
    const style = getComputedStyle(el);
    if (style.backgroundImage !== 'none') continue;  // a gradient is judged by eye
    const fill = backdrop(el);
    const around = backdrop(el.parentElement);
    const text = over(rgba(style.color), fill);
    const t = ratio(text, fill);
    if (t < 4.5) problems.push(arguments[1] + ': text ' + t.toFixed(2) + ':1 in ' + label(el));
    const border = parseFloat(style.borderTopWidth) > 0 ? ratio(over(rgba(style.borderTopColor), around), around) : 1;
    const mark = Math.max(ratio(fill, around), border);
    if (mark < 3) problems.push(arguments[1] + ': selection mark ' + mark.toFixed(2) + ':1 in ' + label(el));
  }
  return problems;`;
// What reads as selected: the open settings section.
const SELECTED = '.settings-nav .btn.active';

// Runs in the page at each of a few scroll positions from the top to the
// bottom; answers the overlaps found, as texts. A card inside another is
// its content, and what lies inside a fixed layer (dialogs, popovers, the
// toast) is an overlay: neither counts. Each box is cut to what its
// clipping ancestors and the window let show.
const OVERLAPS = `
  const [where] = arguments;
  const problems = [];
  const label = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + [...el.classList].join('.');
  const inFixedLayer = (el) => {
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
      if (getComputedStyle(node).position === 'fixed') return true;
    }
    return false;
  };
  const shownBox = (el) => {
    const r = el.getBoundingClientRect();
    let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom];
    for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const c = node.getBoundingClientRect();
      [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
    }
    return [Math.max(left, 0), Math.max(top, 0), Math.min(right, innerWidth), Math.min(bottom, innerHeight)];
  };
  const boxes = [...document.querySelectorAll('.card, .pane, .nav-rail')]
    .filter((el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !inFixedLayer(el));
  const scroller = document.scrollingElement;
  const end = Math.max(0, scroller.scrollHeight - innerHeight);
  const stops = [...new Set([0, 200, Math.round(end / 3), Math.round(2 * end / 3), end].filter((y) => y <= end))];
  for (const y of stops) {
    scroller.scrollTop = y;
    const shown = boxes.map((el) => [el, shownBox(el)]);
    for (let i = 0; i < shown.length; i++) {
      for (let j = i + 1; j < shown.length; j++) {
        const [a, ra] = shown[i];
        const [b, rb] = shown[j];
        if (a.contains(b) || b.contains(a)) continue;
        const w = Math.min(ra[2], rb[2]) - Math.max(ra[0], rb[0]);
        const h = Math.min(ra[3], rb[3]) - Math.max(ra[1], rb[1]);
        if (w > 1 && h > 1) problems.push(where + ', scrolled to ' + y + ': ' + label(a) + ' and ' + label(b) + ' overlap by ' + Math.round(w) + ' x ' + Math.round(h));
      }
    }
  }
  scroller.scrollTop = 0;
  return { problems, stops };`;

// axe-core's rule engine, as npm ships it, injected into the real view.
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const AXE_RUN = `
  const done = arguments[arguments.length - 1];
  axe.run(document, { resultTypes: ['violations'] }).then(
    (result) => done(result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })) }))),
    (error) => done({ error: String(error) }));`;
const axeFindings = {};

async function axeViolations(session, name) {
  if (!(await session.execute("return typeof window.axe === 'object';"))) {
    await session.execute(AXE_SOURCE + '\nreturn typeof window.axe;');
  }
  const violations = await session.executeAsync(AXE_RUN);
  assert.equal(violations.error, undefined, `axe-core in ${name}: ${violations.error}`);
  axeFindings[name] = violations;
  return violations;
}

const shotsDir = process.env.VELORIN_SCREEN_SHOTS || '';

async function look(session, name) {
  // Two frames, so the picture shows what the script just did.
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  if (shotsDir) {
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.writeFileSync(path.join(shotsDir, name + '.png'), await session.screenshot());
  }
  assert.deepEqual(await session.execute(SWEEP), [], name);
  const critical = (await axeViolations(session, name)).filter((v) => v.impact === 'critical');
  assert.deepEqual(critical.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), [], `critical axe-core findings in ${name}`);
}

async function shot(session, name) {
  if (!shotsDir) return;
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  fs.writeFileSync(path.join(shotsDir, name + '.png'), await session.screenshot());
}

// Runs in the page on one element: the worst contrast of its text against
// what lies under it, over every colour stop of the gradients on the way
// down to the page (each stop taken as a solid colour of its own) and with
// the element's opacity. Colours are resolved by the engine itself (a
// one-pixel canvas), so colour mixes and every colour syntax count.
const CONTRAST = `
  const [el] = arguments;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const parse = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#010203';
    ctx.fillStyle = css;
    if (ctx.fillStyle === '#010203') throw new Error('no colour: ' + css);
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2], d[3] / 255];
  };
  const over = (top, under) => {
    const a = top[3] + under[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat(a);
  };
  const mix = (a, b, t) => [0, 1, 2, 3].map((i) => a[i] * t + b[i] * (1 - t));
  const STOP = /(rgba?\\([^)]*\\)|color\\([^)]*\\)|ok(?:lab|lch)\\([^)]*\\)|(?:lab|lch)\\([^)]*\\)|#[0-9a-f]{3,8}\\b)/gi;
  const chain = [];
  for (let node = el; node; node = node.parentElement) chain.unshift(node);
  let unders = [[255, 255, 255, 1]];
  let below = unders;
  let opacity = 1;
  for (const node of chain) {
    const style = getComputedStyle(node);
    if (node === el) below = unders;
    opacity *= Number(style.opacity);
    let next = unders.map((u) => over(parse(style.backgroundColor), u));
    const stops = (style.backgroundImage.includes('gradient') ? style.backgroundImage.match(STOP) || [] : []).map(parse);
    // A gradient of opaque stops covers the colour under it; one with a clear stop lets it show.
    const covered = stops.length > 0 && stops.every((stop) => stop[3] === 1) && !/transparent/.test(style.backgroundImage);
    next = (covered ? [] : next).concat(next.flatMap((u) => stops.map((stop) => over(stop, u))));
    const seen = new Set();
    unders = next.filter((c) => {
      const key = c.map((v) => Math.round(v * 100)).join();
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    }).slice(0, 64);
  }
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const text = parse(getComputedStyle(el).color);
  let worst = Infinity;
  for (const u of unders) {
    for (const b of opacity < 1 ? below : [u]) {
      const bg = opacity < 1 ? mix(u, b, opacity) : u;
      const fg = opacity < 1 ? mix(over(text, u), b, opacity) : over(text, u);
      const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
      worst = Math.min(worst, (hi + 0.05) / (lo + 0.05));
    }
  }
  return Math.round(worst * 100) / 100;`;

// One button of each kind shown in the window, scrolled to its middle.
const BUTTON_KINDS = `
  const kinds = [
    ['plain', '.btn:not(.btn-primary):not(.btn-outline):not(.btn-ghost):not(.btn-link):not(.btn-danger):not([role="menuitem"]):not(.segmented .btn)'],
    ['primary', '.btn-primary'], ['outline', '.btn-outline'], ['ghost', '.btn-ghost'],
    ['link', '.btn-link:not(.active)'], ['danger', '.btn-danger'],
    ['selected segment', '.segmented .btn[aria-selected="true"]'],
  ];
  const found = [];
  for (const [kind, selector] of kinds) {
    const el = [...document.querySelectorAll(selector)].find((b) => !b.disabled && b.checkVisibility() && b.getBoundingClientRect().width > 0 &&
      !b.closest('.app-header, .modal, [inert]'));
    if (el) found.push({ kind, label: el.textContent.trim().slice(0, 30), el });
  }
  return found;`;

// Presses nothing: a click of the pointer is stopped before any handler
// while the states are looked at.
const HOLD_CLICKS = `
  if (arguments[0]) {
    window.__screenClickStop = (event) => { event.stopImmediatePropagation(); event.preventDefault(); };
    window.addEventListener('click', window.__screenClickStop, true);
    document.body.dataset.motion = 'reduced';
  } else {
    window.removeEventListener('click', window.__screenClickStop, true);
    delete document.body.dataset.motion;
  }`;

async function pointer(session, actions) {
  await session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
}

async function frames(session) {
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

// Once the colour transitions running now have ended (at most 5 s): on a
// busy machine the engine's frames, and so its transitions, lag the clock.
async function transitionsEnded(session) {
  await session.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => Promise.race([
      Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => null))),
      new Promise((ok) => setTimeout(ok, 5000)),
    ]).then(() => requestAnimationFrame(() => done())));`);
}

// Each kind of button at rest, hovered, pressed, focused and disabled, in
// the light and the dark theme: answers every state under 4.5:1.
async function buttonContrasts(session, where) {
  const problems = [];
  await session.execute(HOLD_CLICKS, [true]);
  try {
    for (const theme of ['light', 'dark']) {
      await session.execute('applyTheme(arguments[0]);', [theme]);
      const kinds = await session.execute(BUTTON_KINDS);
      for (const { kind, label, el } of kinds) {
        await session.execute("arguments[0].scrollIntoView({ block: 'center' });", [el]);
        const states = {};
        await pointer(session, [{ type: 'pointerMove', origin: 'viewport', x: 2, y: 2, duration: 0 }]);
        await frames(session);
        states.rest = await session.execute(CONTRAST, [el]);
        await pointer(session, [{ type: 'pointerMove', origin: el, x: 0, y: 0, duration: 0 }]);
        await frames(session);
        states.hover = await session.execute(CONTRAST, [el]);
        assert.equal(await session.execute('return arguments[0].matches(":hover");', [el]), true, `${kind} "${label}" hovered`);
        await pointer(session, [{ type: 'pointerDown', button: 0 }]);
        await frames(session);
        states.active = await session.execute(CONTRAST, [el]);
        assert.equal(await session.execute('return arguments[0].matches(":active");', [el]), true, `${kind} "${label}" pressed`);
        await pointer(session, [{ type: 'pointerMove', origin: 'viewport', x: 2, y: 2, duration: 0 }, { type: 'pointerUp', button: 0 }]);
        await session.execute('arguments[0].focus({ focusVisible: true });', [el]);
        await frames(session);
        states.focus = await session.execute(CONTRAST, [el]);
        await session.execute('arguments[0].blur(); arguments[0].disabled = true;', [el]);
        await frames(session);
        states.disabled = await session.execute(CONTRAST, [el]);
        await session.execute('arguments[0].disabled = false;', [el]);
        for (const [state, ratio] of Object.entries(states)) {
          if (!(ratio >= 4.5)) problems.push(`${where}, ${theme}: ${kind} "${label}" ${state} ${ratio}:1`);
        }
      }
    }
  } finally {
    await session.execute("applyTheme('light');");
    await session.execute(HOLD_CLICKS, [false]);
  }
  return problems;
}

// The sticky header's height, its first row in one line, and the widest
// scroll of the page and of its panes.
const FRAME_FIGURES = `
  const header = document.querySelector('.app-header');
  const row = header.querySelector('.header-row');
  const tops = [...row.querySelectorAll(':scope > *, .toolbar > *')].filter((el) => el.checkVisibility())
    .map((el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; });
  const sideways = [document.scrollingElement, ...document.querySelectorAll('.pane, .card, #preview, .nav-body')]
    .filter((el) => el === document.scrollingElement || el.checkVisibility())
    .filter((el) => el.scrollWidth > el.clientWidth + 1 && (el === document.scrollingElement || getComputedStyle(el).overflowX !== 'hidden'))
    .map((el) => (el.id ? '#' + el.id : el.className) + ' ' + el.scrollWidth + '>' + el.clientWidth);
  return { header: header.getBoundingClientRect().height, height: innerHeight, rowSpread: Math.max(...tops) - Math.min(...tops), sideways };`;

const shown = (session, id) =>
  session.execute('const m = document.getElementById(arguments[0]); return m.classList.contains("show");', [id]);


async function setWindow(session, width, height) {
  await session.command('POST', '/window/rect', { width, height });
  await waitFor(() => session.execute('return window.innerWidth <= arguments[0] && window.innerWidth > arguments[0] - 50;', [width]),
    5000, `a window ${width} wide`);
  // The page's own resize work runs in the next frames.
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

describe('the screen a user sees', { skip, timeout: 900000 }, () => {
  let trust;
  let fake;
  const apps = [];
  const homes = [];
  const token = 'tok-e2e-screen';
  // A display of this file's own: a menu open in the view closes when the
  // window loses the focus, which another test file's new window takes on a
  // shared one.
  let screen;

  before(async () => {
    // Room for a 1920 x 1080 window, and for 1100 x 700 at scale 2.
    screen = await privateDisplay('2400x1600');
    fake = await FakeService.start();
    const now = new Date().toISOString();
    await fake.model({
      tokens: [token],
      setup_groups: Array.from({ length: 45 }, (_, i) => ({
        group_id: `g-${String(i).padStart(2, '0')}`, name: `Group ${String(i).padStart(2, '0')}`, visibility: 'internal',
        category: 'Research', description: 'A group with a description long enough to take a second line in its card.',
        user_count: i, document_count: 2 * i,
      })),
      pending_invites: [
        { group_id: 'g-inv1', name: 'Invited One', visibility: 'private', token: 'inv-1' },
        { group_id: 'g-inv2', name: 'Invited Two', token: 'inv-2' },
        { group_id: 'g-inv3', name: 'Invited Three', token: 'inv-3' },
      ],
      events: [
        { event_id: 'e1', delivery_action: 'push', intent: 'potential_conflict', target_doc_id: 'D1', target_doc_title: 'Roadmap', severity: 'HIGH', rationale: ['Both edited the plan.'], created_at: now },
        { event_id: 'e2', delivery_action: 'digest', intent: 'relevant_update', target_doc_id: 'D2', created_at: now },
      ],
      activities: [{ user: 'Ann', action: 'edited', object_name: 'Plan.md', object_id: 'd1', object_type: 'document', timestamp: 0 }],
    });
    trust = trustBundle(fake.caFile);
  });

  after(async () => {
    if (shotsDir) fs.writeFileSync(path.join(shotsDir, 'axe.json'), JSON.stringify(axeFindings, null, 2));
    for (const app of apps) await app.close();
    for (const home of homes) await removeHome(home);
    if (fake) await fake.stop();
    if (trust) trust.cleanup();
    if (screen) screen.stop();
  });

  async function start(config, prepare, env = {}) {
    const home = makeHome({ base_url: `${fake.base}/`, use_keychain: false, skip_intro: true, ...config });
    homes.push(home);
    if (prepare) prepare(home);
    // Screenshots need the engine's composited drawing; the checks run as the program draws.
    const drawing = shotsDir ? { VELORIN_TEST_COMPOSITING: '1' } : {};
    const app = await launch({ home, caBundle: trust.bundleFile, env: { ...busEnv(), VELORIN_SIDECAR: agentPath, ...drawing, DISPLAY: screen.display, ...env } });
    apps.push(app);
    await app.session.waitForHost();
    await setWindow(app.session, 1100, 700);
    return { home, session: app.session };
  }

  it('signed out: the login screen, and the close question above it', async () => {
    const { home, session } = await start({});
    await waitFor(() => session.execute("return document.body.classList.contains('login-visible');"), 15000, 'the login screen');
    await look(session, '01-signed-out');
    const pid = await waitFor(() => programPid(home), 10000, 'the program process');
    assert.notEqual(wmRead('close', pid, { env: { ...process.env, DISPLAY: screen.display } }), null);
    await waitFor(() => shown(session, 'closeBehaviorModal'), 10000, 'the close dialog');
    await look(session, '02-signed-out-close-dialog');
    await session.execute("document.getElementById('closeBehaviorCancel').click();");
    await waitFor(async () => !(await shown(session, 'closeBehaviorModal')), 10000, 'the close dialog gone on cancel');
  });

  it('a new user: get started, each set-up step, Explore with a full page, the first-sync preview and progress', async () => {
    let folders;
    const { session } = await start({ auth_token: token, user_id: 'u-new' }, (home) => {
      // Two folders for the set-up; the first holds a group folder with three files.
      folders = ['Research', 'Plans'].map((name) => path.join(home, 'work', name));
      const team = path.join(folders[0], 'Team [g-00]');
      fs.mkdirSync(team, { recursive: true });
      fs.mkdirSync(folders[1], { recursive: true });
      for (const file of ['a.md', 'b.md', 'c.md']) fs.writeFileSync(path.join(team, file), `# ${file}\n`);
    });
    await waitFor(() => shown(session, 'getStartedModal'), 20000, 'the get-started dialog');
    await look(session, '03-get-started');

    await session.execute("document.getElementById('getStartedLater').click(); openSetupUtility({ auto: false });");
    await look(session, '04-setup-no-mode');
    await session.execute(`
      setSetupMode('track_roots');
      SETUP_SOURCES = normalizeSetupSources(JSON.parse(arguments[0]));
      renderSetupFolderList();
      renderSetupStepper();`, [JSON.stringify(folders)]);
    await look(session, '05-setup-step1-folders');
    await session.execute("document.getElementById('setupNext').click();");
    await look(session, '06-setup-step2-groups');

    // The Explore dialog with a full page of 30 groups, at two window sizes.
    await session.execute("document.getElementById('setupExploreGroups').click();");
    await waitFor(() => session.execute("return document.querySelectorAll('#setupExploreList .setup-group-card').length === 30;"),
      15000, 'a full page of groups');
    await look(session, '07-explore-1100x700');
    await setWindow(session, 800, 600);
    await look(session, '08-explore-800x600');
    const explore = await session.execute(`
      const box = document.querySelector('#setupExploreGroupsModal > .modal-content');
      const list = document.getElementById('setupExploreList');
      return { box: getComputedStyle(box).overflowY, boxMax: box.getBoundingClientRect().height <= innerHeight * 0.88 + 1,
        list: parseFloat(getComputedStyle(list).maxHeight), want: Math.min(innerHeight * 0.52, 520),
        filters: getComputedStyle(document.querySelector('.explore-filter-row')).gridTemplateColumns.split(' ').length };`);
    assert.deepEqual([explore.box, explore.boxMax, Math.abs(explore.list - explore.want) < 1, explore.filters], ['auto', true, true, 2]);
    await setWindow(session, 1100, 700);
    assert.equal(await session.execute(
      "return getComputedStyle(document.querySelector('.explore-filter-row')).gridTemplateColumns.split(' ').length;"), 5);
    await session.execute("document.getElementById('setupExploreCloseBottom').click();");

    // The set-up family as its rules give it, against probes of the same colour mixes.
    const family = await session.execute(`
      const probe = (css) => { const d = document.createElement('div'); d.style.cssText = css;
        document.getElementById('setupModal').appendChild(d); const v = getComputedStyle(d); const out = [v.backgroundColor, v.borderTopColor]; d.remove(); return out; };
      const chip = (n) => getComputedStyle(document.querySelector('#setupModal .setup-step-chip[data-setup-step="' + n + '"]'));
      const card = getComputedStyle(document.getElementById('setupChooseTrackRoots'));
      const primary = probe('background: var(--primary); border: 1px solid var(--primary)');
      return {
        active: [chip(2).backgroundColor, chip(2).borderTopColor],
        activeWant: probe('background: color-mix(in oklab, var(--panel), var(--brand-soft) 34%); border: 1px solid color-mix(in oklab, var(--brand-border-strong), var(--border) 38%)'),
        complete: [chip(1).color, chip(1).borderTopColor],
        card: [card.borderTopWidth, card.borderTopColor === primary[1], card.boxShadow.includes('3px')],
        stepper: getComputedStyle(document.getElementById('setupStepper')).gridTemplateColumns.split(' ').length,
        panes: getComputedStyle(document.getElementById('setupRootsSection')).gridTemplateColumns.split(' ').length,
        list: getComputedStyle(document.getElementById('setupFolderList')).maxHeight,
        path: getComputedStyle(document.querySelector('#setupFolderList .setup-folder-path')).fontFamily,
      };`);
    assert.deepEqual(family.active, family.activeWant);
    assert.deepEqual(family.complete, ['rgb(4, 120, 87)', 'rgba(16, 185, 129, 0.35)']);
    assert.deepEqual(family.card, ['2px', true, true]);
    // The lists grow inside the dialog's own scroll: no fixed-height scroller nested in it.
    assert.deepEqual([family.stepper, family.panes, family.list], [3, 2, 'none']);
    assert.match(family.path, /monospace/);

    await session.execute("document.getElementById('setupNext').click();");
    await look(session, '09-setup-step3-preview');
    const run = await session.execute(`
      const r = getComputedStyle(document.getElementById('runSetup'));
      return [parseFloat(r.minWidth), r.fontWeight, r.backgroundImage.includes('gradient'),
        document.getElementById('setupSyncProgressCard').checkVisibility()];`);
    assert.deepEqual(run, [162, '700', true, false]);

    // The run with "Run sync after setup": the first sync's preview comes in front of the set-up dialog.
    await session.execute(`
      document.getElementById('setupAutoCreateGroups').checked = true;
      document.getElementById('setupRunSync').checked = true;
      document.getElementById('runSetup').click();`);
    await waitFor(() => shown(session, 'firstSyncPreviewModal'), 20000, 'the first-sync preview');
    assert.equal(await session.execute("return document.getElementById('firstSyncPreviewFiles').textContent;"), '3');
    await look(session, '10-first-sync-preview');
    await session.execute("document.getElementById('firstSyncPreviewRun').click();");
    await waitFor(() => session.execute("return document.getElementById('runSetup').dataset.postrun === '1';"), 20000, 'the sync to start');
    await waitFor(() => session.execute("return document.getElementById('setupSyncProgressCard').checkVisibility();"), 10000, 'the progress card');
    await look(session, '11-setup-progress');
    await session.execute("document.getElementById('runSetup').click();");

    await session.execute("closeSetupUtility(false); openSetupUtility({ auto: false }); setSetupMode('fresh_velorin');");
    await look(session, '12-setup-fresh');
    await session.execute("closeSetupUtility(false);");
  });

  // A root with a group folder of forty files, one of them synced.
  const withFiles = (home) => {
    const root = path.join(home, 'Velorin');
    const team = path.join(root, 'Team [g-01]');
    fs.mkdirSync(team, { recursive: true });
    fs.writeFileSync(path.join(team, 'plan.md'), '# Plan\n');
    // Forty files, as a new user's first folder may hold: the rail's list is long.
    for (let i = 1; i < 40; i++) fs.writeFileSync(path.join(team, `note-${String(i).padStart(2, '0')}.md`), `# Note ${i}\n`);
    const config = JSON.parse(fs.readFileSync(path.join(home, '.velorin-desktop', 'config.json'), 'utf8'));
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'),
      JSON.stringify({ ...config, root_path: root, root_paths: [root] }));
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'state.json'), JSON.stringify({
      files: { [path.join(team, 'plan.md')]: { document_id: 'D1' } }, groups: { 'g-01': team }, tasks: {},
      agent: { status: 'idle', last_sync_ts: 1700000000 },
    }));
  };

  it('signed in with files, groups, invitations and events: every tab and the reset dialog', async () => {
    const { session } = await start({ auth_token: token, user_id: 'u-old' }, withFiles);
    await waitFor(() => session.execute("return document.querySelectorAll('#invites-list .invite-row').length === 3;"),
      30000, 'the invitations');
    // A first-value dialog may greet this user after the first sync; it is answered like any dialog.
    if (await shown(session, 'firstValueModal')) {
      await look(session, '13-first-value');
      await session.execute("document.getElementById('firstValueLater').click();");
    }
    for (const [tab, name] of [['tab-notifications', '14-notifications'], ['tab-main', '15-main'],
      ['tab-activity', '16-activity'], ['tab-settings', '17-settings']]) {
      await session.execute(`selectTab('${tab}');`);
      if (tab === 'tab-main') {
        await session.execute("currentFolder = 'Team [g-01]'; renderGroupMetaHeader(); applyGroupMetaCollapsed(false);");
        assert.deepEqual(await session.execute(
          "return ['groupMetaShare', 'groupMetaInviteBadge'].map((id) => document.getElementById(id).checkVisibility());"), [true, true]);
      }
      await look(session, name);
    }

    // The selected controls, in the light and the dark theme.
    const weak = [];
    await session.execute("selectTab('tab-settings');");
    for (const theme of ['light', 'dark']) {
      await session.execute('document.documentElement.setAttribute("data-theme", arguments[0]);', [theme]);
      // The first section and the last marked in turn, as scrolling marks them.
      for (const pick of ['first', 'last']) {
        await session.execute(`const all = [...document.querySelectorAll('.settings-nav .btn')];
          const chosen = arguments[0] === 'first' ? all[0] : all[all.length - 1];
          for (const b of all) b.classList.toggle('active', b === chosen);`, [pick]);
        await transitionsEnded(session);
        weak.push(...await session.execute(SELECTED_CONTRAST, [SELECTED, theme]));
      }
      await shot(session, `17-settings-${theme}-selected`);
    }
    await session.execute('document.documentElement.removeAttribute("data-theme");');
    assert.deepEqual([...new Set(weak)], []);

    // Every tab scrolled through, at both sizes, the rail collapsed and expanded.
    await session.execute("currentFolder = 'Team [g-01]'; return refreshBrowser(currentFolder);");
    const overlaps = [];
    for (const [width, height] of [[1100, 700], [1400, 900]]) {
      await setWindow(session, width, height);
      for (const expanded of [false, true]) {
        for (const tab of ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings']) {
          await session.execute('selectTab(arguments[0]); applyNavPinned(arguments[1]);', [tab, expanded]);
          const where = `${tab} at ${width}x${height}, rail ${expanded ? 'expanded' : 'collapsed'}`;
          const { problems, stops } = await session.execute(OVERLAPS, [where]);
          overlaps.push(...problems);
          if (tab === 'tab-main') {
            for (const y of stops) {
              await session.execute('document.scrollingElement.scrollTop = arguments[0];', [y]);
              await shot(session, `15-main-${width}x${height}-rail-${expanded ? 'expanded' : 'collapsed'}-scroll-${y}`);
            }
            await session.execute('document.scrollingElement.scrollTop = 0;');
          }
        }
      }
    }
    assert.deepEqual(overlaps, []);

    // The rail: sticky beside the content in a wide window, scrolling with the page once the shell is one column.
    // The settings navigation starts level with its sections and keeps to the window while they scroll past.
    const columns = () => session.execute(`
      const top = (sel) => Math.round(document.querySelector(sel).getBoundingClientRect().top);
      return { rail: getComputedStyle(document.getElementById('sidebar')).position,
        nav: getComputedStyle(document.querySelector('.settings-nav')).position,
        level: top('.settings-nav') - top('#settings-content') };`);
    await session.execute("selectTab('tab-settings');");
    assert.deepEqual(await columns(), { rail: 'sticky', nav: 'sticky', level: 0 });
    const stuck = await session.execute(`
      document.scrollingElement.scrollTop = 600;
      return Math.round(document.querySelector('.settings-nav').getBoundingClientRect().top);`);
    await shot(session, '17-settings-1400x900-scrolled');
    await session.execute('document.scrollingElement.scrollTop = 0;');
    assert.equal(stuck, 108);
    await setWindow(session, 1100, 700);
    assert.deepEqual(await columns(), { rail: 'static', nav: 'sticky', level: 0 });
    await setWindow(session, 900, 700);
    assert.deepEqual(await session.execute("return getComputedStyle(document.querySelector('.settings-nav')).position;"), 'static');
    await setWindow(session, 1100, 700);
    await session.execute("selectTab('tab-settings');");

    await session.execute("selectTab('tab-settings');");
    await session.execute("document.getElementById('openResetDataModal').click();");
    await look(session, '18-reset-dialog');
    assert.match(await session.execute("return getComputedStyle(document.getElementById('resetConfirmText')).fontFamily;"), /monospace/);
    await session.execute("document.getElementById('cancelResetData').click();");

    // The other dialogs, each opened from its control, and the two menus.
    await session.execute("selectTab('tab-main'); applyNavPinned(true); currentFolder = 'Team [g-01]'; return refreshBrowser(currentFolder);");
    for (const [name, open, close] of [
      ['19-new-folder', "document.getElementById('filesActionsToggle').click(); document.getElementById('newFolder').click();", 'closeNewFolder'],
      ['20-new-note', "document.getElementById('newNote').click();", 'closeNewNote'],
      ['21-share', "openShareDialog('g-01');", 'shareClose'],
      ['22-summary', "showNotificationSummaryModal({ total: 2, pushCount: 1, digestCount: 1, intents: [{ label: 'Potential conflict', count: 1 }], rationale: ['Both edited the plan.'], eventIds: ['e1'] });", 'closeNotifSummary'],
    ]) {
      await session.execute(open);
      await look(session, name);
      await session.execute(`document.getElementById('${close}').click();`);
    }
    await session.execute(`
      const row = [...document.querySelectorAll('#browser [role="row"]')].find((r) => r.getAttribute('aria-label') === 'plan.md');
      row.focus();
      row.scrollIntoView({ block: 'center' });
      row.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }));`);
    await waitFor(async () => (await session.execute("return document.activeElement.getAttribute('role') + ' ' + document.activeElement.textContent;")) ===
      'menuitem Open in Web App', 10000, 'the row menu\'s first item focused');
    assert.equal(await session.execute(`
      const r = document.querySelector('#ctx .ctx-menu').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;`), true, 'the row menu is inside the window');
    await look(session, '23-row-menu');
    await session.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));");
    await session.execute("document.getElementById('accountMenuButton').click();");
    await waitFor(async () => (await session.execute('return document.activeElement.id;')) === 'accountMenuOpenSettings', 10000,
      'the account menu\'s first item focused');
    await look(session, '24-account-menu');
    await session.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));");
    await session.execute("window.confirmAnswer = 'none'; uiConfirm('Delete the Team group?').then((v) => { window.confirmAnswer = v; });");
    await look(session, '25-confirm');
    await session.execute("document.querySelector('.confirm-overlay .btn-outline').click();");
    assert.equal(await waitFor(() => session.execute("return window.confirmAnswer === false ? 'no' : '';"), 5000, 'the answer'), 'no');
  });
  it('signed in: every kind of button readable in each state, one header row, the clicked rail entry lit, the preview in view after Return', async () => {
    const { session } = await start({ auth_token: token, user_id: 'u-old' }, withFiles);
    await waitFor(() => session.execute("return !document.body.classList.contains('login-visible') && !document.body.classList.contains('page-booting');"),
      20000, 'the signed-in page');
    if (await shown(session, 'firstValueModal')) await session.execute("document.getElementById('firstValueLater').click();");
    // Every kind of button keeps a readable text in each state and theme, on the settings and the Main tab.
    const contrast = [];
    for (const tab of ['tab-settings', 'tab-main']) {
      await session.execute('selectTab(arguments[0]); applyNavPinned(true);', [tab]);
      contrast.push(...(await buttonContrasts(session, tab)));
    }
    // The status chips and badges read at 4.5:1 too, in both themes.
    for (const theme of ['light', 'dark']) {
      await session.execute("applyTheme(arguments[0]); selectTab('tab-main');", [theme]);
      await transitionsEnded(session);
      for (const id of ['status', 'connStatus', 'syncStats']) {
        const chip = await session.execute('return document.getElementById(arguments[0]);', [id]);
        // The theme's colours settle within a few frames of the switch.
        let ratio = 0;
        await waitFor(async () => (ratio = await session.execute(CONTRAST, [chip])) >= 4.5, 3000, `#${id}`).catch(() => {});
        if (!(ratio >= 4.5)) contrast.push(`${theme}: #${id} ${ratio}:1`);
      }
    }
    await session.execute("applyTheme('light');");
    assert.deepEqual(contrast, []);

    // A long name with emoji and right-to-left text: the header keeps one row under a quarter of
    // the window, the label is cut with the whole name on hover, and nothing scrolls sideways.
    const longName = 'Annemarie Wilhelmina Josephine 🦊🦉 Van-der-Berg-Oosterhout שלום עולם';
    await session.execute('setAccountProfile(normalizeAccountProfile({ name: arguments[0], username: "ann" })); syncAccountProfileUi();', [longName]);
    for (const [width, height] of [[1100, 700], [1400, 900]]) {
      await setWindow(session, width, height);
      for (const tab of ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings']) {
        await session.execute('selectTab(arguments[0]);', [tab]);
        await frames(session);
        const figures = await session.execute(FRAME_FIGURES);
        const where = `${tab} at ${width}x${height}`;
        assert.ok(figures.header < figures.height / 4, `${where}: the header is ${figures.header} of ${figures.height}`);
        assert.ok(figures.rowSpread < 8, `${where}: the header's row is one line (${figures.rowSpread})`);
        assert.deepEqual(figures.sideways, [], where);
      }
    }
    await shot(session, '17-settings-1400x900-long-name');
    assert.deepEqual(await session.execute(`
      const label = document.getElementById('accountMenuLabel');
      return [label.scrollWidth > label.clientWidth, getComputedStyle(label).textOverflow, label.textContent,
        document.getElementById('accountMenuButton').title];`), [true, 'ellipsis', longName, 'Account: ' + longName]);
    await setWindow(session, 1100, 700);

    // The settings rail: each entry clicked is lit at once and stays lit once the page stops
    // scrolling, even where its section cannot reach the top; scrolled by hand to the end, the last is lit.
    await session.execute("selectTab('tab-settings'); document.scrollingElement.scrollTop = 0;");
    const entries = await session.execute("return [...document.querySelectorAll('[data-settings-jump]')].map((b) => b.dataset.settingsJump);");
    const lit = () => session.execute(`
      const on = [...document.querySelectorAll('[data-settings-jump]')].filter((b) => b.classList.contains('active'));
      const off = document.querySelector('[data-settings-jump]:not(.active)');
      return on.length === 1 && getComputedStyle(on[0]).backgroundColor !== getComputedStyle(off).backgroundColor ? on[0].dataset.settingsJump : null;`);
    const settled = () => session.executeAsync(`
      const done = arguments[0];
      let last = -1, still = 0;
      const tick = () => { const y = scrollY; still = y === last ? still + 1 : 0; last = y; if (still >= 6) done(y); else setTimeout(tick, 50); };
      tick();`);
    const rail = [];
    for (const entry of entries) {
      const now = await session.execute(`document.querySelector('[data-settings-jump="${entry}"]').click();
        return document.querySelector('[data-settings-jump].active').dataset.settingsJump;`);
      await settled();
      rail.push([entry, now, await lit()]);
    }
    assert.deepEqual(rail, entries.map((entry) => [entry, entry, entry]));
    await shot(session, '17-settings-rail-last-clicked');
    await session.execute(`window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      document.scrollingElement.scrollTop = 0;`);
    await settled();
    assert.equal(await lit(), entries[0]);
    await session.execute(`window.dispatchEvent(new WheelEvent('wheel', { deltaY: 100 }));
      document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;`);
    await settled();
    assert.equal(await lit(), entries[entries.length - 1], 'the last section at the page end');

    // Return on a file at 1100 x 700: its preview comes into view below the sticky header.
    await session.execute("document.scrollingElement.scrollTop = 0; selectTab('tab-main'); applyNavPinned(true); currentFolder = 'Team [g-01]'; return refreshBrowser(currentFolder);");
    const row = await session.execute(`
      const row = [...document.querySelectorAll('#browser [role="row"]')].find((r) => r.getAttribute('aria-label') === 'note-05.md');
      row.scrollIntoView({ block: 'center' });
      row.focus();
      return row;`);
    assert.equal(await session.execute('return document.activeElement === arguments[0];', [row]), true);
    await frames(session);
    await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }] }] });
    await waitFor(() => session.execute("return document.getElementById('preview').textContent.includes('Note 5');"), 10000, 'the preview');
    const inView = () => session.execute(`
      const header = document.querySelector('.app-header').getBoundingClientRect().bottom;
      const r = document.getElementById('preview').getBoundingClientRect();
      const mid = document.elementFromPoint(r.left + r.width / 2, Math.max(header, r.top) + Math.min(40, r.height / 2));
      return [r.top >= header - 1, r.top < innerHeight - 60, !!mid && document.getElementById('document').contains(mid)];`);
    await waitFor(async () => (await inView()).every(Boolean), 10000, 'the preview in view below the header')
      .catch(async (e) => { assert.deepEqual(await inView(), [true, true, true], 'the preview shows below the header'); throw e; });
    await shot(session, '15-main-1100x700-preview-after-return');

    // "Open in Main" on a notification: the Main tab, scrolled to the document it names.
    await session.execute("selectTab('tab-notifications'); document.scrollingElement.scrollTop = 0;");
    await waitFor(() => session.execute("return [...document.querySelectorAll('#notifications-list .notif-actions button')].some((b) => b.textContent === 'Open in Main');"),
      15000, 'a card with Open in Main');
    await session.execute("[...document.querySelectorAll('#notifications-list .notif-actions button')].find((b) => b.textContent === 'Open in Main').click();");
    await waitFor(() => session.execute("return document.getElementById('tab-main').getAttribute('aria-selected') === 'true' && document.getElementById('preview').textContent.includes('Plan');"),
      15000, 'the document opened');
    await waitFor(async () => (await inView()).every(Boolean), 10000, 'the opened document in view')
      .catch(async (e) => { assert.deepEqual(await inView(), [true, true, true], 'the opened document shows below the header'); throw e; });
    await shot(session, '15-main-1100x700-open-in-main');


  });

  it('sign-out, chosen and forced: the login screen keeps no password, no "Signed in." and no dialog of the user', async () => {
    await fake.model({ users: { ann: { password: 'pw-ann', auth_token: token, user_id: 'u-ann' } } });
    const { session } = await start({});
    const loginShown = () => session.execute("return document.body.classList.contains('login-visible') && document.getElementById('loginScreen').checkVisibility();");
    await waitFor(loginShown, 15000, 'the login screen');
    const signIn = async () => {
      await session.execute(`
        document.getElementById('email').value = 'ann';
        document.getElementById('password').value = 'pw-ann';
        document.getElementById('login').click();`);
      await waitFor(async () => !(await loginShown()), 15000, 'the signed-in page');
      assert.equal(await session.execute("return document.getElementById('auth-status').textContent;"), 'Signed in.');
      // A dialog of the user's is open when the session ends.
      await session.execute("selectTab('tab-main'); openModal('newNoteModal');");
      await waitFor(() => shown(session, 'newNoteModal'), 5000, 'the new-note dialog');
    };
    const loginScreen = () => session.execute(`
      const field = (id) => document.getElementById(id);
      return { password: field('password').value, passwordShown: field('password').checkVisibility(), email: field('email').value,
        status: field('auth-status').textContent, dialogs: [...document.querySelectorAll('.modal.show')].filter((m) => m.checkVisibility()).map((m) => m.id),
        onTop: (() => { const r = field('password').getBoundingClientRect(); return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === field('password'); })() };`);
    const emptied = { password: '', passwordShown: true, email: 'ann', status: '', dialogs: [], onTop: true };

    // Chosen: the account menu's Log Out, confirmed.
    await signIn();
    await session.execute("closeModal('newNoteModal'); document.getElementById('accountMenuButton').click();");
    await session.execute("setTimeout(() => document.getElementById('accountMenuLogout').click(), 0);");
    await waitFor(() => session.command('GET', '/alert/text').catch(() => null), 5000, 'the confirmation');
    await session.command('POST', '/alert/accept', {});
    await waitFor(loginShown, 15000, 'the login screen after Log Out');
    await shot(session, '26-signed-out-chosen');
    assert.deepEqual(await loginScreen(), emptied);

    // Forced: the service refuses the session while a dialog is open.
    await signIn();
    await fake.answer('/load_session', 403, { detail: 'Session revoked' });
    try {
      await session.execute('updateConnectionIndicator();');
      await waitFor(loginShown, 15000, 'the login screen after the refusal');
    } finally {
      await fake.clear();
    }
    await shot(session, '27-signed-out-forced');
    assert.deepEqual(await loginScreen(), emptied);
  });

  it('at scale 2 and at 1920 x 1080: the sticky header under a quarter of the window, one row, nothing sideways', async () => {
    for (const [env, sizes, name] of [[{ GDK_SCALE: '2' }, [[1100, 700]], 'scale-2'], [{}, [[1920, 1080], [1100, 700]], 'scale-1']]) {
      const { session } = await start({ auth_token: token, user_id: 'u-big' }, null, env);
      await waitFor(() => session.execute("return !document.body.classList.contains('login-visible') && !document.body.classList.contains('page-booting');"),
        20000, 'the signed-in page');
      await session.execute("for (const id of ['getStartedModal', 'setupModal', 'firstValueModal']) closeModal(id); document.body.classList.remove('onboarding-focus');");
      for (const [width, height] of sizes) {
        await setWindow(session, width, height);
        for (const tab of ['tab-notifications', 'tab-main', 'tab-activity', 'tab-settings']) {
          await session.execute('selectTab(arguments[0]); document.scrollingElement.scrollTop = 400;', [tab]);
          await frames(session);
          const figures = await session.execute(FRAME_FIGURES);
          const where = `${tab} at ${width}x${height}, ${name}`;
          assert.ok(figures.header < figures.height / 4, `${where}: the header is ${figures.header} of ${figures.height}`);
          assert.ok(figures.rowSpread < 8, `${where}: the header's row is one line (${figures.rowSpread})`);
          assert.deepEqual(figures.sideways, [], where);
        }
        await session.execute("selectTab('tab-main'); document.scrollingElement.scrollTop = 0;");
        await shot(session, `28-main-${width}x${height}-${name}`);
      }
    }
  });
});
