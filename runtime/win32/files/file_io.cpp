// The guest's file handles: opens under the path policy with an optional trace line, and
// synchronous reads and writes on a private duplicate per call. ReadFileEx/WriteFileEx complete
// through the guest routine the start-up registered, on the issuing thread's alertable wait.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/api_bodies.h"
#include "core/event_hub.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"
#include "core/low_memory.h"
#include "core/runtime_output.h"
#include "win32/files/file_handles.h"
#include "win32/guest_threads.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/path_redirection.h"
#include "win32/trace_text.h"
#include "win32/windows/win_fatal.h"

namespace {

// Turns the guest's 32-bit handles and addresses into native ones for each file call. An open
// passes through open_file, which settles path, protection, security attributes and template
// before the native open, then registers the native handle and returns its guest value. Later
// calls hand that value to on_duplicate or io_ex, which look it up under the kernel-handle mutex
// and run the native operation after releasing it. io_ex leaves a request in the live set;
// completion_trampoline takes it out, calls the guest routine and frees it. Failures travel in the
// thread's last error, so clean-up and tracing are wrapped to preserve it.
constexpr uint32_t kGuestInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kCompletionStacks = 4;
constexpr DWORD kStatusInvalidParameter = 0xC000000D;

// No other data is published through this flag, so trace_open may read it relaxed.
std::atomic<bool> g_file_trace{false};

struct CompletionRegistry {
    std::mutex mutex;
    // Keyed by the 32-bit address the guest passes; the value is the same address widened, which
    // io_ex copies into the request.
    std::unordered_map<uint32_t, uint64_t> routines;
};

// Built on first use, so a registration does not depend on the order of static initialisation.
CompletionRegistry& completion_registry() {
    static CompletionRegistry registry;
    return registry;
}

// One ReadFileEx/WriteFileEx in flight; the native OVERLAPPED comes first so that the
// completion finds its request from the address it is given.
struct GuestIoRequest {
    OVERLAPPED overlapped;
    // A duplicate owned by the request. It stays open until the completion has run, so the guest
    // may close its own handle while the transfer is pending.
    HANDLE file;
    // Guest address of the guest's own OVERLAPPED: the status and count are written back there,
    // and the routine receives this address instead of the native one.
    uint32_t guest_overlapped;
    uint64_t routine;
    uint32_t thread_id;
    // Captured when the request is issued and used as the fs base of the guest call.
    uint32_t teb;
};

// Requests between issue and completion. The set does not own them; erasing one proves that a
// completion belongs to a known request and has not been handled before.
struct LiveRequests {
    std::mutex mutex;
    std::unordered_set<GuestIoRequest*> requests;
};

LiveRequests& live_requests() {
    static LiveRequests live;
    return live;
}

// The thread's completion stacks: four 64 KiB low blocks kept for reuse, a fifth nested use
// takes a block of its own.
struct CompletionStacks {
    // Allocated on first use of a slot. A block stays here after release, which is why in_use is
    // tracked separately from the pointer.
    void* blocks[kCompletionStacks] = {};
    bool in_use[kCompletionStacks] = {};
    ~CompletionStacks() {
        for (void* block : blocks)
            if (block != nullptr) qor_srw_lowmem_free(block);
    }
};

// Needs no lock: the system runs a completion routine on the thread that issued the request, so a
// slot is taken and released by one thread.
thread_local CompletionStacks t_stacks;

// Gives a usable block or does not return. The frame is checked here because the trampoline uses
// the frame of its block without testing it for 0.
void* allocate_stack_block() noexcept {
    void* block = qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0);
    if (block == nullptr) qor_srw_win_fatal();
    if (qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(block)) == 0)
        qor_srw_win_fatal();
    return block;
}

// The slot used, or kCompletionStacks for a block of its own.
uint32_t take_stack(void** block) noexcept {
    // A guest routine that waits alertably can let another completion run on this thread before it
    // returns, so each nesting level needs its own stack. With slots 0 and 1 busy the loop gives
    // 2; with all four busy the function gives 4, which release_stack reads as a block to free.
    for (uint32_t i = 0; i < kCompletionStacks; ++i) {
        if (t_stacks.in_use[i]) continue;
        if (t_stacks.blocks[i] == nullptr) t_stacks.blocks[i] = allocate_stack_block();
        t_stacks.in_use[i] = true;
        *block = t_stacks.blocks[i];
        return i;
    }
    *block = allocate_stack_block();
    return kCompletionStacks;
}

// `slot` and `block` must be the pair take_stack gave. A pooled block is only marked free and
// keeps its memory for the next completion.
void release_stack(uint32_t slot, void* block) noexcept {
    if (slot < kCompletionStacks) {
        t_stacks.in_use[slot] = false;
    } else {
        qor_srw_lowmem_free(block);
    }
}

template <typename Char>
void trace_open(const Char* path, uint32_t access, uint32_t disposition, bool opened) noexcept {
    if (!g_file_trace.load(std::memory_order_relaxed)) return;
    QorSRWLastErrorKeeper keep;
    char head[200];
    std::snprintf(head, sizeof head,
                  "{\"diagnostic_only\":true,\"event\":\"source-file-open\",\"access\":%lu,"
                  "\"creation\":%lu,\"opened\":%s,\"error\":%lu,\"path\":\"",
                  static_cast<unsigned long>(access), static_cast<unsigned long>(disposition),
                  opened ? "true" : "false", static_cast<unsigned long>(GetLastError()));
    try {
        std::string line = head;
        if constexpr (sizeof(Char) == 1) {
            line += qor_srw_win_trace_escape_a(path);
        } else {
            line += qor_srw_win_trace_escape_w(path);
        }
        line += "\"}\n";
        qor_srw_write_stdout(line);
    } catch (const std::bad_alloc&) {}
}

// The caller holds the kernel-handle mutex. Lookup and duplication must share one critical
// section, or the native handle could be closed, and its value reused, between them. Null comes
// with the last error set: ERROR_INVALID_HANDLE for an unknown guest value, otherwise the one from
// DuplicateHandle.
HANDLE duplicate_locked(uint32_t guest) noexcept {
    HANDLE native = nullptr;
    if (!qor_srw_win_kernel_handle_lookup(guest, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), native, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return duplicate;
}

// A failed open returns before the mutex is taken. A registration that yields 0 is turned into
// 0xFFFFFFFF, because CreateFile callers test for that value and would take 0 for a handle.
uint32_t register_opened(HANDLE native) noexcept {
    if (native == INVALID_HANDLE_VALUE || native == nullptr) return kGuestInvalidHandle;
    std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
    const uint32_t guest = qor_srw_win_kernel_handle_register(native);
    return guest == 0 ? kGuestInvalidHandle : guest;
}

// A guest path with its redirect, converted at most once for the whole open.
struct OpenPath {
    explicit OpenPath(const char* path) : ansi(path) {}
    explicit OpenPath(const wchar_t* path)
        : ansi(nullptr), wide_guest(path), redirected_w(qor_srw_win_redirect_full_path_w(path)) {}
    const std::wstring& redirected() const { return wide_guest ? redirected_w : ansi.redirected(); }
    const wchar_t* wide_or_null() const { return wide_guest ? wide_guest : ansi.wide_or_null(); }

    QorSRWGuestPathA ansi;
    const wchar_t* wide_guest = nullptr;
    std::wstring redirected_w;
};

template <typename Char>
uint32_t open_file(const Char* path, uint32_t access, uint32_t share, uint32_t security,
                   uint32_t disposition, uint32_t flags, uint32_t template_file) noexcept {
    QorSRWPerfScope timed(kQorPerfIo);
    try {
        const OpenPath guest_path(path);
        const std::wstring& redirected = guest_path.redirected();
        const bool may_modify = qor_srw_win_open_may_modify(access, disposition, flags);
        const bool protected_path =
            may_modify && path != nullptr &&
            qor_srw_win_path_under_protected_root_w(guest_path.wide_or_null(), redirected);
        if (protected_path) {
            SetLastError(ERROR_ACCESS_DENIED);
            trace_open(path, access, disposition, false);
            return kGuestInvalidHandle;
        }
        QorSRWGuestSecurityAttributes attributes;
        if (!qor_srw_win_convert_security_attributes(&attributes, security)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            trace_open(path, access, disposition, false);
            return kGuestInvalidHandle;
        }
        HANDLE template_native = nullptr;
        if (template_file != 0) {
            std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
            template_native = duplicate_locked(template_file);
            if (template_native == nullptr) {
                trace_open(path, access, disposition, false);
                return kGuestInvalidHandle;
            }
        }
        HANDLE native;
        if (may_modify) {
            // The policy judges the object reached, and the open uses the very path judged.
            native = qor_srw_win_open_file_checked_w(guest_path.wide_or_null(), redirected, access,
                                                     share, attributes.native, disposition, flags,
                                                     template_native);
        } else if (!redirected.empty()) {
            native = CreateFileW(redirected.c_str(), access, share, attributes.native, disposition,
                                 flags, template_native);
        } else if constexpr (sizeof(Char) == 1) {
            native = CreateFileA(path, access, share, attributes.native, disposition, flags,
                                 template_native);
        } else {
            native = CreateFileW(path, access, share, attributes.native, disposition, flags,
                                 template_native);
        }
        if (template_native != nullptr) qor_srw_win_close_handle_keep_error(template_native);
        trace_open(path, access, disposition, native != INVALID_HANDLE_VALUE);
        return register_opened(native);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        trace_open(path, access, disposition, false);
        return kGuestInvalidHandle;
    }
}

void CALLBACK completion_trampoline(DWORD error, DWORD count, LPOVERLAPPED overlapped) {
    auto* request = reinterpret_cast<GuestIoRequest*>(overlapped);
    {
        std::lock_guard<std::mutex> hold(live_requests().mutex);
        if (live_requests().requests.erase(request) == 0) qor_srw_win_fatal();
    }
    if (request->thread_id != GetCurrentThreadId() || request->routine == 0 ||
        request->guest_overlapped == 0)
        qor_srw_win_fatal();
    auto* guest_overlapped =
        static_cast<uint32_t*>(qor_srw_guest_pointer(request->guest_overlapped));
    guest_overlapped[0] = static_cast<uint32_t>(request->overlapped.Internal);
    guest_overlapped[1] = count;

    void* block = nullptr;
    const uint32_t slot = take_stack(&block);
    const uint32_t args[3] = {error, count, request->guest_overlapped};
    QorSRWGuestCall call;
    call.code = static_cast<uint32_t>(request->routine);
    call.frame = qor_srw_callback_frame_for_block(reinterpret_cast<uintptr_t>(block));
    call.fs_base = request->teb;
    call.args = args;
    call.arg_count = 3;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    if (result.status != QorSRWGuestCallStatus::ok)
        RaiseException(kStatusInvalidParameter, EXCEPTION_NONCONTINUABLE, 0, nullptr);

    QorSRWLastErrorKeeper keep;
    release_stack(slot, block);
    CloseHandle(request->file);
    delete request;
}

uint32_t io_ex(bool write, uint32_t file, uint32_t buffer, uint32_t count, uint32_t overlapped,
               uint32_t routine) noexcept {
    uint64_t code = 0;
    if (routine != 0) {
        std::lock_guard<std::mutex> hold(completion_registry().mutex);
        auto found = completion_registry().routines.find(routine);
        if (found == completion_registry().routines.end()) qor_srw_win_fatal();
        code = found->second;
    }
    if (overlapped == 0 || routine == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* request = new (std::nothrow) GuestIoRequest{};
    if (request == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
        request->file = duplicate_locked(file);
    }
    if (request->file == nullptr) {
        delete request;
        return 0;
    }
    const auto* guest_words = static_cast<const uint32_t*>(qor_srw_guest_pointer(overlapped));
    request->overlapped.Offset = guest_words[2];
    request->overlapped.OffsetHigh = guest_words[3];
    request->guest_overlapped = overlapped;
    request->routine = code;
    request->thread_id = GetCurrentThreadId();
    request->teb = qor_srw_guest_current_teb();
    try {
        std::lock_guard<std::mutex> hold(live_requests().mutex);
        live_requests().requests.insert(request);
    } catch (const std::bad_alloc&) {
        qor_srw_win_close_handle_keep_error(request->file);
        delete request;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const BOOL started = write ? WriteFileEx(request->file, qor_srw_guest_pointer(buffer), count,
                                             &request->overlapped, &completion_trampoline)
                               : ReadFileEx(request->file, qor_srw_guest_pointer(buffer), count,
                                            &request->overlapped, &completion_trampoline);
    if (!started) {
        QorSRWLastErrorKeeper keep;
        {
            std::lock_guard<std::mutex> hold(live_requests().mutex);
            live_requests().requests.erase(request);
        }
        CloseHandle(request->file);
        delete request;
        return 0;
    }
    return 1;
}

// Runs `operation` on a private duplicate of the guest's file; `failure` when there is none.
template <typename Operation>
uint32_t on_duplicate(uint32_t file, uint32_t failure, Operation operation) noexcept {
    HANDLE duplicate = qor_srw_win_file_handle_dup(file);
    // `failure` is the API's own failure value: 0 for the BOOL calls, 0xFFFFFFFF for
    // SetFilePointer and GetFileSize.
    if (duplicate == nullptr) return failure;
    const uint32_t result = operation(duplicate);
    qor_srw_win_close_handle_keep_error(duplicate);
    return result;
}

}  // namespace

// Takes the mutex itself, and std::mutex is not recursive, so code already holding it has to call
// duplicate_locked.
HANDLE qor_srw_win_file_handle_dup(uint32_t guest) noexcept {
    std::lock_guard<std::mutex> hold(qor_srw_win_kernel_handle_mutex());
    return duplicate_locked(guest);
}

void qor_srw_win_close_handle_keep_error(HANDLE duplicate) noexcept {
    QorSRWLastErrorKeeper keep;
    CloseHandle(duplicate);
}

void qor_srw_win_trace_file_open_a(const char* path, uint32_t access, uint32_t disposition,
                                   bool opened) noexcept {
    trace_open(path, access, disposition, opened);
}

void qor_srw_win_set_file_trace(bool on) noexcept { g_file_trace.store(on); }
bool qor_srw_win_file_trace_enabled() noexcept { return g_file_trace.load(); }

void qor_srw_win_register_io_completion(uint64_t guest_address) noexcept {
    // The key is cut to 32 bits: without the upper bound, 0x100000000 would be stored under 0.
    // Registering the same address twice rewrites one entry.
    if (guest_address == 0 || guest_address > 0xFFFFFFFFu) qor_srw_win_fatal();
    try {
        std::lock_guard<std::mutex> hold(completion_registry().mutex);
        completion_registry().routines[static_cast<uint32_t>(guest_address)] = guest_address;
    } catch (const std::bad_alloc&) {
        qor_srw_win_fatal();
    }
}

extern "C" {

uint32_t qor_srw_body_CreateFileA(uint32_t name, uint32_t access, uint32_t share, uint32_t security,
                                  uint32_t disposition, uint32_t flags,
                                  uint32_t template_file) noexcept {
    return open_file(static_cast<const char*>(qor_srw_guest_pointer(name)), access, share, security,
                     disposition, flags, template_file);
}

uint32_t qor_srw_body_CreateFileW(uint32_t name, uint32_t access, uint32_t share, uint32_t security,
                                  uint32_t disposition, uint32_t flags,
                                  uint32_t template_file) noexcept {
    return open_file(static_cast<const wchar_t*>(qor_srw_guest_pointer(name)), access, share,
                     security, disposition, flags, template_file);
}

uint32_t qor_srw_body_ReadFile(uint32_t file, uint32_t buffer, uint32_t count, uint32_t done,
                               uint32_t overlapped) noexcept {
    if (overlapped != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    QorSRWPerfScope timed(kQorPerfIo);
    return on_duplicate(file, 0, [&](HANDLE native) -> uint32_t {
        return ReadFile(native, qor_srw_guest_pointer(buffer), count,
                        static_cast<DWORD*>(qor_srw_guest_pointer(done)), nullptr);
    });
}

uint32_t qor_srw_body_WriteFile(uint32_t file, uint32_t buffer, uint32_t count, uint32_t done,
                                uint32_t overlapped) noexcept {
    if (overlapped != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    QorSRWPerfScope timed(kQorPerfIo);
    return on_duplicate(file, 0, [&](HANDLE native) -> uint32_t {
        return WriteFile(native, qor_srw_guest_pointer(buffer), count,
                         static_cast<DWORD*>(qor_srw_guest_pointer(done)), nullptr);
    });
}

uint32_t qor_srw_body_ReadFileEx(uint32_t file, uint32_t buffer, uint32_t count,
                                 uint32_t overlapped, uint32_t routine) noexcept {
    return io_ex(false, file, buffer, count, overlapped, routine);
}

uint32_t qor_srw_body_WriteFileEx(uint32_t file, uint32_t buffer, uint32_t count,
                                  uint32_t overlapped, uint32_t routine) noexcept {
    return io_ex(true, file, buffer, count, overlapped, routine);
}

uint32_t qor_srw_body_FlushFileBuffers(uint32_t file) noexcept {
    QorSRWPerfScope timed(kQorPerfFlush);
    return on_duplicate(file, 0,
                        [](HANDLE native) -> uint32_t { return FlushFileBuffers(native); });
}

uint32_t qor_srw_body_SetEndOfFile(uint32_t file) noexcept {
    return on_duplicate(file, 0, [](HANDLE native) -> uint32_t { return SetEndOfFile(native); });
}

uint32_t qor_srw_body_SetFilePointer(uint32_t file, uint32_t distance, uint32_t distance_high,
                                     uint32_t method) noexcept {
    return on_duplicate(file, INVALID_SET_FILE_POINTER, [&](HANDLE native) -> uint32_t {
        return SetFilePointer(native, static_cast<LONG>(distance),
                              static_cast<LONG*>(qor_srw_guest_pointer(distance_high)), method);
    });
}

uint32_t qor_srw_body_GetFileSize(uint32_t file, uint32_t size_high) noexcept {
    return on_duplicate(file, INVALID_FILE_SIZE, [&](HANDLE native) -> uint32_t {
        return GetFileSize(native, static_cast<DWORD*>(qor_srw_guest_pointer(size_high)));
    });
}

uint32_t qor_srw_body_GetFileInformationByHandle(uint32_t file, uint32_t information) noexcept {
    return on_duplicate(file, 0, [&](HANDLE native) -> uint32_t {
        return GetFileInformationByHandle(
            native, static_cast<BY_HANDLE_FILE_INFORMATION*>(qor_srw_guest_pointer(information)));
    });
}

uint32_t qor_srw_body_CancelIo(uint32_t file) noexcept {
    return on_duplicate(file, 0, [](HANDLE native) -> uint32_t { return CancelIo(native); });
}

}  // extern "C"
