// CreateThread with a guest stack below 4 GiB and a guest thread block, the guest's thread
// handle calls, ExitThread, Sleep and RaiseException.
#include "win32/kernel/thread_bridge.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"
#include "core/low_memory.h"
#include "win32/guest_threads.h"
#include "win32/kernel/kernel_handles.h"

namespace {

// Runs guest threads on native ones. The CreateThread body gathers a guest stack, a thread block
// and the start values into one heap record, registers a guest handle for the native thread and
// only then lets it run. The entry function publishes the thread block, invokes the guest code on
// the guest stack and frees the record, while a thread-local pointer lets the ExitThread body free
// it when the guest leaves early. Calls on thread handles translate the guest handle, make the
// native call and release the translation. RaiseException forwards only the thread-naming
// exception and ends in a non-continuable one for the rest.
constexpr uint32_t kAllowedFlags = CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION;
constexpr uint64_t kMinimumStack = 0x100000;
constexpr uint64_t kStackRounding = 0x10000;
// The first guest frame starts this far below the stack's end: a 0x100000-byte stack at 0x10000000
// gives frame 0x100FFF00.
constexpr uint32_t kEntryFrameOffset = 0x100;
constexpr DWORD kThreadNameException = 0x406D1388;
constexpr DWORD kNotSupported = 0xC00000BB;

// The creating function owns and frees this on every failure path; once the thread is resumed, the
// thread does. The stack here is the guest's own, separate from the native stack the system gives
// the thread.
struct QorSRWGuestThreadStart {
    uint32_t start = 0;
    uint32_t parameter = 0;
    void* stack = nullptr;
    uint64_t stack_size = 0;
    QorSRWGuestTebHolder teb;
};

// Set while the guest code of this thread runs, so that the ExitThread body can find the record.
// Null on threads that the entry function below did not start.
thread_local QorSRWGuestThreadStart* t_start_record = nullptr;

// Accepts a record at any stage of building, since the stack and the thread block are released
// only when present. The last error is kept, so a caller's failure code survives the cleanup.
void free_start_record(QorSRWGuestThreadStart* record) noexcept {
    if (record == nullptr) return;
    QorSRWLastErrorKeeper keep;
    qor_srw_lowmem_free_if_set(&record->teb);
    if (record->stack != nullptr) qor_srw_lowmem_free(record->stack);
    delete record;
}

DWORD WINAPI qor_srw_guest_thread_entry(void* parameter) {
    auto* record = static_cast<QorSRWGuestThreadStart*>(parameter);
    t_start_record = record;
    const uint32_t teb = qor_srw_teb_guest_address(&record->teb);
    qor_srw_guest_set_thread_teb(teb);
    // The ids are filled in here because GetCurrentThreadId names the running thread; the creator
    // runs on another one.
    record->teb.block->process_id = GetCurrentProcessId();
    record->teb.block->thread_id = GetCurrentThreadId();

    const auto top = reinterpret_cast<uintptr_t>(record->stack) + record->stack_size;
    QorSRWGuestCall call;
    call.code = record->start;
    call.frame = static_cast<uint32_t>(top - kEntryFrameOffset);
    call.fs_base = teb;
    // The argument is read in place from the record, so the record must outlive the invoke.
    call.args = &record->parameter;
    call.arg_count = 1;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    // The guest's return value in eax becomes the exit code; an invoke that did not finish
    // normally reports STATUS_INVALID_PARAMETER instead.
    const DWORD exit_code = result.status == QorSRWGuestCallStatus::ok
                                ? result.regs.eax
                                : static_cast<DWORD>(STATUS_INVALID_PARAMETER);
    // Both thread-wide references are cleared before the memory goes, so nothing on this thread
    // still points at the freed record or block.
    t_start_record = nullptr;
    qor_srw_guest_set_thread_teb(0);
    free_start_record(record);
    return exit_code;
}

// When the guest handle has no native counterpart, `failure` is returned and `call` is not made.
// Its type is taken from the result of `call`, so both returns deduce the same type. The
// translated handle must be released after the call, which is why the result is held first.
template <typename Call>
auto on_thread(uint32_t guest, Call call, decltype(call(HANDLE{})) failure) noexcept {
    HANDLE native = qor_srw_win_thread_handle_to_native(guest);
    if (native == nullptr) return failure;
    const auto result = call(native);
    qor_srw_win_release_translated_handle(native);
    return result;
}

// Vectored handlers see exceptions from the whole process, so both the flag and the code must
// match. Continuing execution makes RaiseException return to its caller; other exceptions go on to
// the next handler.
LONG CALLBACK thread_name_handler(EXCEPTION_POINTERS* pointers) {
    if (qor_srw_win_in_thread_name_raise() && pointers->ExceptionRecord != nullptr &&
        pointers->ExceptionRecord->ExceptionCode == kThreadNameException) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Whether [address, address + length) is committed and readable. Wine's ReadProcessMemory on
// the own process faults on an unreadable page instead of failing, so it is asked first.
bool readable(uint64_t address, size_t length) noexcept {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const uint64_t end = address + length;
    while (address < end) {
        MEMORY_BASIC_INFORMATION m;
        if (VirtualQuery(reinterpret_cast<const void*>(address), &m, sizeof m) == 0 ||
            m.State != MEM_COMMIT || (m.Protect & kReadable) == 0 ||
            (m.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        address = reinterpret_cast<uint64_t>(m.BaseAddress) + m.RegionSize;
    }
    return true;
}

bool read_own(uint64_t address, void* out, size_t length) noexcept {
    if (!readable(address, length)) return false;
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out,
                             length, &got) &&
           got == length;
}

// The name must end with a NUL within 64 KiB, every byte up to it readable.
bool name_readable(uint32_t name) noexcept {
    constexpr uint64_t kLimit = 0x10000;
    constexpr uint64_t kPage = 0x1000;
    uint64_t at = name;
    const uint64_t end = static_cast<uint64_t>(name) + kLimit;
    char chunk[kPage];
    while (at < end) {
        // Reads stop at page boundaries, so a NUL just before an unreadable page is still found. A
        // name at 0x12FF0 is read as 0x10 bytes first, then from 0x13000 page by page.
        const uint64_t n = std::min(end, (at / kPage + 1) * kPage) - at;
        if (!read_own(at, chunk, n)) return false;
        if (std::memchr(chunk, 0, n) != nullptr) return true;
        at += n;
    }
    return false;
}

}  // namespace

// A request of 0 gives 0x100000, and 0x123456 gives 0x130000. 0xFFFFFFFF gives 0x100000000, which
// the CreateThread body cannot place below 4 GiB.
uint64_t qor_srw_win_guest_stack_size(uint32_t requested) noexcept {
    const uint64_t size = std::max<uint64_t>(requested, kMinimumStack);
    return (size + kStackRounding - 1) & ~(kStackRounding - 1);
}

// Without the reservation flag the size is only the initial commit, so it passes unchanged.
uint32_t qor_srw_win_native_stack_size(uint32_t requested, uint32_t flags) noexcept {
    if ((flags & STACK_SIZE_PARAM_IS_A_RESERVATION) != 0 && requested < kMinimumStack) {
        return static_cast<uint32_t>(kMinimumStack);
    }
    return requested;
}

void qor_srw_win_raise_not_supported() noexcept {
    RaiseException(kNotSupported, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Covers a RaiseException that does return, which [[noreturn]] does not permit this function
    // to do.
    ExitProcess(kNotSupported);
}

extern "C" {

uint32_t qor_srw_body_CreateThread(uint32_t attributes, uint32_t stack_size, uint32_t start,
                                   uint32_t parameter, uint32_t flags,
                                   uint32_t thread_id) noexcept {
    if (start == 0 || (flags & ~kAllowedFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QorSRWGuestSecurityAttributes sa;
    if (!qor_srw_win_convert_security_attributes(&sa, attributes)) return 0;

    auto* record = new (std::nothrow) QorSRWGuestThreadStart;
    if (record == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    record->start = start;
    record->parameter = parameter;
    record->stack_size = qor_srw_win_guest_stack_size(stack_size);
    record->stack = qor_srw_lowmem_alloc(record->stack_size, PAGE_READWRITE, false, 0);
    if (record->stack == nullptr) {
        if (GetLastError() == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        free_start_record(record);
        return 0;
    }
    const uint64_t stack_base = reinterpret_cast<uintptr_t>(record->stack);
    if (stack_base + record->stack_size > 0xFFFFFFFFull) {
        free_start_record(record);
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    qor_srw_guest_teb_from_template(&record->teb, static_cast<uint32_t>(stack_base),
                                    static_cast<uint32_t>(stack_base + record->stack_size));
    if (record->teb.block == nullptr) {
        free_start_record(record);
        return 0;
    }

    std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
    DWORD native_id = 0;
    HANDLE thread =
        CreateThread(sa.native, qor_srw_win_native_stack_size(stack_size, flags),
                     &qor_srw_guest_thread_entry, record, flags | CREATE_SUSPENDED, &native_id);
    if (thread == nullptr) {
        free_start_record(record);
        return 0;
    }
    const DWORD create_error = GetLastError();
    uint32_t guest = 0;
    try {
        guest = qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(thread),
                                        kQorHandleKernel);
    } catch (const std::bad_alloc&) {
        guest = 0;
    }
    if (guest == 0) {
        TerminateThread(thread, 8);
        CloseHandle(thread);
        free_start_record(record);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if ((flags & CREATE_SUSPENDED) == 0 && ResumeThread(thread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateThread(thread, error);
        CloseHandle(thread);
        qor_srw_handle_remove(qor_srw_handle_table(), guest, kQorHandleKernel);
        free_start_record(record);
        SetLastError(error);
        return 0;
    }
    // From here on the record belongs to the new thread.
    if (thread_id != 0) *static_cast<uint32_t*>(qor_srw_guest_pointer(thread_id)) = native_id;
    SetLastError(create_error);
    return guest;
}

// ExitThread does not return to the entry function, so its cleanup is done here first, in the same
// order.
uint32_t qor_srw_body_ExitThread(uint32_t exit_code) noexcept {
    QorSRWGuestThreadStart* record = t_start_record;
    t_start_record = nullptr;
    qor_srw_guest_set_thread_teb(0);
    free_start_record(record);
    ExitThread(exit_code);
}

uint32_t qor_srw_body_GetExitCodeThread(uint32_t thread, uint32_t exit_code) noexcept {
    return on_thread(
        thread,
        [&](HANDLE h) {
            return static_cast<uint32_t>(
                GetExitCodeThread(h, static_cast<DWORD*>(qor_srw_guest_pointer(exit_code))));
        },
        0u);
}

uint32_t qor_srw_body_ResumeThread(uint32_t thread) noexcept {
    return on_thread(
        thread, [](HANDLE h) { return static_cast<uint32_t>(ResumeThread(h)); }, 0xFFFFFFFFu);
}

uint32_t qor_srw_body_Sleep(uint32_t milliseconds) noexcept {
    Sleep(milliseconds);
    return 0;
}

// The failure value is not -1, because -1 is a real priority, THREAD_PRIORITY_BELOW_NORMAL.
uint32_t qor_srw_body_GetThreadPriority(uint32_t thread) noexcept {
    return on_thread(
        thread, [](HANDLE h) { return static_cast<uint32_t>(GetThreadPriority(h)); },
        static_cast<uint32_t>(THREAD_PRIORITY_ERROR_RETURN));
}

uint32_t qor_srw_body_SetThreadPriority(uint32_t thread, uint32_t priority) noexcept {
    return on_thread(
        thread,
        [&](HANDLE h) {
            // The cast restores the sign: the guest's 0xFFFFFFFF becomes -1.
            return static_cast<uint32_t>(SetThreadPriority(h, static_cast<int>(priority)));
        },
        0u);
}

uint32_t qor_srw_body_SetThreadAffinityMask(uint32_t thread, uint32_t mask) noexcept {
    return on_thread(
        thread, [&](HANDLE h) { return static_cast<uint32_t>(SetThreadAffinityMask(h, mask)); },
        0u);
}

uint32_t qor_srw_body_SetThreadIdealProcessor(uint32_t thread, uint32_t processor) noexcept {
    return on_thread(
        thread,
        [&](HANDLE h) { return static_cast<uint32_t>(SetThreadIdealProcessor(h, processor)); },
        0xFFFFFFFFu);
}

uint32_t qor_srw_body_GetProcessAffinityMask(uint32_t process, uint32_t process_mask,
                                             uint32_t system_mask) noexcept {
    if (process_mask == 0 || system_mask == 0) {
        // Both cells are written by the call; the bridge would otherwise read through NULL.
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    HANDLE native = process == kQorSRWGuestCurrentProcess
                        ? GetCurrentProcess()
                        : qor_srw_win_thread_handle_to_native(process);
    if (native == nullptr) return 0;
    auto* guest_process = static_cast<uint32_t*>(qor_srw_guest_pointer(process_mask));
    auto* guest_system = static_cast<uint32_t*>(qor_srw_guest_pointer(system_mask));
    DWORD_PTR process_bits = *guest_process;
    DWORD_PTR system_bits = *guest_system;
    const BOOL ok = GetProcessAffinityMask(native, &process_bits, &system_bits);
    *guest_process = static_cast<uint32_t>(process_bits);
    *guest_system = static_cast<uint32_t>(system_bits);
    qor_srw_win_release_translated_handle(native);
    return static_cast<uint32_t>(ok);
}

uint32_t qor_srw_body_RaiseException(uint32_t code, uint32_t flags, uint32_t count,
                                     uint32_t arguments) noexcept {
    const DWORD error = GetLastError();
    struct GuestThreadName {
        uint32_t type, name, thread_id, flags;
    } info{};
    if (code != kThreadNameException || flags != 0 || count != 4 || arguments == 0 ||
        !read_own(arguments, &info, sizeof info) || info.type != 0x1000 || info.flags != 0 ||
        info.name == 0 || !name_readable(info.name)) {
        qor_srw_win_raise_not_supported();
    }
    static std::once_flag installed;
    std::call_once(installed, [] { AddVectoredExceptionHandler(0, &thread_name_handler); });

    struct NativeThreadName {
        DWORD type;
        const char* name;
        DWORD thread_id;
        DWORD flags;
    } native{0x1000, static_cast<const char*>(qor_srw_guest_pointer(info.name)), info.thread_id, 0};
    static_assert(sizeof(NativeThreadName) == 3 * sizeof(ULONG_PTR));
    const bool previous = qor_srw_win_in_thread_name_raise();
    qor_srw_win_set_thread_name_raise(true);
    // A debugger sees the name first; without one the handler above continues here.
    RaiseException(kThreadNameException, 0, sizeof native / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&native));
    qor_srw_win_set_thread_name_raise(previous);
    SetLastError(error);
    return 0;
}

}  // extern "C"
