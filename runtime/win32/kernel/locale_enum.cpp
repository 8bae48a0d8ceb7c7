// EnumSystemLocalesA with a guest callback, entered through the call gate on a 64 KiB low
// block per enumeration.
#include "win32/kernel/locale_enum.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/api_bodies.h"
#include "core/guest_abi.h"
#include "core/last_error.h"
#include "core/low_memory.h"
#include "win32/guest_threads.h"
#include "win32/kernel/kernel_handles.h"
#include "win32/windows/win_fatal.h"

namespace {

// With at most 255 characters and a terminator, the copy takes offsets 0x40 to 0x13F of the block.
constexpr uint32_t kLocaleCopyOffset = 0x40;
constexpr size_t kLocaleCopyMax = 255;

// The mutex guards the map, which registration fills and every enumeration reads, possibly on
// different threads.
struct LocaleRegistry {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint64_t> callbacks;
};

LocaleRegistry& locale_registry() {
    static LocaleRegistry registry;
    return registry;
}

// The innermost enumeration of this thread; nested enumerations chain through `previous`.
struct LocaleContext {
    uint64_t code;
    void* block;
    uint32_t teb;
    uint32_t thread_id;
    LocaleContext* previous;
};
// EnumSystemLocalesA hands its callback nothing but the locale string, so the trampoline finds its
// guest code and block here.
thread_local LocaleContext* t_locale_context = nullptr;

bool lookup_callback(uint32_t guest, uint64_t* code) noexcept {
    LocaleRegistry& r = locale_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.callbacks.find(guest);
    if (it == r.callbacks.end()) return false;
    *code = it->second;
    return true;
}

// Called by Windows once per locale. It copies the string into the low block, where a 32-bit
// address can reach it, then runs the guest callback with that address as its one argument.
BOOL CALLBACK locale_enum_trampoline(LPSTR locale) {
    LocaleContext* context = t_locale_context;
    if (context == nullptr || context->thread_id != GetCurrentThreadId() || context->code == 0 ||
        context->block == nullptr) {
        qor_srw_win_fatal();
    }
    auto* block = static_cast<unsigned char*>(context->block);
    const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    char* copy = reinterpret_cast<char*>(block + kLocaleCopyOffset);
    uint32_t argument = 0;
    if (locale != nullptr) {
        // A longer string is cut to 255 characters, leaving room for the terminator.
        const size_t n = strnlen(locale, kLocaleCopyMax);
        std::memcpy(copy, locale, n);
        copy[n] = 0;
        argument = base + kLocaleCopyOffset;
    } else {
        copy[0] = 0;
    }
    QorSRWGuestCall call;
    call.code = static_cast<uint32_t>(context->code);
    call.frame = base + kQorSRWCallbackFrameOffset;
    call.fs_base = context->teb;
    call.args = &argument;
    call.arg_count = 1;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    if (result.status != QorSRWGuestCallStatus::ok) {
        // The registers are not used after a failed guest call; the noncontinuable exception
        // leaves the enumeration instead.
        RaiseException(STATUS_INVALID_PARAMETER, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    // A zero in the guest's eax stops the enumeration, as FALSE does for a native callback.
    return result.regs.eax != 0 ? TRUE : FALSE;
}

}  // namespace

// Must run before the guest enumerates with this address. Registering an address twice just stores
// the same value again.
void qor_srw_win_register_locale_callback(uint64_t guest_address) noexcept {
    if (guest_address == 0 || guest_address > 0xFFFFFFFFull) qor_srw_win_fatal();
    LocaleRegistry& r = locale_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
        r.callbacks[static_cast<uint32_t>(guest_address)] = guest_address;
    } catch (...) {
        qor_srw_win_fatal();
    }
}

extern "C" uint32_t qor_srw_body_EnumSystemLocalesA(uint32_t callback, uint32_t flags) noexcept {
    if (callback == 0) {
        // The native function would call the NULL callback under Wine; Windows refuses it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t code = 0;
    if (!lookup_callback(callback, &code)) qor_srw_win_fatal();
    // Each call has its own block, so a callback that starts another enumeration does not
    // overwrite the outer one's string or stack.
    void* block = qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0);
    if (block == nullptr ||
        reinterpret_cast<uintptr_t>(block) + kQorSRWCallbackStackSize > 0xFFFFFFFFull) {
        if (block != nullptr) {
            QorSRWLastErrorKeeper keep;
            qor_srw_lowmem_free(block);
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    LocaleContext context{code, block, qor_srw_guest_current_teb(), GetCurrentThreadId(),
                          t_locale_context};
    // The context lives on this stack frame, which is enough because the native call returns only
    // after its last callback.
    t_locale_context = &context;
    const BOOL result = EnumSystemLocalesA(&locale_enum_trampoline, flags);
    // Unlinked before the block is freed, so the thread's context never points to released memory.
    t_locale_context = context.previous;
    {
        // Freeing must not replace the last error that the enumeration left for the guest.
        QorSRWLastErrorKeeper keep;
        qor_srw_lowmem_free(block);
    }
    return static_cast<uint32_t>(result);
}
