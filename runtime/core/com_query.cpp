/*
 * Turns a native QueryInterface result into either a 32-bit guest return value or the fatal trap.
 */
#include "core/com_query.h"

#include "core/fatal_trap.h"
#include "core/guest_memory.h"

uint32_t qor_srw_com_query_untranslated(IUnknown* native, const IID& iid, uint32_t guest_cell,
                                        const char* fatal_text) noexcept {
    void* obtained = nullptr;
    // A guest cell of 0 becomes a null out pointer, so the native object judges that case itself.
    const HRESULT result = native->QueryInterface(iid, guest_cell != 0 ? &obtained : nullptr);
    if (FAILED(result)) {
        if (guest_cell != 0) *qor_srw_guest_pointer<uint32_t>(guest_cell) = 0;
        return static_cast<uint32_t>(result);
    }
    if (obtained != nullptr) static_cast<IUnknown*>(obtained)->Release();
    qor_srw_com_fatal_trap(fatal_text, 0, 0);
}
