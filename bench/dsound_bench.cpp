// A staged DirectSound lock: guest code locks 64 KiB of a sound buffer whose memory lies above
// 4 GiB (the system's own buffers lock below it here, so the buffer is the benchmark's own),
// fills the staging block and unlocks it. Its peer is the bridge's two copies done with
// memcpy on the same bytes, without the guest's fill.
#include <windows.h>
#include <dsound.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench_clock.h"
#include "bench_guest_stack.h"
#include "win32/audio/dsound_bridge.h"

// Guest code, run by QorBenchGuestStack with a cycle count and the 32-bit address of the cell
// block that main fills in.
extern "C" void bench_guest_dsound_cycle();

namespace {

constexpr uint32_t kBytes = 0x10000;
constexpr uint64_t kCycles = 20000;

// A sound buffer whose one region is `memory`.
class HighBuffer : public IDirectSoundBuffer {
public:
    explicit HighBuffer(uint8_t* memory) : memory_(memory) {}
    STDMETHOD(QueryInterface)(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetCaps)(LPDSBCAPS) override { return E_NOTIMPL; }
    STDMETHOD(GetCurrentPosition)(LPDWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetVolume)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetPan)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetFrequency)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return E_NOTIMPL; }
    STDMETHOD(Lock)
    (DWORD, DWORD bytes, void** p1, DWORD* n1, void** p2, DWORD* n2, DWORD) override {
        *p1 = memory_;
        *n1 = bytes;
        if (p2 != nullptr) *p2 = nullptr;
        if (n2 != nullptr) *n2 = 0;
        return DS_OK;
    }
    STDMETHOD(Play)(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetCurrentPosition)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return E_NOTIMPL; }
    STDMETHOD(SetVolume)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetPan)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetFrequency)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Stop)() override { return E_NOTIMPL; }
    STDMETHOD(Unlock)(void*, DWORD, void*, DWORD) override { return DS_OK; }
    STDMETHOD(Restore)() override { return E_NOTIMPL; }

private:
    uint8_t* memory_;
};

}  // namespace

int main() {
    auto* high = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kBytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    auto* low = static_cast<uint8_t*>(qor_srw_lowmem_alloc(kBytes + 64, PAGE_READWRITE, false, 0));
    if (high == nullptr || reinterpret_cast<uintptr_t>(high) <= 0xFFFFFFFFull || low == nullptr) {
        std::printf("no memory above 4 GiB\n");
        return 1;
    }
    std::memset(high, 0x5A, kBytes);
    HighBuffer native(high);
    const uint32_t buffer = qor_srw_com_IDirectSoundBuffer8_wrap(&native);
    auto* block = reinterpret_cast<uint32_t*>(low + kBytes);  // the guest's cells
    block[0] = buffer;
    block[5] = kBytes;
    QorBenchGuestStack guest;
    const auto block_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    guest.run(bench_guest_dsound_cycle, 16, block_address);
    // The fill of the last round (its counter, 1) must have reached the buffer.
    if (block[1] == 0 || high[0] != 1) {
        std::printf("the staged lock did not reach the buffer\n");
        return 2;
    }
    const QorBenchSides t = qor_bench_alternate(
        kCycles, [&] { guest.run(bench_guest_dsound_cycle, kCycles, block_address); },
        [&] {
            for (uint64_t i = 0; i < kCycles; ++i) {
                std::memcpy(low, high, kBytes);
                asm volatile("" ::: "memory");
                std::memcpy(high, low, kBytes);
                asm volatile("" ::: "memory");
            }
        },
        7);
    const double mib = static_cast<double>(kBytes) / (1024.0 * 1024.0);
    qor_bench_row_at_least("staged 64 KiB DirectSound lock + fill + unlock vs two memcpy",
                           mib / (t.ours * 1e-9), mib / (t.peer * 1e-9), "MiB/s", 0.4);
    return 0;
}
