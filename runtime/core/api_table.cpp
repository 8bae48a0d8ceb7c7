#include "api_table.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "startup.h"
#include "telemetry.h"

// Thunks generated from the export list.
extern "C" {
#define QOR_EXPORT_WIN(api, args, body, table) void qor_srw_win_##api();
#define QOR_EXPORT_TABLE_ONLY(api, args, body) void qor_srw_win_##api();
#include "export_list.h"
}

namespace {

uint64_t thunk_address(void (*thunk)()) { return reinterpret_cast<uint64_t>(thunk); }

#define QOR_API_ENTRY_0(api, args)
#define QOR_API_ENTRY_1(api, args) {#api, thunk_address(&qor_srw_win_##api), args},
#define QOR_EXPORT_WIN(api, args, body, table) QOR_API_ENTRY_##table(api, args)
#define QOR_EXPORT_TABLE_ONLY(api, args, body) QOR_API_ENTRY_1(api, args)
const QorSRWApiEntry kApiTable[] = {
#include "export_list.h"
};

// The index token is four decimal digits, so 1 followed by it is a plain decimal number; the
// traps must stand in index order without gaps.
constexpr int kMissingCounterBase = __COUNTER__ + 1;
#define QOR_EXPORT_MISSING(index, name)                                        \
    static_assert(1##index - 10000 == __COUNTER__ - kMissingCounterBase, \
                  "missing traps out of order");
#include "export_list.h"

std::atomic<QorSRWTrapCallback> g_trap_callback{nullptr};
SRWLOCK g_missing_trap_lock = SRWLOCK_INIT;

}  // namespace

const size_t kQorSRWApiTableSize = sizeof kApiTable / sizeof kApiTable[0];

const char* const qor_srw_missing_symbol_table[] = {
#define QOR_EXPORT_MISSING(index, name) name,
#include "export_list.h"
};
const size_t kQorSRWMissingSymbolCount =
    sizeof qor_srw_missing_symbol_table / sizeof qor_srw_missing_symbol_table[0];

const QorSRWApiEntry& qor_srw_api_table_entry(uint32_t index) noexcept { return kApiTable[index]; }

void qor_srw_com_set_trap_callback(QorSRWTrapCallback callback) noexcept {
    g_trap_callback.exchange(callback);
}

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

void qor_srw_com_fatal_trap(const char* what, uint32_t guest_return, uint32_t guest_esp) noexcept {
    if (QorSRWTrapCallback callback = g_trap_callback.load()) {
        callback(what, guest_return, guest_esp);
    }
    RaiseException(0xC00000BB, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ExitProcess(kQorExitTrapWithoutCallback);
}

// The current-process pseudo handle, which the guest keeps as it is.
extern "C" uint32_t qor_srw_body_GetCurrentProcess() noexcept { return 0xFFFFFFFF; }
