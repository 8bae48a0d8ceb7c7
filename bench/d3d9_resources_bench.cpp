// The resource bridge's speed on a real device, each figure printed beside its native peer:
// a frame of dynamic geometry (one DISCARD lock, 200 NOOVERWRITE appends of 16 KiB, one 1 MiB
// lock), a per-draw state change, and texture updates (a staged 1024 x 1024 dynamic texture, a
// managed DXT1 texture). The bridge side calls the slot handlers the guest thunks call.
//   qor_bench_d3d9_resources [frames (default 200)]
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "bench_device.h"
#include "core/com_vtables.h"
#include "core/guest_memory.h"
#include "core/low_memory.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/staging_pool.h"
#include "d3d9/resources/textures.h"

namespace {

int64_t qpc() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}
double seconds(int64_t ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}


void print(const char* what, double bridge, double native, double limit) {
    std::printf("%-44s bridge %10.3f us  native %10.3f us  ratio %5.2fx  (target <= %.1fx: %s)\n", what,
                bridge * 1e6, native * 1e6, bridge / native, limit, bridge / native <= limit ? "met" : "NOT met");
}

constexpr uint32_t kChunk = 16 * 1024, kAppends = 200, kBig = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    IDirect3DDevice9* device = qor_bench_make_device(L"QorD3D9ResBench");
    if (device == nullptr) {
        std::printf("no device\n");
        return 1;
    }
    device->AddRef();  // one reference for the bridge's wrap, one kept here
    const uint32_t guest_device = qor_srw_com_IDirect3DDevice9_wrap(device);
    void* cell_block = qor_srw_lowmem_alloc(0x10000, PAGE_READWRITE, false, 0);
    const uint32_t cell = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell_block));
    std::vector<unsigned char> source(kBig, 0x5A);

    // Dynamic geometry.
    IDirect3DVertexBuffer9* ring = nullptr;
    IDirect3DVertexBuffer9* big = nullptr;
    device->CreateVertexBuffer(kChunk * (kAppends + 1), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &ring, nullptr);
    device->CreateVertexBuffer(kBig, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &big, nullptr);
    ring->AddRef();
    big->AddRef();
    const uint32_t g_ring = qor_srw_com_IDirect3DVertexBuffer9_wrap(ring);
    const uint32_t g_big = qor_srw_com_IDirect3DVertexBuffer9_wrap(big);
    auto guest_frame = [&] {
        for (uint32_t i = 0; i <= kAppends; ++i) {
            qor_srw_com_IDirect3DVertexBuffer9_Lock(g_ring, i * kChunk, kChunk, cell,
                                                    i == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
            std::memcpy(qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell)), source.data(), kChunk);
            qor_srw_com_IDirect3DVertexBuffer9_Unlock(g_ring);
        }
        qor_srw_com_IDirect3DVertexBuffer9_Lock(g_big, 0, 0, cell, D3DLOCK_DISCARD);
        std::memcpy(qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell)), source.data(), kBig);
        qor_srw_com_IDirect3DVertexBuffer9_Unlock(g_big);
    };
    auto native_frame = [&] {
        void* p = nullptr;
        for (uint32_t i = 0; i <= kAppends; ++i) {
            ring->Lock(i * kChunk, kChunk, &p, i == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
            std::memcpy(p, source.data(), kChunk);
            ring->Unlock();
        }
        big->Lock(0, 0, &p, D3DLOCK_DISCARD);
        std::memcpy(p, source.data(), kBig);
        big->Unlock();
    };
    guest_frame();
    const size_t pooled_after_first = qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer).size();
    int64_t t0 = qpc();
    for (int f = 0; f < frames; ++f) guest_frame();
    const double bridge_frame = seconds(qpc() - t0) / frames;
    native_frame();
    t0 = qpc();
    for (int f = 0; f < frames; ++f) native_frame();
    const double native_frame_s = seconds(qpc() - t0) / frames;
    print("dynamic geometry frame", bridge_frame, native_frame_s, 2.0);
    std::printf("%-44s %zu pooled after the first frame, %zu after the last\n", "staging pool entries",
                pooled_after_first, qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer).size());

    // Copy-back of the 1 MiB lock against memcpy of the same size.
    void* native_bits = nullptr;
    big->Lock(0, 0, &native_bits, D3DLOCK_DISCARD);
    big->Unlock();
    t0 = qpc();
    for (int f = 0; f < frames; ++f) {
        qor_srw_com_IDirect3DVertexBuffer9_Lock(g_big, 0, 0, cell, D3DLOCK_DISCARD);
        qor_srw_com_IDirect3DVertexBuffer9_Unlock(g_big);
    }
    const double staged = seconds(qpc() - t0) / frames;
    std::vector<unsigned char> a(kBig), b(kBig);
    t0 = qpc();
    for (int f = 0; f < frames; ++f) {
        std::memcpy(a.data(), b.data(), kBig);
        std::memcpy(b.data(), a.data(), 16);
    }
    const double copy = seconds(qpc() - t0) / frames;
    std::printf("%-44s staged %7.1f MB/s  memcpy %7.1f MB/s  (%.0f %%, target >= 50 %%)\n",
                "1 MiB lock and copy-back", kBig / staged / 1e6, kBig / copy / 1e6, 100 * copy / staged);

    // A per-draw state change.
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DTexture9* tex = nullptr;
    device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    ib->AddRef();
    tex->AddRef();
    const uint32_t g_ib = qor_srw_com_IDirect3DIndexBuffer9_wrap(ib);
    const uint32_t g_tex = qor_srw_com_IDirect3DTexture9_wrap(tex);
    device->SetFVF(D3DFVF_XYZRHW);
    const int draws = frames * 100;
    device->BeginScene();
    t0 = qpc();
    for (int i = 0; i < draws; ++i) {
        qor_srw_com_IDirect3DDevice9_SetStreamSource(guest_device, 0, g_ring, 0, 16);
        qor_srw_com_IDirect3DDevice9_SetIndices(guest_device, g_ib);
        qor_srw_com_IDirect3DDevice9_SetTexture(guest_device, 0, g_tex);
        qor_srw_com_IDirect3DDevice9_DrawIndexedPrimitive(guest_device, D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    }
    const double bridge_draw = seconds(qpc() - t0) / draws;
    t0 = qpc();
    for (int i = 0; i < draws; ++i) {
        device->SetStreamSource(0, ring, 0, 16);
        device->SetIndices(ib);
        device->SetTexture(0, tex);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    }
    const double native_draw = seconds(qpc() - t0) / draws;
    device->EndScene();
    print("state change and draw", bridge_draw, native_draw, 1.5);

    // Texture updates.
    IDirect3DTexture9* dyn = nullptr;
    IDirect3DTexture9* dxt = nullptr;
    device->CreateTexture(1024, 1024, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn, nullptr);
    device->CreateTexture(256, 256, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr);
    dyn->AddRef();
    dxt->AddRef();
    const uint32_t g_dyn = qor_srw_com_IDirect3DTexture9_wrap(dyn);
    const uint32_t g_dxt = qor_srw_com_IDirect3DTexture9_wrap(dxt);
    int failures = 0;
    auto texture_run = [&](bool bridge, uint32_t proxy, IDirect3DTexture9* native, DWORD flags, bool write) {
        const int64_t start = qpc();
        for (int f = 0; f < frames; ++f) {
            D3DLOCKED_RECT r{};
            if (bridge) {
                if (qor_srw_com_IDirect3DTexture9_LockRect(proxy, 0, cell, 0, flags) != 0) ++failures;
                r.Pitch = static_cast<INT>(*qor_srw_guest_pointer<uint32_t>(cell));
                r.pBits = qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell + 4));
            } else {
                if (FAILED(native->LockRect(0, &r, nullptr, flags))) ++failures;
            }
            if (write) std::memset(r.pBits, f & 0xFF, static_cast<size_t>(r.Pitch) * 1024);
            if (bridge) {
                qor_srw_com_IDirect3DTexture9_UnlockRect(proxy, 0);
            } else {
                native->UnlockRect(0);
            }
        }
        return seconds(qpc() - start) / frames;
    };
    // Each side twice, alternating, keeping the faster run: the first locks of a texture pay
    // for the driver's own set-up.
    auto best = [&](uint32_t proxy, IDirect3DTexture9* native, DWORD flags, bool write, double* b, double* n) {
        *b = *n = 1e9;
        for (int round = 0; round < 2; ++round) {
            *n = std::min(*n, texture_run(false, 0, native, flags, write));
            *b = std::min(*b, texture_run(true, proxy, native, flags, write));
        }
    };
    double bt = 0, nt = 0;
    best(g_dyn, dyn, D3DLOCK_DISCARD, true, &bt, &nt);
    print("1024x1024 dynamic texture update", bt, nt, 2.0);
    best(g_dxt, dxt, 0, false, &bt, &nt);
    print("managed DXT1 lock", bt, nt, 1.1);
    if (failures != 0) std::printf("%d texture locks failed: the texture figures are not valid\n", failures);
    return 0;
}
