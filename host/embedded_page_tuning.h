#pragma once
// Web engine settings for a program that shows only its own embedded page:
// nothing is fetched from the network, no page is navigated back to, and
// the page draws nothing that needs a GPU.

#include <webkit2/webkit2.h>

namespace velorin::host {

// The context: no memory or disk cache of resources (every file of the page
// comes from the executable) and no back-forward cache.
void tune_context_for_embedded_page(WebKitWebContext* context);

// For the context's construction (free with
// webkit_memory_pressure_settings_free): the web process checks its own
// memory every 5 minutes instead of every 30 s. Each check reads the
// process's whole memory map (some 1,300 mappings: about 30 ms of kernel
// time here), which at rest was a fifth of what the process spent; the page
// grows only with what it shows, and the engine's watch of the system's
// memory, which tells the process when memory runs short, is unchanged.
WebKitMemoryPressureSettings* memory_pressure_settings_for_embedded_page();

// The view: drawn without GPU compositing. Under a software GL stack the
// accelerated path keeps a GL context and its tiles in both processes
// (measured here: about 125 MiB more in the web process, and a slower first
// frame) for a page that has no use for it. `keep_engine_default` leaves
// the engine's own choice, for end-to-end tests that take screenshots:
// WebDriver's screenshot waits for a frame, which the non-composited path
// draws only when something changes, so a screenshot of a quiet page never
// came.
void tune_view_for_embedded_page(WebKitSettings* settings, bool keep_engine_default);

}  // namespace velorin::host
