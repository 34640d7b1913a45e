// Poll calls are not serialised: each tick starts its own, so one call the
// service never answers holds back no later tick (the feedback poll, whose
// passes ask many documents, skips a tick while its pass runs instead). An answer draws only when
// no call started after it has drawn already, so an overtaken answer never
// draws over a newer one.
export function answerOrder() {
  let started = 0;
  let drawn = 0;
  return {
    start() {
      started += 1;
      return started;
    },
    mayDraw(ticket) {
      if (ticket < drawn) return false;
      drawn = ticket;
      return true;
    },
    // Every call still out becomes stale (a data reset).
    forget() {
      started += 1;
      drawn = started;
    },
  };
}
