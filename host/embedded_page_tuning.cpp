/*
 * Sets WebKitGTK options at three separate stages: memory pressure settings before the context is
 * constructed, the cache model on an existing context, and the drawing policy on a view's
 * settings.
 */
#include "host/embedded_page_tuning.h"

namespace velorin::host {

void tune_context_for_embedded_page(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitMemoryPressureSettings* memory_pressure_settings_for_embedded_page() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, 300);
  return settings;
}

void tune_view_for_embedded_page(WebKitSettings* settings, bool keep_engine_default) {
  if (keep_engine_default) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace velorin::host
