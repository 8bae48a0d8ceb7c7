#pragma once
// Where the game patches send their telemetry events: the runtime's telemetry, or a recorder
// that a test puts in its place.

#include <cstdint>

using QorSRWPatchEventSink = bool (*)(const char* category, const char* event, uint32_t code,
                                      const char* detail) noexcept;

bool qor_srw_patch_emit(const char* category, const char* event, uint32_t code,
                        const char* detail) noexcept;
// nullptr restores the telemetry.
void qor_srw_patch_set_event_sink(QorSRWPatchEventSink sink) noexcept;
