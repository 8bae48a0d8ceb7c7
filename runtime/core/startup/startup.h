#pragma once
// The start-up of a translated executable, and the runtime's own exit from then on.

#include "core/startup_record.h"

extern "C" [[noreturn]] void qor_x64_runtime_main(const QorSRWStartupRecord* record);

// Writes the exit event, closes the session and ends the process with code.
[[noreturn]] void qor_srw_telemetry_exit_process(unsigned code) noexcept;
