#pragma once
// Whether a process the tests started still runs, on both systems.

namespace velorin::testing {

// Still known to the system: running, or ended and not yet let go by its
// parent (a zombie; on Windows, a process whose handle is still open).
bool process_exists(long pid);
// Running no more (a zombie has ended).
bool process_ended(long pid);
// A child reaped and let go is gone: at once on Linux, where the wait frees
// it; Wine frees an ended process up to half a second after its last handle
// closes, so this waits that long there.
bool process_freed(long pid);
// Ends the process at once (SIGKILL, TerminateProcess); true when it was
// there to end.
bool end_process(long pid);

}  // namespace velorin::testing
