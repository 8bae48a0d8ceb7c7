#include "core/missing_traps.h"

#include <windows.h>

#include <cstdio>

#include "core/exit_codes.h"
#include "core/telemetry.h"

namespace {

// The index token is four decimal digits, so 1 followed by it is a plain decimal number; the
// traps must stand in index order without gaps.
constexpr int kMissingCounterBase = __COUNTER__ + 1;
#define QOR_EXPORT_MISSING(index, name)                                  \
    static_assert(1##index - 10000 == __COUNTER__ - kMissingCounterBase, \
                  "missing traps out of order");
#include "core/export_list.h"

SRWLOCK g_missing_trap_lock = SRWLOCK_INIT;

}  // namespace

const char* const qor_srw_missing_symbol_table[] = {
#define QOR_EXPORT_MISSING(index, name) name,
#include "core/export_list.h"
};
const size_t kQorSRWMissingSymbolCount =
    sizeof qor_srw_missing_symbol_table / sizeof qor_srw_missing_symbol_table[0];

extern "C" void qor_srw_native_diagnostic_trap(uint32_t index, uint32_t guest_return,
                                               uint32_t guest_esp) noexcept {
    // Never released: a second thread waits here until the first has ended the process.
    AcquireSRWLockExclusive(&g_missing_trap_lock);
    const char* name = index < kQorSRWMissingSymbolCount ? qor_srw_missing_symbol_table[index]
                                                         : "invalid-diagnostic-index";
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"symbol\":\"%s\",\"guest_return\":\"0x%08x\",\"guest_stack\":\"0x%08x\"}",
                  name, guest_return, guest_esp);
    qor_srw_telemetry_emit("crash", "unimplemented-runtime-symbol", kQorExitUnimplemented, detail);
    ExitProcess(kQorExitUnimplemented);
}
