'use strict';
// Driven by run.sh. Each round starts the real program (WebKitWebDriver)
// once per side on one scratch profile, signed in against the fake service:
// "huge" answers every list endpoint with ENTRIES entries, "page" with 200.
// The page refreshes its five list panes one after the other while a
// sampler in the page asks the back end for get_state every 10 ms; a sample
// is the time from when its timer was due to when the answer came back, so
// a main thread held by drawing shows in it. Then the peak resident memory
// (VmHWM) of the web process and of the program is read from /proc.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, removeHome } = require('../../tests/e2e/webdriver');
const { FakeService } = require('../../tests/e2e/fake_service_client');
const { trustBundle } = require('../../tests/e2e/tls');
const { busEnv, waitFor, programPid, webProcessPids } = require('../../tests/e2e/support');

const RUNS = Math.max(1, Math.min(20, Number(process.argv[2]) || 3));
const ENTRIES = Math.max(200, Number(process.argv[3]) || 100000);
const TOKEN = 'tok-bench-answers';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status) || [])[1] || 0);
  return kib('VmHWM') / 1024;
}

// The five list answers with n entries each.
function answers(n) {
  const list = (make) => Array.from({ length: n }, (_, i) => make(i));
  const when = '2026-03-10T12:00:00Z';
  return {
    // About 120 bytes an event: 100,000 of them stay under the 16 MiB a
    // page of a list may hold (a larger answer is refused unread).
    '/notification_events': {
      events: list((i) => ({ event_id: `e${i}`, delivery_action: i % 2 ? 'push' : 'digest', severity: 'high',
        created_at: when, rationale: [`r${i}`] })),
      total_count: n,
    },
    '/get_activity_feed': { activities: list((i) => ({ user: `user ${i}`, action: 'edited', object_name: `Doc ${i}`, timestamp: when })) },
    // The invitations and Explore both read /load_groups.
    '/load_groups': { groups: list((i) => ({ group_id: `g${i}`, name: `Group ${i}`, visibility: 'internal', token: `inv-${i}` })), total_count: n },
    '/documents/D1/feedback': {
      feedback: list((i) => ({ feedback_id: i, chunk_id: `c${i}`, feedback: `Feedback ${i}`, chunk_content: `passage ${i}`, timestamp: when })),
    },
  };
}

async function main() {
  const fake = await FakeService.start();
  const trust = trustBundle(fake.caFile);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-bench-answers-'));
  try {
    const root = path.join(home, 'Velorin');
    fs.mkdirSync(root, { recursive: true });
    await fake.model({ tokens: [TOKEN], events: [] });
    const data = path.join(home, '.velorin-desktop');
    const settings = () => {
      fs.mkdirSync(data, { recursive: true });
      fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({
        base_url: `${fake.base}/`, auth_token: TOKEN, user_id: 'u1', use_keychain: false, skip_intro: true,
        root_path: root, root_paths: [root],
      }));
      // A user with a group: no set-up dialog opens by itself.
      fs.writeFileSync(path.join(data, 'state.json'), JSON.stringify({ files: {}, groups: { g0: path.join(root, 'T [g0]') }, tasks: {} }));
    };
    const bodies = { huge: answers(ENTRIES), page: answers(200) };
    const fresh = () => ({ worst: [], p99: [], median: [], lag: [], rtt: [], draw: [], web: [], program: [], samples: [] });
    const results = { huge: fresh(), page: fresh() };

    const once = async (side) => {
      settings();
      await fake.clear();
      for (const [p, body] of Object.entries(bodies[side])) await fake.answer(p, 200, JSON.stringify(body));
      const app = await launch({ home, caBundle: trust.bundleFile, env: busEnv() });
      try {
        const session = app.session;
        await session.waitForHost();
        await waitFor(() => session.execute("return document.getElementById('root').value !== '';"), 15000, 'settings');
        // Only the measured refreshes run: the page's own polls stop, and
        // what the boot asked for is answered first.
        await session.execute(`for (const h of [notifPoll, feedbackPoll, connPoll, ...PAGE_POLL_TIMERS]) if (h) clearInterval(h);
          notifPoll = null; feedbackPoll = null; connPoll = null;`);
        await new Promise((r) => setTimeout(r, 4000));
        const got = await session.executeAsync(`const done = arguments[0];
          const samples = [];
          let running = true;
          const tick = () => {
            const due = performance.now() + 10;
            setTimeout(() => {
              const fired = performance.now();
              invoke('get_state', {}).then(() => {
                const end = performance.now();
                samples.push([end - due, fired - due, end - fired, due]);
                if (running) tick();
              });
            }, 10);
          };
          tick();
          let t0 = 0;
          const marks = [];
          (async () => {
            // Half a second of samples before the panes start, not counted:
            // the command's first calls warm its path.
            await new Promise((r) => setTimeout(r, 500));
            samples.length = 0;
            t0 = performance.now();
            await refreshNotifications();
            marks.push(performance.now());
            await refreshActivity();
            marks.push(performance.now());
            await refreshInvites();
            marks.push(performance.now());
            await showFeedbackForDocId('D1');
            marks.push(performance.now());
            await loadSetupExploreGroups({ resetPage: true });
            marks.push(performance.now());
            // Two frames: what was drawn is laid out and painted.
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const draw = performance.now() - t0;
            await new Promise((r) => setTimeout(r, 300));
            running = false;
            const counts = ['#notifications-list .notif-card', '#activity-list .activity-row', '#invites-list .invite-row',
              '#feedback-list .feedback-card', '#setupExploreList .setup-group-card']
              .map((s) => document.querySelectorAll(s).length);
            done({ samples, draw, counts, marks, t0 });
          })();`);
        const worstOf = (k) => Math.max(...got.samples.map((x) => x[k]));
        if (process.env.BENCH_PHASES) {
          // The worst sample due in each phase: which pane held the window.
          const edges = [got.t0, ...got.marks];
          const phase = edges.slice(1).map((end, i) => Math.max(0, ...got.samples.filter((x) => x[3] >= edges[i] && x[3] < end).map((x) => x[0])));
          console.log(side, 'worst by phase (notifications, activity, invitations, feedback, Explore):', phase.map(Math.round).join(', '),
            'phase ends', got.marks.map((m) => Math.round(m - got.t0)).join(', '));
        }
        const sorted = got.samples.map((x) => x[0]).sort((a, b) => a - b);
        const r = results[side];
        r.worst.push(sorted[sorted.length - 1]);
        r.p99.push(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))]);
        r.lag.push(worstOf(1));
        r.rtt.push(worstOf(2));
        r.median.push(sorted[Math.floor(sorted.length / 2)]);
        r.draw.push(got.draw);
        r.samples.push(got.samples.length);
        r.counts = got.counts;
        r.web.push(Math.max(...webProcessPids(home).map(memoryOf)));
        r.program.push(memoryOf(programPid(home)));
      } finally {
        await app.close();
      }
    };
    await once('huge'); // warm-up round
    await once('page');
    for (const r of Object.values(results)) for (const k of Object.keys(r)) if (Array.isArray(r[k])) r[k] = [];
    for (let i = 0; i < RUNS; i++) {
      await once('huge');
      await once('page');
    }

    const h = results.huge;
    const p = results.page;
    const row = (label, a, b, unit) => {
      const ma = median(a);
      const mb = median(b);
      console.log(`${label.padEnd(44)} ${ma.toFixed(1).padStart(8)} ${unit}  ${mb.toFixed(1).padStart(8)} ${unit}  ${(ma / mb).toFixed(2)}`);
    };
    console.log(`runs ${RUNS}, medians; ${ENTRIES} entries per answer against 200`);
    console.log(`cards drawn (notifications, activity, invitations, feedback, Explore): ${h.counts.join(', ')} against ${p.counts.join(', ')}`);
    console.log(`${''.padEnd(44)} ${String(ENTRIES).padStart(11)}  ${'200'.padStart(11)}  ratio`);
    row('command round trip while drawing, worst', h.worst, p.worst, 'ms');
    row('command round trip while drawing, 99th %', h.p99, p.p99, 'ms');
    row('command round trip while drawing, median', h.median, p.median, 'ms');
    row('  of it the timer late (main thread busy)', h.lag, p.lag, 'ms');
    row('  of it the command itself, worst', h.rtt, p.rtt, 'ms');
    row('five panes refreshed and drawn', h.draw, p.draw, 'ms');
    row('samples taken', h.samples, p.samples, '  ');
    row('web process peak resident memory', h.web, p.web, 'MiB');
    row('program peak resident memory', h.program, p.program, 'MiB');
  } finally {
    await fake.stop();
    await removeHome(home);
    trust.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
