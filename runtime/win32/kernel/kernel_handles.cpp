/*
 * Turns 32-bit guest handles into native ones and back, and rebuilds the guest's security
 * attributes in native form. Registration and lookup go through the shared handle table under the
 * kernel kind and do not take the kernel-handle mutex themselves, so callers may already hold it.
 * The thread and process translations do take it, and must be called without it. What they return
 * is owned by the caller and goes back through qor_srw_win_release_translated_handle, whereas a
 * console translation is only borrowed from the table.
 */
#include "win32/kernel/kernel_handles.h"

#include <cstring>
#include <new>

#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/last_error.h"

namespace {

constexpr uint16_t kSelfRelative = 0x8000;

struct GuestSecurityAttributes {
    uint32_t length;
    uint32_t descriptor;
    int32_t inherit;
};
static_assert(sizeof(GuestSecurityAttributes) == 12);

// The last four fields are 32-bit guest addresses, so an absolute descriptor has to be rebuilt
// field by field with native pointers.
struct GuestAbsoluteDescriptor {
    uint8_t revision;
    uint8_t sbz1;
    uint16_t control;
    uint32_t owner, group, sacl, dacl;
};
static_assert(sizeof(GuestAbsoluteDescriptor) == 20);

// Lookup and duplication happen under one hold of the mutex; between them a CloseHandle body could
// otherwise close `native`. A failed DuplicateHandle leaves its own last error for the caller.
HANDLE duplicate_kernel_handle(uint32_t guest) noexcept {
    std::lock_guard<std::mutex> lock(qor_srw_win_kernel_handle_mutex());
    HANDLE native = nullptr;
    if (!qor_srw_win_kernel_handle_lookup(guest, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), native, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

std::mutex& qor_srw_win_kernel_handle_mutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

uint32_t qor_srw_win_kernel_handle_register(HANDLE native, bool close_on_failure) noexcept {
    if (native == nullptr) return 0;
    // A create call that succeeds may still report through the last error, such as
    // ERROR_ALREADY_EXISTS for a named event, and the table work must not wipe that out.
    const DWORD entry_error = GetLastError();
    uint32_t guest = 0;
    try {
        guest = qor_srw_handle_register(qor_srw_handle_table(), reinterpret_cast<uint64_t>(native),
                                        kQorHandleKernel);
    } catch (const std::bad_alloc&) {
        guest = 0;
    }
    if (guest == 0) {
        if (close_on_failure) CloseHandle(native);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    SetLastError(entry_error);
    return guest;
}

// On failure `*native` is left untouched and no last error is set, so each caller picks its own
// error and result.
bool qor_srw_win_kernel_handle_lookup(uint32_t guest, HANDLE* native) noexcept {
    uint64_t value = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleKernel, &value)) {
        return false;
    }
    *native = reinterpret_cast<HANDLE>(value);
    return true;
}

bool qor_srw_win_convert_security_attributes(QorSRWGuestSecurityAttributes* out,
                                             uint32_t guest) noexcept {
    std::memset(out, 0, sizeof *out);
    if (guest == 0) return true;
    GuestSecurityAttributes sa;
    std::memcpy(&sa, qor_srw_guest_pointer(guest), sizeof sa);
    if (sa.length != sizeof(GuestSecurityAttributes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    out->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    out->attributes.bInheritHandle = sa.inherit;
    if (sa.descriptor != 0) {
        GuestAbsoluteDescriptor sd;
        // Only the first four bytes are read here: revision, sbz1 and the control word at offset
        // 2. They show which form follows, and only the absolute form is then read in full as 20
        // bytes.
        std::memcpy(&sd, qor_srw_guest_pointer(sa.descriptor), sizeof(uint32_t));
        if ((sd.control & kSelfRelative) != 0) {
            // The self-relative form holds offsets, the same in both worlds.
            out->attributes.lpSecurityDescriptor = qor_srw_guest_pointer(sa.descriptor);
        } else {
            std::memcpy(&sd, qor_srw_guest_pointer(sa.descriptor), sizeof sd);
            out->descriptor.Revision = sd.revision;
            out->descriptor.Sbz1 = sd.sbz1;
            out->descriptor.Control = sd.control;
            out->descriptor.Owner = qor_srw_guest_pointer(sd.owner);
            out->descriptor.Group = qor_srw_guest_pointer(sd.group);
            out->descriptor.Sacl = static_cast<PACL>(qor_srw_guest_pointer(sd.sacl));
            out->descriptor.Dacl = static_cast<PACL>(qor_srw_guest_pointer(sd.dacl));
            // This points into `*out` itself, as `native` does below, so the converted struct must
            // not be copied or moved before the native call.
            out->attributes.lpSecurityDescriptor = &out->descriptor;
        }
    }
    out->native = &out->attributes;
    return true;
}

HANDLE qor_srw_win_thread_handle_to_native(uint32_t guest) noexcept {
    if (guest == kQorSRWGuestCurrentThread) return GetCurrentThread();
    return duplicate_kernel_handle(guest);
}

HANDLE qor_srw_win_process_handle_to_native(uint32_t guest) noexcept {
    if (guest == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (guest == kQorSRWGuestCurrentProcess) return GetCurrentProcess();
    return duplicate_kernel_handle(guest);
}

void qor_srw_win_release_translated_handle(HANDLE native) noexcept {
    // Pseudo handles come from the translations without a duplicate, so there is nothing to close
    // for them.
    if (native == nullptr || native == GetCurrentThread() || native == GetCurrentProcess()) return;
    QorSRWLastErrorKeeper keep;
    CloseHandle(native);
}

HANDLE qor_srw_win_console_handle_to_native(uint32_t guest, bool* refused) noexcept {
    *refused = false;
    if (guest == 0) return nullptr;
    if (guest == 0xFFFFFFFF) return INVALID_HANDLE_VALUE;
    HANDLE native = nullptr;
    // The table's own handle is returned, so the caller must not close it.
    if (qor_srw_win_kernel_handle_lookup(guest, &native)) return native;
    SetLastError(ERROR_INVALID_HANDLE);
    *refused = true;
    // A guest value of 0xFFFFFFFF gives this same result, so only `*refused` tells the two cases
    // apart.
    return INVALID_HANDLE_VALUE;
}
