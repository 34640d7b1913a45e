'use strict';
// Onboarding in the real web view: a new user's checklist, strip and status
// line on the Main tab, the get-started stage taking the whole window, and
// the computed look of a few style families and of the hero line.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, removeHome } = require('./webdriver');
const { driverMissing, makeHome, waitFor: waitUntil } = require('./support');

const waitFor = (session, script, timeoutMs, what) => waitUntil(() => session.execute(script), timeoutMs, what);

describe('onboarding in the web view', { skip: driverMissing, timeout: 120000 }, () => {
  let app;
  let session;
  let home;

  before(async () => {
    home = makeHome();
    const root = path.join(home, 'Velorin');
    fs.mkdirSync(root);
    fs.mkdirSync(path.join(home, '.velorin-desktop'), { recursive: true });
    fs.writeFileSync(path.join(home, '.velorin-desktop', 'config.json'), JSON.stringify({
      auth_token: 'tok-e2e', user_id: 'u-onboard', use_keychain: false, skip_intro: true, root_path: root,
      base_url: 'http://127.0.0.1:9/api',
    }));
    app = await launch({ home });
    session = app.session;
    await session.waitForHost();
    // The settings load ends by selecting the Notifications tab and rendering the checklist.
    await waitFor(session, "return document.getElementById('onboardingProgressHome').textContent === '1/4 complete';",
      15000, 'the settings load');
  });

  after(async () => {
    if (app) await app.close();
    if (home) await removeHome(home);
  });

  it('shows a new user 1/4 with the strip and status line on the Main tab only', async () => {
    const read = () => session.execute(`
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      return {
        progress: document.getElementById('onboardingProgressHome').textContent,
        card: shown('onboardingHomeCard'),
        strip: shown('onboardingStrip'),
        stripDisplay: getComputedStyle(document.getElementById('onboardingStrip')).display,
        body: document.getElementById('onboardingStripBody').textContent,
        primary: document.getElementById('onboardingPrimaryAction').textContent,
        line: shown('utilityStatusLine'),
        lineText: document.getElementById('utilityStatusText').textContent,
        attention: document.querySelector('.app-header').classList.contains('onboarding-attention'),
      };`);
    await session.execute("selectTab('tab-main');");
    assert.deepEqual(await read(), {
      progress: '1/4 complete', card: true, strip: true, stripDisplay: 'grid', body: 'Finish Velorin Setup',
      primary: 'Finish Setup', line: true, lineText: 'Last successful sync: Never. Next: Finish Velorin Setup.', attention: true,
    });
    await session.execute("selectTab('tab-settings');");
    const away = await read();
    assert.deepEqual([away.strip, away.line, away.attention], [false, false, false]);
  });

  it('opens get started as a full-window stage that hides the page', async () => {
    // The launcher or the set-up dialog may have opened by itself for this
    // new user; the user closes it first.
    await session.execute(`
      for (const [modal, close] of [['getStartedModal', 'closeGetStarted'], ['setupModal', 'closeSetup']]) {
        if (document.getElementById(modal).classList.contains('show')) document.getElementById(close).click();
      }`);
    await session.execute("selectTab('tab-settings');");
    const found = await session.command('POST', '/element', { using: 'css selector', value: '#openGetStarted' });
    await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
    const look = await session.execute(`
      const modal = document.getElementById('getStartedModal');
      const box = modal.querySelector('.modal-content').getBoundingClientRect();
      return {
        shown: modal.classList.contains('show'),
        focus: document.body.classList.contains('onboarding-focus'),
        header: getComputedStyle(document.querySelector('.app-header')).display,
        fills: Math.round(box.width) === window.innerWidth && Math.round(box.height) === window.innerHeight,
        seen: !!ONBOARDING.get_started_seen_at,
      };`);
    assert.deepEqual(look, { shown: true, focus: true, header: 'none', fills: true, seen: true });
    await session.execute("document.getElementById('getStartedLater').click();");
    await waitFor(session, "return !document.body.classList.contains('onboarding-focus');", 10000, 'the focus mode left');
  });

  it('draws the state families and the hero line as specified', async () => {
    const looks = await session.execute(`
      const box = document.createElement('div');
      box.id = 'familyFixture';
      box.innerHTML = '<span class="pill-status pill-failed">f</span><span class="pill-status pill-error">e</span>' +
        '<div class="status-banner" data-variant="other"><span>x</span></div>' +
        '<div class="status-banner" data-variant="warn"><span>x</span></div>' +
        '<div class="onboarding-item" data-done="1">d</div><div class="notif-card demo">c</div>' +
        '<div class="onboarding-hero-line">outside</div><div class="progress-rail"><div class="progress-fill"></div></div>';
      document.body.appendChild(box);
      const q = (sel) => getComputedStyle(box.querySelector(sel));
      const pick = () => ({
        failed: [q('.pill-failed').color, q('.pill-failed').backgroundColor],
        error: [q('.pill-error').color, q('.pill-error').backgroundColor],
        neutral: q('.status-banner[data-variant="other"]').borderTopColor !== q('.status-banner[data-variant="warn"]').borderTopColor,
        warn: [q('.status-banner[data-variant="warn"]').color, q('.status-banner[data-variant="warn"]').borderTopColor],
        done: q('.onboarding-item').borderTopColor,
        demo: q('.notif-card').borderTopStyle,
        fill: q('.progress-fill').transitionDuration,
      });
      const light = pick();
      document.documentElement.setAttribute('data-theme', 'dark');
      const dark = pick();
      document.documentElement.removeAttribute('data-theme');
      return { light, dark };`);
    assert.deepEqual(looks.light.failed, ['rgb(185, 28, 28)', 'rgba(239, 68, 68, 0.15)']);
    assert.deepEqual(looks.light.error, looks.light.failed, 'an error task shows the failed pill');
    assert.equal(looks.light.neutral, true, 'an unknown banner variant keeps the neutral look');
    assert.deepEqual(looks.light.warn, ['rgb(180, 83, 9)', 'rgba(217, 119, 6, 0.5)']);
    assert.equal(looks.light.done, 'rgba(16, 185, 129, 0.35)');
    assert.equal(looks.light.demo, 'dashed');
    assert.equal(looks.light.fill, '0.18s');
    assert.deepEqual(
      { ...looks.dark, fill: undefined, neutral: undefined },
      { ...looks.light, fill: undefined, neutral: undefined },
      'the fixed state colours stay in the dark theme');

    const hero = await session.execute(`
      const anim = (node) => { const s = getComputedStyle(node); return [s.animationName, s.animationDuration, s.animationIterationCount]; };
      const inside = document.querySelector('#getStartedModal .onboarding-hero-line');
      const outside = document.querySelector('#familyFixture .onboarding-hero-line');
      const fill = document.querySelector('#familyFixture .progress-fill');
      applyMotion('normal');
      const normal = [anim(inside), anim(outside), getComputedStyle(inside).fontWeight];
      applyMotion('reduced');
      const reduced = [anim(inside), anim(outside), parseFloat(getComputedStyle(fill).transitionDuration)];
      applyMotion('system');
      document.getElementById('familyFixture').remove();
      return { normal, reduced };`);
    assert.deepEqual(hero.normal, [
      ['onboardingTone, onboardingGlow', '2.8s, 2.6s', 'infinite, infinite'],
      ['rainbow, onboardingGlow', '2.35s, 2.6s', 'infinite, infinite'],
      '900',
    ]);
    // One iteration count given for both animations reads as one value.
    assert.deepEqual(hero.reduced[0].slice(0, 2), ['onboardingTone, onboardingGlow', '2.35s, 2.6s'],
      'inside a stage the hero line keeps animating');
    assert.match(hero.reduced[0][2], /^infinite(, infinite)?$/);
    assert.match(hero.reduced[1][2], /^1(, 1)?$/, 'outside a stage it stops like every other animation');
    assert.ok(parseFloat(hero.reduced[1][1]) < 0.01, hero.reduced[1][1]);
    assert.ok(hero.reduced[2] < 0.01, 'progress fills jump at once');
  });
});
