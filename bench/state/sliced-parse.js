'use strict';
// The bridge's way with a state's text, written plainly, for the state
// benchmark's references: in our page (page-reads.js) and in a bare
// WebKitGTK window (bare.js). The files' member is cut every 256 KiB between
// records, each piece parsed by JSON.parse and its records frozen, the
// thread given back every 12 ms (in a task of its own, by a message), and a
// piece that takes the joined object past a power of two of members from
// 65,536 on joined in a slice of its own. With `join` false the pieces are
// kept apart: no object ever holds more than a piece's members. Resolves to
// the longest gap between the ticks of a 4 ms timer meanwhile (`block`),
// the time from the first parse to the last join (`ms`) and the value.
// The records are flat, as make_agent_state.py writes them.
const benchSlicedParse = (() => {
  const CUT_EVERY = 256 * 1024;
  const TICK_MS = 4;
  const turns = [];
  const turnChannel = new MessageChannel();
  turnChannel.port1.onmessage = () => {
    const next = turns.shift();
    if (next !== undefined) next();
  };
  const giveBack = () => new Promise((resolve) => {
    turns.push(resolve);
    turnChannel.port2.postMessage(0);
  });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  return async (text, join) => {
    const open = text.indexOf('"files":{');
    // The records are flat: the first "}}" ends the member.
    const end = open < 0 ? -1 : text.indexOf('}}', open) + 1;
    if (end <= 0) return { block: NaN, ms: NaN, value: null };
    const cuts = [open + 8];
    for (let at = open + 8 + CUT_EVERY; ;) {
      const c = text.indexOf('},"', at);
      if (c < 0 || c >= end) break;
      cuts.push(c + 1);
      at = c + 1 + CUT_EVERY;
    }
    cuts.push(end);
    let longest = 0;
    let ticking = true;
    let lastTick = performance.now();
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - lastTick);
      lastTick = now;
      if (ticking) setTimeout(tick, TICK_MS);
    };
    await pause(5 * TICK_MS);
    setTimeout(tick, TICK_MS);
    await pause(5 * TICK_MS);
    longest = 0;
    const began = performance.now();
    let started = began;
    const pace = async (fresh = false) => {
      if (performance.now() - started < (fresh ? 1 : 12)) return;
      await giveBack();
      started = performance.now();
    };
    const value = JSON.parse(text.slice(0, open + 8) + '{}' + text.slice(end + 1));
    let made = null;
    let count = 0;
    const apart = [];
    for (let i = 0; i + 1 < cuts.length; i += 1) {
      await pace();
      const piece = JSON.parse('{' + text.slice(cuts[i] + 1, cuts[i + 1]) + '}');
      const names = Object.keys(piece);
      for (let n = 0; n < names.length; n += 1) Object.freeze(piece[names[n]]);
      if (!join) {
        apart.push(piece);
        continue;
      }
      const more = names.length;
      if (made !== null && count + more >= 65536 && Math.clz32(count + more) < Math.clz32(count)) await pace(true);
      made = made === null ? piece : Object.assign(made, piece);
      count += more;
    }
    const ms = performance.now() - began;
    await pause(5 * TICK_MS);
    ticking = false;
    const gap = Math.max(longest, performance.now() - lastTick);
    value.files = join ? made : apart;
    return { block: gap, ms, value };
  };
})();
