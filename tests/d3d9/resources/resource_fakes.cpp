/*
 * Backs the fakes with real address space and a hand-built vtable, and starts a real device
 * through guest calls. A ScriptedDevice poses as a COM object because its first field points to
 * its slot array; the owner pointer behind that leads each slot function back to its state.
 */
#include "resource_fakes.h"

#include <algorithm>

HighBlock::HighBlock(size_t size) {
    // Tries ever lower addresses, halving each time and stopping below 8 GiB. If none can be had,
    // the block stays null and ok() reports it.
    for (uint64_t at = 0x7f0000000000ull; at >= 0x200000000ull && block_ == nullptr; at >>= 1) {
        block_ = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT,
                              PAGE_READWRITE);
    }
}
HighBlock::~HighBlock() {
    if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
}

namespace {
HRESULT STDMETHODCALLTYPE not_implemented(void*) { return E_NOTIMPL; }
ULONG STDMETHODCALLTYPE add_ref(IDirect3DDevice9* d) { return ++ScriptedDevice::of(d)->refs; }
ULONG STDMETHODCALLTYPE release(IDirect3DDevice9* d) { return --ScriptedDevice::of(d)->refs; }
}  // namespace

ScriptedDevice::ScriptedDevice() {
    // One function with a single parameter can fill every slot because x64 callers clean up their
    // own arguments. AddRef and Release must be set after this loop.
    for (void*& slot : slots_) slot = reinterpret_cast<void*>(&not_implemented);
    set(1, &add_ref);
    set(2, &release);
    self_.vtable = slots_;
    self_.owner = this;
}

ScriptedDevice* ScriptedDevice::of(IDirect3DDevice9* device) {
    return reinterpret_cast<Self*>(device)->owner;
}

int ScriptedDevice::count(uint32_t slot) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), slot));
}

#include <cstring>

#include "d3d9_test_support.h"

uint32_t create_real_device(GuestCaller& g, uint32_t guest_window, uint32_t w, uint32_t h,
                            uint32_t* d3d, uint32_t behaviour) {
    *d3d = g.direct3d_create(32);
    if (*d3d == 0) return 0;
    const uint32_t params = g.alloc(64);
    // D3DPRESENT_PARAMETERS as the guest lays it out: 14 words of 4 bytes, so 56 of the 64
    // allocated. The window handle takes one word.
    const uint32_t words[14] = {w,
                                h,
                                D3DFMT_X8R8G8B8,
                                1,
                                0,
                                0,
                                D3DSWAPEFFECT_DISCARD,
                                guest_window,
                                1,
                                0,
                                0,
                                0,
                                0,
                                D3DPRESENT_INTERVAL_IMMEDIATE};
    std::memcpy(guest_ptr(params), words, sizeof words);
    const uint32_t out = g.alloc(4);
    const GuestResult r =
        g.method(*d3d, 16, {0, D3DDEVTYPE_HAL, guest_window, behaviour, params, out});
    // *d3d stays set even when the device fails, so the caller still holds that reference.
    return r.eax == 0 ? read_guest_u32(out) : 0;
}
