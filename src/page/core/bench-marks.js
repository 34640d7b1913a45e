// The benchmarks' marks in the page (bench/): console lines the host has
// written to its output for a benchmark to time. The bridge offers them only
// when the run's benchmark switch is on; otherwise every mark does nothing.
const marks = window.__VELORIN_HOST__ && window.__VELORIN_HOST__.bench;
const write = marks && typeof marks.mark === 'function' ? marks.mark : null;

// "[bench] <what>" once the frame after the next has begun: what was drawn
// before it is then on the display.
export function benchMarkAfterFrame(what) {
  if (write === null || typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => requestAnimationFrame(() => write(what)));
}
