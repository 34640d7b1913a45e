// Injected into our page by the host for bench/state/readers.js (with
// VELORIN_BENCH_STATE=1, VELORIN_AUTOMATION=1 and VELORIN_BENCH_PAGE_SCRIPT
// naming this file). Each reader of the state's file records, run on the
// value the page's own bridge gives for get_state: the walk the page made
// before (`before`), the page's reader as it is now through the names the
// automation surface puts on window (`now`), and the walk of `before` over a
// frozen JSON.parse of the same value's text in the same view (`plain`).
// Each is timed by the page thread's longest block (the longest gap between
// the ticks of a 4 ms timer around it) and by its whole time.
(() => {
  'use strict';
  if (window.top !== window || !window.__VELORIN_HOST__) return;
  const invoke = window.__VELORIN_HOST__.core.invoke;
  const clock = () => performance.now();
  const TICK_MS = 4;
  let lastTick = clock();
  let longestGap = 0;
  const tick = () => {
    const now = clock();
    longestGap = Math.max(longestGap, now - lastTick);
    lastTick = now;
    setTimeout(tick, TICK_MS);
  };
  setTimeout(tick, TICK_MS);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The longest block and the whole time of `work` (sync or async).
  async function timed(work) {
    await pause(60);
    longestGap = 0;
    lastTick = clock();
    const start = clock();
    const answer = await work();
    const ms = clock() - start;
    await pause(5 * TICK_MS);
    return { block: longestGap, ms, answer };
  }

  // The walks the page made before its index, as they stood.
  const idOf = (entry) => {
    if (!entry || typeof entry !== 'object') return '';
    const id = entry.document_id !== undefined && entry.document_id !== null ? entry.document_id : entry.documentId;
    return id === undefined || id === null ? '' : String(id);
  };
  const before = {
    feedbackRound(files) {
      const ids = [];
      for (const entry of Object.values(files)) {
        const docId = idOf(entry);
        if (docId) ids.push(docId);
      }
      return ids.length;
    },
    taskNames(files, taskIds) {
      return taskIds.map((docId) => {
        for (const [key, entry] of Object.entries(files)) {
          if (entry && typeof entry === 'object' && idOf(entry) === docId) return key;
        }
        return '';
      }).join('|');
    },
    setupPaths(files, taskIds) {
      const pathOfDoc = new Map();
      for (const [path, record] of Object.entries(files)) {
        if (!record || typeof record !== 'object') continue;
        const id = idOf(record).trim();
        if (id) pathOfDoc.set(id, path);
      }
      return taskIds.map((id) => pathOfDoc.get(id)).join('|');
    },
    count: (files) => Object.keys(files).length,
  };

  const deepFreeze = (value) => {
    if (value !== null && typeof value === 'object') {
      for (const item of Object.values(value)) deepFreeze(item);
      Object.freeze(value);
    }
    return value;
  };

  // The tasks the progress list and the set-up count name from the records:
  // TASKS of them without a path, spread over the records.
  const TASKS = 10;
  function taskIdsOf(files, count) {
    const ids = [];
    for (let i = 0; i < TASKS; i += 1) ids.push('doc-' + Math.floor(((i + 0.5) * count) / TASKS));
    return ids;
  }

  // One value of the state: every reader before, now and plain. With
  // `atOnce` the readers that cannot wait are timed on the value instead
  // (the notifications' first look-up and the set-up dialog's count, on
  // records not indexed yet).
  async function round(atOnce) {
    const value = await invoke('get_state', {});
    const files = value.files;
    const w = window;
    const out = {};
    if (atOnce) {
      const count = await timed(() => w.filesCount(files));
      const lookUp = await timed(() => w.filesIndexNow('firstPaths', files, true).firstPathOfId.get('doc-0'));
      return { records: count.answer, count: { now: count.block }, lookUp: { now: lookUp.block, ms: lookUp.ms } };
    }
    const plain = deepFreeze(JSON.parse(JSON.stringify(value)));
    const count = before.count(files);
    const taskIds = taskIdsOf(files, count);
    const tasks = {};
    for (const id of taskIds) tasks[id] = { status: 'processing', last_update: 1 };
    const each = async (name, old, now) => {
      const b = await timed(() => old(files));
      const p = await timed(() => old(plain.files));
      const n = await timed(now);
      out[name] = { before: b.block, plain: p.block, now: n.block, nowMs: n.ms, same: b.answer === n.answer && p.answer === b.answer };
    };
    await each('count', before.count, () => w.filesCount(files));
    await each('feedbackRound', before.feedbackRound, async () => (await w.filesIndexed('ids', files)).ids.length);
    await each('taskNames', (f) => before.taskNames(f, taskIds), async () => {
      await w.filesIndexed('firstPaths', files);
      return taskIds.map((id) => w.filesIndexNow('firstPaths', files).firstPathOfId.get(id) || '').join('|');
    });
    // Each task's path its own root: the count finds the same paths when
    // every root counts one task.
    const setupAnswer = before.setupPaths(plain.files, taskIds);
    const roots = setupAnswer.split('|');
    await each('setupPaths', (f) => before.setupPaths(f, taskIds), async () => {
      await w.filesIndexed('lastPaths', files);
      const rows = w.summarizeSetupSyncRoots({ files, tasks }, roots);
      return rows.every((row) => row.total === 1) ? setupAnswer : 'differs';
    });
    return { records: count, readers: out };
  }

  Object.defineProperty(window, '__VELORIN_BENCH_READERS__', { value: round });
})();
