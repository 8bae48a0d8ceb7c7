// Events, semaphores, OpenThread, CloseHandle and the waits, on kind-0 guest handles.
#include <vector>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const wchar_t* wide(uint32_t guest) {
    return static_cast<const wchar_t*>(qor_srw_guest_pointer(guest));
}
const char* narrow(uint32_t guest) {
    return static_cast<const char*>(qor_srw_guest_pointer(guest));
}

// Answers only for the two pseudo handles, which have no table entry. A null result is not an
// error but tells the caller to look the value up.
HANDLE wait_target(uint32_t guest) noexcept {
    if (guest == kQorSRWGuestCurrentProcess) return GetCurrentProcess();
    if (guest == kQorSRWGuestCurrentThread) return GetCurrentThread();
    return nullptr;
}

// Shared path of the create bodies. Attributes are converted before the lock is taken, and `sa`
// stays on this stack frame until `create` has used the pointers into it. Bad attributes return 0
// without a native call.
template <typename Create>
uint32_t create_object(uint32_t attributes, Create create) noexcept {
    QorSRWGuestSecurityAttributes sa;
    if (!qor_srw_win_convert_security_attributes(&sa, attributes)) return 0;
    std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
    // `create` runs first, as the argument, so registration finds the last error just as the
    // native call left it and can restore it. A null result passes through as 0.
    return qor_srw_win_kernel_handle_register(create(sa.native));
}

// Returns 0 for an unknown handle, which reads as FALSE for the BOOL calls routed through here.
// The waits cannot use it because 0 means success there.
template <typename Call>
uint32_t on_kernel_handle(uint32_t guest, Call call) noexcept {
    HANDLE native = nullptr;
    if (!qor_srw_win_kernel_handle_lookup(guest, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return call(native);
}

}  // namespace

extern "C" {

uint32_t qor_srw_body_CreateEventA(uint32_t attributes, uint32_t manual, uint32_t initial,
                                   uint32_t name) noexcept {
    return create_object(attributes, [&](SECURITY_ATTRIBUTES* sa) {
        return CreateEventA(sa, manual, initial, narrow(name));
    });
}

uint32_t qor_srw_body_CreateEventW(uint32_t attributes, uint32_t manual, uint32_t initial,
                                   uint32_t name) noexcept {
    return create_object(attributes, [&](SECURITY_ATTRIBUTES* sa) {
        return CreateEventW(sa, manual, initial, wide(name));
    });
}

uint32_t qor_srw_body_CreateSemaphoreA(uint32_t attributes, uint32_t initial, uint32_t maximum,
                                       uint32_t name) noexcept {
    return create_object(attributes, [&](SECURITY_ATTRIBUTES* sa) {
        // The casts restore the sign, so a guest maximum of 0xFFFFFFFF becomes -1 and the native
        // call refuses it.
        return CreateSemaphoreA(sa, static_cast<LONG>(initial), static_cast<LONG>(maximum),
                                narrow(name));
    });
}

uint32_t qor_srw_body_OpenThread(uint32_t access, uint32_t inherit, uint32_t thread_id) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
    // The native open runs after the lock is taken, so opening and registering are one step to a
    // concurrent CloseHandle body.
    return qor_srw_win_kernel_handle_register(OpenThread(access, inherit, thread_id));
}

uint32_t qor_srw_body_SetEvent(uint32_t event) noexcept {
    return on_kernel_handle(event, [](HANDLE h) { return static_cast<uint32_t>(SetEvent(h)); });
}

uint32_t qor_srw_body_ResetEvent(uint32_t event) noexcept {
    return on_kernel_handle(event, [](HANDLE h) { return static_cast<uint32_t>(ResetEvent(h)); });
}

uint32_t qor_srw_body_ReleaseSemaphore(uint32_t semaphore, uint32_t count,
                                       uint32_t previous) noexcept {
    return on_kernel_handle(semaphore, [&](HANDLE h) {
        // LONG is 32 bits on both sides, so the native call can write the previous count straight
        // into guest memory.
        return static_cast<uint32_t>(ReleaseSemaphore(
            h, static_cast<LONG>(count), static_cast<LONG*>(qor_srw_guest_pointer(previous))));
    });
}

// Windows may reuse a handle value as soon as it is closed. Holding the mutex over both the close
// and the table removal keeps a create body from registering the same native value while the old
// entry still stands.
uint32_t qor_srw_body_CloseHandle(uint32_t object) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
    HANDLE native = nullptr;
    if (!qor_srw_win_kernel_handle_lookup(object, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const BOOL closed = CloseHandle(native);
    // Saved before the table call, which could change it.
    const DWORD error = GetLastError();
    // After a failed close the entry stays, so the guest handle keeps its meaning.
    if (closed) qor_srw_handle_remove(qor_srw_handle_table(), object, kQorHandleKernel);
    SetLastError(error);
    return static_cast<uint32_t>(closed);
}

uint32_t qor_srw_body_WaitForSingleObject(uint32_t handle, uint32_t milliseconds) noexcept {
    HANDLE native = wait_target(handle);
    if (native == nullptr && !qor_srw_win_kernel_handle_lookup(handle, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitForSingleObject(native, milliseconds);
}

// Guest handles are 4 bytes each and mean nothing to Windows, so the array is translated into a
// local one. Table handles are duplicated, so the guest may close its own during the wait without
// affecting it.
uint32_t qor_srw_body_WaitForMultipleObjectsEx(uint32_t count, uint32_t handles, uint32_t wait_all,
                                               uint32_t milliseconds, uint32_t alertable) noexcept {
    // The native call reports the error for a bad count itself. Past this test the count is 1 to
    // 64, which bounds both local arrays.
    if (count < 1 || count > MAXIMUM_WAIT_OBJECTS) {
        return WaitForMultipleObjectsEx(count, nullptr, wait_all, milliseconds, alertable);
    }
    if (handles == 0) {
        // The native function would read through the NULL array.
        SetLastError(ERROR_NOACCESS);
        return WAIT_FAILED;
    }
    const auto* guest = static_cast<const uint32_t*>(qor_srw_guest_pointer(handles));
    HANDLE translated[MAXIMUM_WAIT_OBJECTS];
    bool duplicated[MAXIMUM_WAIT_OBJECTS] = {};
    const DWORD remembered = GetLastError();
    // `upto` excludes the entry that failed: if index 2 cannot be translated, only duplicates at 0
    // and 1 are closed. Pseudo handles are skipped through `duplicated`.
    auto close_duplicates = [&](uint32_t upto) {
        QorSRWLastErrorKeeper keep;
        for (uint32_t i = 0; i < upto; ++i) {
            if (duplicated[i]) CloseHandle(translated[i]);
        }
    };
    {
        // The lock ends with this block, before the wait. Held longer, an infinite wait would
        // stall every create, open and close body.
        std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
        for (uint32_t i = 0; i < count; ++i) {
            translated[i] = wait_target(guest[i]);
            if (translated[i] != nullptr) continue;
            HANDLE native = nullptr;
            if (!qor_srw_win_kernel_handle_lookup(guest[i], &native)) {
                SetLastError(ERROR_INVALID_HANDLE);
                close_duplicates(i);
                return WAIT_FAILED;
            }
            if (!DuplicateHandle(GetCurrentProcess(), native, GetCurrentProcess(), &translated[i],
                                 0, FALSE, DUPLICATE_SAME_ACCESS)) {
                close_duplicates(i);
                return WAIT_FAILED;
            }
            duplicated[i] = true;
        }
    }
    // Puts back the caller's last error in case the translation changed it.
    SetLastError(remembered);
    // Entries keep their positions, so the result needs no mapping: WAIT_OBJECT_0 + 2 refers to
    // the guest's third handle.
    const DWORD result =
        WaitForMultipleObjectsEx(count, translated, wait_all, milliseconds, alertable);
    close_duplicates(count);
    return result;
}

}  // extern "C"
