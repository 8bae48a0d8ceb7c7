#pragma once
// Turns the first occurrences of the engine's debug prints into telemetry events.

#include <cstdint>

// Body of the replacement trampoline written over the engine's empty print function.
extern "C" void qor_srw_engine_log_hook(uint32_t caller, uint32_t format, uint32_t arg1,
                                        uint32_t arg2) noexcept;
