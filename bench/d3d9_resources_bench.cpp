// The resource bridge's speed on a real device, each figure printed beside its native peer:
// a frame of dynamic geometry (one DISCARD lock, 200 NOOVERWRITE appends of 16 KiB, one 1 MiB
// lock), a per-draw state change, and texture updates (a staged 1024 x 1024 dynamic texture, a
// managed DXT1 texture). The bridge side calls the guest vtable thunks, as a game does; the
// sides alternate in rounds and each figure is the median of its rounds.
//   qor_bench_d3d9_resources [frames (default 200)]
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "bench_clock.h"
#include "bench_device.h"
#include "bench_guest_stack.h"
#include "core/com_vtables.h"
#include "core/guest_memory.h"
#include "core/low_memory.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/staging_pool.h"
#include "d3d9/resources/textures.h"

namespace {

// Both sides work on the same native device, buffers and textures: main creates each object
// natively, wraps it for the guest side and keeps the native pointer for the peer. Guest locks
// report their result through one shared low-memory cell, which must be read after each lock and
// before the next one overwrites it. Each workload is a pair of closures, one per side, run in
// alternation by a harness. The geometry section comes first because its ring buffer later serves
// as the vertex stream for the draw test.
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

// Takes seconds and prints microseconds, so 0.0005 is shown as 500 us.
void print(const char* what, double bridge, double native, double limit) {
    qor_bench_row_at_most(what, bridge * 1e6, native * 1e6, "us", limit);
}

constexpr uint32_t kChunk = 16 * 1024, kAppends = 200, kBig = 1 << 20;
constexpr int kRounds = 9;

// Guest vtable slots.
constexpr uint32_t kBufferLock = 11, kBufferUnlock = 12, kTextureLockRect = 19,
                   kTextureUnlockRect = 20;
// Indices into the device's vtable, counted from QueryInterface at 0. A wrong index would call a
// different method with these arguments.
constexpr uint32_t kSetTexture = 65, kDrawIndexedPrimitive = 82, kSetStreamSource = 100,
                   kSetIndices = 104;

// Seconds per run of `ours` and of `peer`, each run `runs` times per round, in alternating
// rounds: the medians.
template <typename Ours, typename Peer>
QorBenchSides alternate(int runs, Ours ours, Peer peer) {
    // `runs` is given to the harness and also bounds both inner loops; the two must agree for the
    // result to be the time of one run.
    const QorBenchSides ns = qor_bench_alternate(
        runs,
        [&] {
            for (int i = 0; i < runs; ++i) ours();
        },
        [&] {
            for (int i = 0; i < runs; ++i) peer();
        },
        kRounds);
    return {ns.ours / 1e9, ns.peer / 1e9};
}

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
    // The first word receives a buffer lock's 32-bit data address. For a texture lock the first
    // word is the pitch and the second the address.
    const uint32_t cell = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell_block));
    std::vector<unsigned char> source(kBig, 0x5A);

    // Dynamic geometry.
    IDirect3DVertexBuffer9* ring = nullptr;
    IDirect3DVertexBuffer9* big = nullptr;
    // The ring holds one chunk more than the appends because the frame loop runs from 0 to
    // kAppends inclusive. The last lock starts at 200 * 16384 = 3276800 and ends exactly at the
    // end of the buffer.
    device->CreateVertexBuffer(kChunk * (kAppends + 1), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                               D3DPOOL_DEFAULT, &ring, nullptr);
    device->CreateVertexBuffer(kBig, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                               &big, nullptr);
    ring->AddRef();
    big->AddRef();
    const uint32_t g_ring = qor_srw_com_IDirect3DVertexBuffer9_wrap(ring);
    const uint32_t g_big = qor_srw_com_IDirect3DVertexBuffer9_wrap(big);
    QorBenchGuestStack guest;
    // The two method addresses come from the ring's proxy but also serve the big buffer; the
    // object is chosen by the first argument.
    const uint32_t lock = qor_bench_guest_method(g_ring, kBufferLock);
    const uint32_t unlock = qor_bench_guest_method(g_ring, kBufferUnlock);
    auto guest_frame = [&] {
        // Only the first lock discards the old contents. The later ones promise not to touch data
        // in use, which holds because each lock covers its own chunk.
        for (uint32_t i = 0; i <= kAppends; ++i) {
            guest.call(lock, {g_ring, i * kChunk, kChunk, cell,
                              i == 0 ? 0x2000u : 0x1000u});  // DISCARD, NOOVERWRITE
            // The address is read from the cell after every lock, since it may differ from one
            // lock to the next.
            std::memcpy(qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell)),
                        source.data(), kChunk);
            guest.call(unlock, {g_ring});
        }
        // Offset 0 with size 0 locks the whole buffer.
        guest.call(lock, {g_big, 0, 0, cell, D3DLOCK_DISCARD});
        std::memcpy(qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell)),
                    source.data(), kBig);
        guest.call(unlock, {g_big});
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
    // One untimed frame per side lets first-use allocations happen before the counter is read
    // below. Reading it earlier would count them against the steady state.
    guest_frame();
    native_frame();
    const uint64_t allocations_after_first = qor_srw_d3d9_staging_heap_allocations();
    // The default 200 frames give 22 per round and 198 in total; fewer than 9 frames still give
    // one per round.
    const int per_round = std::max(1, frames / kRounds);
    const QorBenchSides geometry = alternate(per_round, guest_frame, native_frame);
    print("dynamic geometry frame (DISCARD + 200 NOOVERWRITE 16 KiB + 1 MiB)", geometry.ours,
          geometry.peer, 2.0);
    const uint64_t frames_run = uint64_t{static_cast<uint64_t>(per_round)} * kRounds;
    const uint64_t taken = qor_srw_d3d9_staging_heap_allocations() - allocations_after_first;
    // The verdict tests the raw count, so a single allocation in 198 frames fails although the
    // printed rate is only about 0.005.
    qor_bench_row("  low-heap staging allocations per frame after the first",
                  static_cast<double>(taken) / frames_run, 0, "", "0", qor_bench_met(taken == 0));

    // Copy-back of the 1 MiB lock against memcpy of the same size.
    void* native_bits = nullptr;
    big->Lock(0, 0, &native_bits, D3DLOCK_DISCARD);
    big->Unlock();
    std::vector<unsigned char> a(kBig), b(kBig);
    const QorBenchSides copy_back = alternate(
        per_round,
        [&] {
            // Nothing is written between lock and unlock, so the time covers the bridge's own work
            // on the buffer without a guest fill.
            guest.call(lock, {g_big, 0, 0, cell, D3DLOCK_DISCARD});
            guest.call(unlock, {g_big});
        },
        [&] {
            std::memcpy(a.data(), b.data(), kBig);
            // Feeding a few bytes back makes each copy depend on the one before, so the compiler
            // cannot treat the repeated copies as redundant.
            std::memcpy(b.data(), a.data(), 16);
        });
    // Seconds per run become MB/s here, so 1048576 bytes in 0.0001 s is about 10486. Higher is
    // better, and the bridge must reach at least half of the memcpy rate.
    qor_bench_row_at_least("1 MiB lock and copy-back vs memcpy", kBig / copy_back.ours / 1e6,
                           kBig / copy_back.peer / 1e6, "MB/s", 0.5);

    // A per-draw state change.
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DTexture9* tex = nullptr;
    device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    ib->AddRef();
    tex->AddRef();
    const uint32_t g_ib = qor_srw_com_IDirect3DIndexBuffer9_wrap(ib);
    const uint32_t g_tex = qor_srw_com_IDirect3DTexture9_wrap(tex);
    // Set once natively, so both sides draw with the same vertex format. Its four floats per
    // vertex match the stride of 16 passed to SetStreamSource.
    device->SetFVF(D3DFVF_XYZRHW);
    // The default gives 20000 draws, or 2222 per round.
    const int draws = frames * 100;
    // Draw calls are valid only between BeginScene and EndScene, so the scene stays open across
    // all rounds of both sides.
    device->BeginScene();
    // Method addresses are fetched before timing starts, so the measured guest side consists of
    // the calls alone.
    const uint32_t set_stream = qor_bench_guest_method(guest_device, kSetStreamSource);
    const uint32_t set_indices = qor_bench_guest_method(guest_device, kSetIndices);
    const uint32_t set_texture = qor_bench_guest_method(guest_device, kSetTexture);
    const uint32_t draw = qor_bench_guest_method(guest_device, kDrawIndexedPrimitive);
    const QorBenchSides state = alternate(
        draws / kRounds,
        [&] {
            guest.call(set_stream, {guest_device, 0, g_ring, 0, 16});
            guest.call(set_indices, {guest_device, g_ib});
            guest.call(set_texture, {guest_device, 0, g_tex});
            guest.call(draw, {guest_device, D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2});
        },
        [&] {
            device->SetStreamSource(0, ring, 0, 16);
            device->SetIndices(ib);
            device->SetTexture(0, tex);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        });
    device->EndScene();
    print("state change and draw", state.ours, state.peer, 1.5);

    // Texture updates.
    IDirect3DTexture9* dyn = nullptr;
    IDirect3DTexture9* dxt = nullptr;
    device->CreateTexture(1024, 1024, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn,
                          nullptr);
    device->CreateTexture(256, 256, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr);
    dyn->AddRef();
    dxt->AddRef();
    const uint32_t g_dyn = qor_srw_com_IDirect3DTexture9_wrap(dyn);
    const uint32_t g_dxt = qor_srw_com_IDirect3DTexture9_wrap(dxt);
    int failures = 0;
    // Returns the mean seconds per frame for the side chosen by `bridge`. Set `write` only for a
    // texture with 1024 rows, because the fill length is the pitch times 1024; at a pitch of 4096
    // that is 4 MiB.
    auto texture_run = [&](bool bridge, uint32_t proxy, IDirect3DTexture9* native, DWORD flags,
                           bool write) {
        const int64_t start = qpc();
        for (int f = 0; f < frames; ++f) {
            D3DLOCKED_RECT r{};
            if (bridge) {
                // The method address is looked up on every call here, so the lookup is part of the
                // bridge's time.
                if (guest.call(qor_bench_guest_method(proxy, kTextureLockRect),
                               {proxy, 0, cell, 0, flags}) != 0) {
                    ++failures;
                }
                // The guest's locked rectangle is two 32-bit words, while the native structure has
                // a 64-bit pointer, so the fields are rebuilt one by one.
                r.Pitch = static_cast<INT>(*qor_srw_guest_pointer<uint32_t>(cell));
                r.pBits = qor_srw_guest_pointer<void>(*qor_srw_guest_pointer<uint32_t>(cell + 4));
            } else {
                if (FAILED(native->LockRect(0, &r, nullptr, flags))) ++failures;
            }
            if (write) std::memset(r.pBits, f & 0xFF, static_cast<size_t>(r.Pitch) * 1024);
            if (bridge) {
                guest.call(qor_bench_guest_method(proxy, kTextureUnlockRect), {proxy, 0});
            } else {
                native->UnlockRect(0);
            }
        }
        return seconds(qpc() - start) / frames;
    };
    // Alternating rounds after one of each side: the first locks of a texture pay for the
    // driver's own set-up.
    auto best = [&](uint32_t proxy, IDirect3DTexture9* native, DWORD flags, bool write, double* b,
                    double* n) {
        texture_run(false, 0, native, flags, write);
        texture_run(true, proxy, native, flags, write);
        std::vector<double> bs, ns;
        // Five rounds per side are kept and their median is reported, not the fastest round.
        for (int round = 0; round < 5; ++round) {
            bs.push_back(texture_run(true, proxy, native, flags, write));
            ns.push_back(texture_run(false, 0, native, flags, write));
        }
        *b = qor_bench_median(bs);
        *n = qor_bench_median(ns);
    };
    double bt = 0, nt = 0;
    best(g_dyn, dyn, D3DLOCK_DISCARD, true, &bt, &nt);
    print("1024x1024 dynamic texture update", bt, nt, 2.0);
    // Runs without writing, so this figure is the cost of the lock and unlock pair alone.
    best(g_dxt, dxt, 0, false, &bt, &nt);
    print("managed DXT1 lock", bt, nt, 1.1);
    // A failed lock can return early and look fast, so any failure on either side, warm-up runs
    // included, marks the figures as invalid.
    if (failures != 0)
        std::printf("%d texture locks failed: the texture figures are not valid\n", failures);
    return 0;
}
