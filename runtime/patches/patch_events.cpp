/*
 * Passes each event to the installed sink, or to the telemetry while none is set, and returns the
 * receiver's result.
 */
#include "patches/patch_events.h"

#include <atomic>

#include "core/telemetry.h"

namespace {
std::atomic<QorSRWPatchEventSink> g_sink{nullptr};
}

bool qor_srw_patch_emit(const char* category, const char* event, uint32_t code,
                        const char* detail) noexcept {
    // Loaded once, so the test and the call use the same pointer.
    QorSRWPatchEventSink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) return sink(category, event, code, detail);
    return qor_srw_telemetry_emit(category, event, code, detail);
}

void qor_srw_patch_set_event_sink(QorSRWPatchEventSink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}
