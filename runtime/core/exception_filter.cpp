/*
 * Chooses which native top-level exception filter is installed for the guest and, when an
 * unhandled exception arrives, runs the guest's own filter on a 32-bit copy of the exception
 * records. The SetUnhandledExceptionFilter body installs the native filter and notes the guest
 * address in g_installed_guest_filter, which the top-level filter reads later. The accepted filter
 * has to be set before the guest passes it in, because other nonzero values are looked up as
 * handles. Whenever a native filter returns, the crash callback has been given its chance and the
 * search continues.
 */
#include "core/exception_filter.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/handle_table.h"
#include "core/low_memory.h"

namespace {

// Layout of the low-memory block: the pointer pair sits at 0x100, and 16 records of 80 bytes run
// from 0x200 to 0x700, well below the guest frame at 0xF000.
constexpr uint32_t kBlockSize = 0x10000;
constexpr uint32_t kPointersOffset = 0x100;
constexpr uint32_t kRecordsOffset = 0x200;
// A 32-bit exception record: five dwords of header and 15 parameters, 20 * 4 = 80 bytes.
constexpr uint32_t kRecordSize = 80;
constexpr uint32_t kFrameOffset = 0xF000;
constexpr uint32_t kMaxRecords = 16;
constexpr uint32_t kMaxParameters = 15;
constexpr DWORD kNonContinuable = 0xC00000BB;
constexpr DWORD kNoMemory = 0xC0000017;

std::atomic<uint32_t> g_accepted_filter{0};
std::atomic<uint32_t> g_filter_teb{0};
std::atomic<QorSRWCrashCallback> g_crash_callback{nullptr};
// Nonzero only while the body has the top-level filter installed; 0 makes that filter report
// without running the guest.
std::atomic<uint32_t> g_installed_guest_filter{0};

std::mutex& set_filter_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Set while this thread runs the guest filter: the bridge's own exception for a broken filter
// comes back through the top-level filter, which must then not run the guest again.
thread_local bool t_in_guest_filter = false;

[[noreturn]] void raise_fatal(DWORD code) {
    RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ExitProcess(code);
}

void call_crash_callback(EXCEPTION_POINTERS* pointers) {
    if (QorSRWCrashCallback callback = g_crash_callback.load()) callback(pointers);
}

LONG report_and_continue(EXCEPTION_POINTERS* pointers, DWORD error) {
    // Set before the callback runs, so that the callback can read it; 0 leaves the thread's last
    // error alone.
    if (error != 0) SetLastError(error);
    call_crash_callback(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A native value as the guest sees it: itself below 4 GiB, else a kind-8 handle (0 on failure).
uint32_t guest_value(uint64_t value, bool* ok) {
    if (value <= 0xFFFFFFFFull) return static_cast<uint32_t>(value);
    uint32_t handle = 0;
    try {
        handle = qor_srw_handle_register(qor_srw_handle_table(), value, kQorHandleWideValue);
    } catch (const std::bad_alloc&) {
        handle = 0;
    }
    *ok = handle != 0;
    return handle;
}

// Copies the native record chain into guest records; 0 on success, else the Win32 error.
DWORD build_guest_records(const EXCEPTION_RECORD* record, unsigned char* block, uint32_t base) {
    uint32_t index = 0;
    for (const EXCEPTION_RECORD* r = record; r != nullptr; r = r->ExceptionRecord, ++index) {
        // The limit also ends a chain that loops back on itself.
        if (index >= kMaxRecords) return ERROR_NOT_SUPPORTED;
        if (r->NumberParameters > kMaxParameters) return ERROR_INVALID_DATA;
        uint32_t* out = reinterpret_cast<uint32_t*>(block + kRecordsOffset + kRecordSize * index);
        bool ok = true;
        out[0] = r->ExceptionCode;
        out[1] = r->ExceptionFlags;
        // Links are guest addresses inside the block: record 0 points to base + 0x250, and the
        // last record holds 0.
        out[2] =
            r->ExceptionRecord != nullptr ? base + kRecordsOffset + kRecordSize * (index + 1) : 0;
        out[3] = guest_value(reinterpret_cast<uint64_t>(r->ExceptionAddress), &ok);
        out[4] = r->NumberParameters;
        // Stops at the first failure, since a later successful registration would set ok back to
        // true.
        for (DWORD p = 0; p < r->NumberParameters && ok; ++p) {
            out[5 + p] = guest_value(r->ExceptionInformation[p], &ok);
        }
        if (!ok) return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

}  // namespace

void qor_srw_guest_set_top_filter(uint64_t guest_filter, uint32_t guest_teb) noexcept {
    if (guest_filter == 0 || guest_filter > 0xFFFFFFFFull) raise_fatal(kNonContinuable);
    g_accepted_filter.exchange(static_cast<uint32_t>(guest_filter));
    g_filter_teb.exchange(guest_teb);
}

void qor_srw_guest_set_crash_callback(QorSRWCrashCallback callback) noexcept {
    g_crash_callback.exchange(callback);
}

LONG WINAPI qor_srw_guest_default_filter(EXCEPTION_POINTERS* pointers) {
    call_crash_callback(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI qor_srw_guest_top_level_filter(EXCEPTION_POINTERS* pointers) {
    const uint32_t guest_filter = g_installed_guest_filter.load();
    if (guest_filter == 0 || pointers == nullptr || pointers->ExceptionRecord == nullptr ||
        t_in_guest_filter) {
        return report_and_continue(pointers, 0);
    }
    void* memory = qor_srw_lowmem_alloc(kBlockSize, PAGE_READWRITE, false, 0);
    if (memory == nullptr) return report_and_continue(pointers, ERROR_NOT_ENOUGH_MEMORY);
    auto* block = static_cast<unsigned char*>(memory);
    // The guest takes 32-bit addresses, so the block has to lie below 4 GiB for this cast to keep
    // its address.
    const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));

    if (DWORD error = build_guest_records(pointers->ExceptionRecord, block, base)) {
        qor_srw_lowmem_free(memory);
        return report_and_continue(pointers, error);
    }
    uint32_t* guest_pointers = reinterpret_cast<uint32_t*>(block + kPointersOffset);
    guest_pointers[0] = base + kRecordsOffset;
    guest_pointers[1] = 0;  // no guest context

    const uint32_t argument = base + kPointersOffset;
    QorSRWGuestCall call;
    call.code = guest_filter;
    call.frame = base + kFrameOffset;
    call.fs_base = g_filter_teb.load();
    call.args = &argument;
    call.arg_count = 1;
    call.canary = false;
    t_in_guest_filter = true;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    t_in_guest_filter = false;
    // Freed before the result is checked, because raise_fatal does not return.
    qor_srw_lowmem_free(memory);
    // Continuing the search is the only answer accepted; a guest filter that returns
    // EXCEPTION_EXECUTE_HANDLER (1) is treated as broken too.
    if (result.status != QorSRWGuestCallStatus::ok ||
        result.regs.eax != EXCEPTION_CONTINUE_SEARCH) {
        // The broken filter's own exception reaches this filter again; the crash report then
        // runs once, without the guest.
        t_in_guest_filter = true;
        raise_fatal(kNonContinuable);
    }
    return report_and_continue(pointers, 0);
}

extern "C" uint32_t qor_srw_body_SetUnhandledExceptionFilter(uint32_t filter) noexcept {
    // Keeps the native swap and the update of g_installed_guest_filter together, so concurrent
    // callers each get a matching previous filter.
    std::lock_guard<std::mutex> lock(set_filter_mutex());
    // Read before the store below overwrites it; it is the value returned when the guest's filter
    // was the previous one.
    const uint32_t remembered = g_installed_guest_filter.load();
    const uint32_t accepted = g_accepted_filter.load();

    LPTOP_LEVEL_EXCEPTION_FILTER chosen = nullptr;
    if (filter == 0) {
        chosen = g_crash_callback.load() != nullptr ? &qor_srw_guest_default_filter : nullptr;
    } else if (filter == accepted) {
        chosen = &qor_srw_guest_top_level_filter;
    } else {
        // Any other value must be a handle that an earlier call returned for a native filter.
        uint64_t native = 0;
        if (!qor_srw_handle_lookup(qor_srw_handle_table(), filter, kQorHandleExceptionFilter,
                                   &native)) {
            raise_fatal(kNonContinuable);
        }
        chosen = reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(native);
    }
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(chosen);
    g_installed_guest_filter.store(chosen == &qor_srw_guest_top_level_filter ? filter : 0);

    // The default filter stands for no guest filter, so the guest sees 0 for it.
    if (previous == nullptr || previous == &qor_srw_guest_default_filter) return 0;
    if (previous == &qor_srw_guest_top_level_filter) return remembered;
    uint32_t handle = 0;
    try {
        handle =
            qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(previous),
                                    kQorHandleExceptionFilter);
    } catch (const std::bad_alloc&) {
        handle = 0;
    }
    // Returning 0 would tell the guest that no filter had been installed before.
    if (handle == 0) raise_fatal(kNoMemory);
    return handle;
}
