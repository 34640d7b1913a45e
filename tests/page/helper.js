'use strict';
// Loads the real page (index.html + the bundled script) into jsdom with a
// fake host object and a fake clock, and gives tests a handle on both. The
// page sees automation on (navigator.webdriver, as under WebDriver), so its
// names are reachable through the test surface.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');

const ROOT = path.resolve(__dirname, '..', '..');

// The service's application host as the build writes it into the script:
// the build setting's default in the top CMakeLists.txt.
function serviceAppHost() {
  const cmake = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  const found = /set\(VELORIN_SERVICE_APP_HOST "([^"]+)" CACHE/.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt sets no VELORIN_SERVICE_APP_HOST');
  return found[1];
}

// The same page as the build: the markup with its style sheet inline and the
// page's modules bundled, both by context/tools/bundle_page.js, the
// application host in place of its marker. A build dir given explicitly is
// used instead.
function pageSources() {
  const buildDir = process.env.VELORIN_BUILD_DIR;
  if (buildDir) {
    const html = path.join(buildDir, 'page', 'index.html');
    const js = path.join(buildDir, 'page', 'main.js');
    if (fs.existsSync(html) && fs.existsSync(js)) {
      return { html: fs.readFileSync(html, 'utf8'), js: fs.readFileSync(js, 'utf8') };
    }
  }
  const { bundlePage, pageHtml } = require(path.join(ROOT, 'context', 'tools', 'bundle_page.js'));
  const js = bundlePage(ROOT).split('@VELORIN_SERVICE_APP_HOST@').join(serviceAppHost());
  return { html: pageHtml(ROOT), js };
}

// A manual clock: timers run only when the test advances time.
class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }
  add(fn, ms, repeat) {
    const id = this.nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { id, fn, delay, at: this.now + delay, repeat });
    return id;
  }
  clear(id) {
    this.timers.delete(id);
  }
  intervals() {
    return [...this.timers.values()].filter((t) => t.repeat).map((t) => t.delay);
  }
  timeouts() {
    return [...this.timers.values()].filter((t) => !t.repeat).map((t) => t.delay);
  }
  install(win) {
    win.setTimeout = (fn, ms) => this.add(fn, ms, false);
    win.setInterval = (fn, ms) => this.add(fn, ms, true);
    win.clearTimeout = (id) => this.clear(id);
    win.clearInterval = (id) => this.clear(id);
    win.requestAnimationFrame = (fn) => this.add(() => fn(this.now), 16, false);
    win.cancelAnimationFrame = (id) => this.clear(id);
  }
  // Runs every timer due up to now + ms in time order, letting promises
  // settle between timers.
  async advance(ms) {
    const end = this.now + ms;
    for (let guard = 0; guard < 100000; guard++) {
      await flush();
      let next = null;
      for (const t of this.timers.values()) if (t.at <= end && (!next || t.at < next.at)) next = t;
      if (!next) break;
      this.now = next.at;
      if (next.repeat) next.at += Math.max(1, next.delay);
      else this.timers.delete(next.id);
      next.fn();
    }
    this.now = end;
    await flush();
  }
}

async function flush() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

// The host's injected object: records every command call and every listener,
// answers commands from a table, and can emit events.
class FakeHost {
  constructor(commands = {}, options = {}) {
    this.commands = {
      load_settings: () => ({}),
      get_state: () => ({ files: {}, groups: {} }),
      // Every page records metrics and uploads them while signed in.
      record_client_metric: true,
      upload_pending_metrics: { uploaded: 0, pending: 0, reason: 'empty' },
      ...commands,
    };
    this.calls = [];
    this.kept = new Set();
    this.listeners = new Map();
    this.autostart = false;
    const self = this;
    const invoke = async (name, args) => {
      // Arguments cross the bridge as JSON, as they do in the real host.
      const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      self.calls.push({ name, args: sent });
      const handler = self.commands[name];
      if (handler === undefined) throw `unknown command ${name}`;
      const answer = await (typeof handler === 'function' ? handler(sent) : handler);
      // A command in `kept` answers its value itself, as the bridge hands back
      // the value it keeps while the host's revision of it stands.
      if (self.kept.has(name)) return answer === undefined ? null : answer;
      return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
    };
    // As the host's bridge hands over a large listing's first entries ahead
    // of the rest: with `earlyItems` set, the first that many, then the
    // whole answer once `restOfAnswer()` (when set) resolves.
    this.earlyItems = 0;
    this.restOfAnswer = null;
    const invokeEarly = async (name, args, early) => {
      const answer = await invoke(name, args);
      const n = self.earlyItems;
      if (n && typeof early === 'function' && answer && Array.isArray(answer.items) && answer.items.length > n) {
        early(answer.items.slice(0, n));
        if (self.restOfAnswer) await self.restOfAnswer(name, args);
      }
      return answer;
    };
    this.object = options.shape === 'top-level' ? { invoke } : { core: { invoke, invokeEarly } };
    this.object.event = {
      listen: async (name, handler) => {
        if (!self.listeners.has(name)) self.listeners.set(name, []);
        self.listeners.get(name).push(handler);
        return () => {};
      },
    };
    if (options.autostart !== false) {
      this.object.autostart = {
        enable: async () => {
          self.calls.push({ name: 'autostart.enable' });
          self.autostart = true;
        },
        disable: async () => {
          self.calls.push({ name: 'autostart.disable' });
          self.autostart = false;
        },
        isEnabled: async () => self.autostart,
      };
    }
  }
  called(name) {
    return this.calls.filter((c) => c.name === name);
  }
  emit(name, payload) {
    for (const handler of this.listeners.get(name) || []) handler({ event: name, payload });
  }
}

function fakeMediaQueries(state) {
  return (query) => {
    const listeners = [];
    const mql = {
      media: query,
      get matches() {
        return query.includes('reduce') ? !!state.reducedMotion : query.includes('dark') ? !!state.dark : false;
      },
      addEventListener: (_type, fn) => listeners.push(fn),
      removeEventListener: () => {},
      addListener: (fn) => listeners.push(fn),
      removeListener: () => {},
    };
    state.queries.push({ query, listeners, mql });
    return mql;
  };
}

// Options: host (FakeHost), noHost, storage ('ok' | 'throw'), seedStorage,
// width, reducedMotion, clipboard (object or null), automation (false: a
// normal run, without the test surface).
async function loadPage(options = {}) {
  const { html, js } = pageSources();
  const host = options.host || new FakeHost();
  const clock = new FakeClock();
  const media = { reducedMotion: !!options.reducedMotion, dark: false, queries: [] };
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (err) => errors.push(err));
  virtualConsole.on('error', (...args) => errors.push(args.join(' ')));
  const marker = '<script src="main.js"></script>';
  if (!html.includes(marker)) throw new Error('index.html does not load main.js');
  const inlined = html.replace(marker, () => '<script>' + js + '</script>');
  const dom = new JSDOM(inlined, {
    url: 'http://localhost/index.html',
    runScripts: 'dangerously',
    virtualConsole,
    beforeParse(win) {
      clock.install(win);
      if (options.automation !== false) Object.defineProperty(win.navigator, 'webdriver', { configurable: true, value: true });
      win.matchMedia = fakeMediaQueries(media);
      win.scrollTo = () => {};
      Object.defineProperty(win, 'innerWidth', { configurable: true, writable: true, value: options.width || 1280 });
      if (options.storage === 'throw') {
        Object.defineProperty(win, 'localStorage', {
          configurable: true,
          get() {
            throw new Error('storage denied');
          },
        });
      } else if (options.seedStorage) {
        for (const [k, v] of Object.entries(options.seedStorage)) win.localStorage.setItem(k, v);
      }
      const clipboard =
        options.clipboard === undefined
          ? { text: null, async writeText(t) { this.text = t; } }
          : options.clipboard;
      Object.defineProperty(win.navigator, 'clipboard', { configurable: true, value: clipboard });
      if (!options.noHost) win.__VELORIN_HOST__ = host.object;
      // What the host's web process puts on the window before any script.
      if (options.beforeScripts) options.beforeScripts(win);
    },
  });
  const win = dom.window;
  await flush();
  return {
    dom,
    window: win,
    document: win.document,
    host,
    clock,
    media,
    errors,
    // Reads or runs code on the page's names (through the test surface).
    page: (expr) => win.eval(expr),
    byId: (id) => win.document.getElementById(id),
    flush,
    close: () => win.close(),
  };
}

// Whether the element is on screen as the style sheet has it: connected, and
// neither it nor any ancestor computes to display "none" (the `hidden`
// attribute counts only through the sheet, as it does in the web view).
// With `within` (an ancestor), the walk ends below it: displayed inside that
// pane or dialog, whatever shows the pane or dialog itself.
function isDisplayed(el, within) {
  if (!el || !el.isConnected) return false;
  const win = el.ownerDocument.defaultView;
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (node === within) break;
    if (win.getComputedStyle(node).display === 'none') return false;
  }
  return true;
}

// Stands in for the metric recorder (a seam of the test surface): records
// every metric keep(kind, event) accepts as [kind, event, payload], an
// issue's with the key it is held back under for a minute as a fourth
// member (null: the default key, made of the event and its payload).
function recordMetrics(p, keep = () => true) {
  const metrics = [];
  const plain = (value) => JSON.parse(JSON.stringify(value === undefined ? null : value));
  p.window.recordClientMetric = (kind, event, payload) => {
    if (!keep(kind, event)) return Promise.resolve(true);
    const entry = [kind, event, payload];
    if (kind === 'issue') {
      // The newest entry of the hold-back table is this issue's.
      let key = null;
      let at = -Infinity;
      for (const [k, time] of p.window.METRIC_ISSUE_LAST) if (time >= at) [key, at] = [k, time];
      entry.push(key === p.window.metricIssueKey(event, payload) ? null : key);
    }
    metrics.push(plain(entry));
    return Promise.resolve(true);
  };
  return metrics;
}

module.exports = { loadPage, FakeHost, FakeClock, pageSources, flush, isDisplayed, recordMetrics };
