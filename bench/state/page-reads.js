// Injected into our page by the host for bench/state/phases.js (with
// VELORIN_BENCH_STATE=1 and VELORIN_BENCH_PAGE_SCRIPT naming this file).
// One round calls get_state through the page's own bridge, as the page
// does, then once more (a repeated read of the unchanged file), then times
// the engine's own parse of the value's JSON text in the same view, right
// after: new Response(text).json(); last, one more repeated read once the
// page is quiet again, as the page's polls make them. In a normal run it polls by itself
// every 100 ms (POLL_MS) and writes each round that brought a new value to the
// console ("[bench] read {...}"); under automation the benchmark calls
// window.__VELORIN_BENCH_READ__ through WebDriver instead.
(() => {
  'use strict';
  if (window.top !== window || !window.__VELORIN_HOST__) return;
  const invoke = window.__VELORIN_HOST__.core.invoke;
  const clock = () => performance.timeOrigin + performance.now();
  let last = null;
  // The driver's own poll, in a normal run: phases.js writes a copy that
  // polls by itself (the page script needs VELORIN_AUTOMATION=1, which
  // sets navigator.webdriver whether or not a driver connects), every
  // POLL_MS (--poll writes another).
  const POLLS_BY_ITSELF = false;
  const POLL_MS = 100;

  // The page's thread blocked: the longest gap between the ticks of a 4 ms
  // timer since the last reading of it. A change's arrival, its parse and
  // whatever the page does with the value fall between two readings.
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
  const takeLongestGap = () => {
    const now = clock();
    const gap = Math.max(longestGap, now - lastTick);
    longestGap = 0;
    lastTick = now;
    return gap;
  };
  const ticks = () => new Promise((resolve) => setTimeout(resolve, 5 * TICK_MS));

  // The same text the bridge's way by a plain loop of this page's own
  // (benchSlicedParse, sliced-parse.js, put before this script by phases.js).
  async function slicedBlock(text, join) {
    const made = await benchSlicedParse(text, join);
    return { block: made.block, ms: made.ms };
  }


  async function round() {
    const called = clock();
    const value = await invoke('get_state', {});
    const done = clock();
    if (value === last) return { first: false, called, done };
    // Since the round before: the change's arrival and the read.
    await ticks();
    const block = takeLongestGap();
    last = value;
    const again = clock();
    const repeat = await invoke('get_state', {});
    const repeated = clock();
    const text = JSON.stringify(value);
    // What the first read left for the collector is not the reference's.
    await new Promise((resolve) => setTimeout(resolve, 50));
    takeLongestGap();
    const start = clock();
    await new Response(text).json();
    const reference = clock() - start;
    // The engine's parse of the same text in one call, as a plain page
    // makes it, timed by the same ticks.
    await ticks();
    takeLongestGap();
    JSON.parse(text);
    await ticks();
    const referenceBlock = takeLongestGap();
    await new Promise((resolve) => setTimeout(resolve, 50));
    const slicedJoined = await slicedBlock(text, true);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const slicedApart = await slicedBlock(text, false);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const later = clock();
    const quiet = await invoke('get_state', {});
    const laterDone = clock();
    return {
      first: true, called, done, repeat: repeated - again, later: laterDone - later, block, referenceBlock,
      slicedJoined: slicedJoined.block, slicedJoinedMs: slicedJoined.ms, slicedApart: slicedApart.block,
      repeatKept: repeat === value && quiet === value, reference, length: text.length, frozen: Object.isFrozen(value),
    };
  }

  Object.defineProperty(window, '__VELORIN_BENCH_READ__', { value: round });
  if (!POLLS_BY_ITSELF) return;
  (async () => {
    // The page's own first reads at start go first.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    for (;;) {
      try {
        const result = await round();
        if (result.first) console.info('[bench] read ' + JSON.stringify(result));
      } catch (e) {
        console.info('[bench] read ' + JSON.stringify({ error: String(e) }));
      }
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  })();
})();
