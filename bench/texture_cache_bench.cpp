// Texture cache hits and texture loads on a real device, each beside its peer in alternating
// rounds: the key hash plus a memory-cache find against the hash's own serial chain (the cache
// file names depend on the hash, so it cannot be split into independent lanes), a warm
// `.qortex` read against memcpy of the file's bytes into new memory (as the read must fill a
// new record), and 200 mixed PNG, TGA and DDS files through the loader's guest thunk against the
// system's D3DX called directly.
//   qor_bench_texture_cache
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_device.h"
#include "bench_guest_stack.h"
#include "bench_hash_chain.h"
#include "core/api_bodies.h"
#include "core/com_vtables.h"
#include "core/guest_memory.h"
#include "core/low_memory.h"
#include "d3d9/d3dx/d3dx_texture.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/device/device_internal.h"
#include "d3d9/resources/resource_common.h"
#include "d3d9/resources/textures.h"
#include "d3d9/textures/disk_cache.h"
#include "d3d9/textures/memory_cache.h"
#include "d3d9/textures/qortex_format.h"
#include "d3d9/textures/texture_key.h"
#include "image_files.h"

namespace fi = qor_srw_fast_image;

namespace {

// The value of D3DX_DEFAULT, passed below for width, height, mip levels and both filters, so that
// each side works these out from the file.
constexpr uint32_t kDefault = 0xFFFFFFFF;
// Results are added here; since it is volatile, the compiler cannot remove the measured work as
// unused.
volatile uint64_t g_sink;

void hash_and_find() {
    std::vector<uint8_t> block(4096 + 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
    for (const uint32_t bytes : {256u << 10, 4u << 20, 64u << 20}) {
        std::vector<uint8_t> source(bytes);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
        QorSRWMemoryTextureCache cache(768ull << 20);
        for (uint32_t n = 0; n < 200; ++n) {
            std::shared_ptr<fi::CachedTextureData> r;
            fi::qor_srw_fast_image_make_cached_texture(16, 16, fi::kFormatA8R8G8B8, fi::kImagePng,
                                                       r);
            cache.insert(QorSRWTextureCacheKey{bytes, 0, n * 77ull, n * 99ull}, r);
        }
        std::shared_ptr<fi::CachedTextureData> record;
        fi::qor_srw_fast_image_make_cached_texture(256, 256, fi::kFormatA8R8G8B8, fi::kImagePng,
                                                   record);
        cache.insert(qor_srw_texture_cache_key(source.data(), bytes, 0), record);
        const uint64_t reps = bytes >= (64u << 20) ? 2 : (64u << 20) / bytes;
        const QorBenchSides hit = qor_bench_alternate(
            reps,
            [&] {
                for (uint64_t i = 0; i < reps; ++i) {
                    const auto found =
                        cache.find(qor_srw_texture_cache_key(source.data(), bytes, 0));
                    g_sink = g_sink + (found != nullptr);
                }
            },
            [&] {
                for (uint64_t i = 0; i < reps; ++i)
                    g_sink = g_sink + qor_bench_hash_chain(block.data(), bytes);
            },
            5);
        char what[80];
        std::snprintf(what, sizeof what,
                      "key hash + memory find, %u KiB source, vs the hash's serial chain",
                      bytes >> 10);
        qor_bench_row_at_most(what, hit.ours / 1e3, hit.peer / 1e3, "us", 1.25);
    }
}

void warm_qortex_read() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"qor-bench-qortex-" + std::to_wstring(GetCurrentProcessId());
    auto* disk = new QorSRWDiskTextureCache(true, folder, 1024ull << 20);
    for (const uint32_t side : {256u, 1024u, 2048u}) {
        std::shared_ptr<fi::CachedTextureData> record;
        fi::qor_srw_fast_image_make_cached_texture(side, side, fi::kFormatA8R8G8B8, fi::kImageTga,
                                                   record);
        for (size_t i = 0; i < record->pixels.size(); ++i)
            record->pixels[i] = static_cast<uint8_t>(i * 31);
        const QorSRWTextureCacheKey key{side, 0, side * 3ull, side * 5ull};
        disk->write_file(key, record);
        std::shared_ptr<fi::CachedTextureData> back;
        disk->load(key, back);  // warms the system's file cache
        const uint64_t bytes = record->pixels.size() + 64;
        const uint64_t reps = std::max<uint64_t>(4, (64ull << 20) / bytes);
        std::vector<uint8_t> from(bytes, 1), to(bytes);
        // The peer copies into memory as new as the record the read fills.
        const QorBenchSides read = qor_bench_alternate(
            reps,
            [&] {
                for (uint64_t i = 0; i < reps; ++i) {
                    std::shared_ptr<fi::CachedTextureData> r;
                    g_sink = g_sink + disk->load(key, r);
                }
            },
            [&] {
                for (uint64_t i = 0; i < reps; ++i) {
                    std::unique_ptr<uint8_t[]> fresh(new uint8_t[bytes]);
                    std::memcpy(fresh.get(), from.data(), bytes);
                    g_sink = g_sink + fresh[i % bytes];
                }
            });
        // For information: memcpy into memory already touched, and the same file read into it.
        const std::string name = qor_srw_texcache_file_name(key);
        const std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
        const QorBenchSides warm = qor_bench_alternate(
            reps,
            [&] {
                for (uint64_t i = 0; i < reps; ++i) {
                    HANDLE file =
                        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
                    g_sink = g_sink + qor_srw_texcache_read_exact(file, to.data(), bytes);
                    CloseHandle(file);
                }
            },
            [&] {
                for (uint64_t i = 0; i < reps; ++i) {
                    std::memcpy(to.data(), from.data(), bytes);
                    g_sink = g_sink + to[i % bytes];
                }
            });
        char what[96];
        // Throughputs (MB/s), so that "at least 25 %" reads as a ratio of at least 0.25.
        std::snprintf(what, sizeof what, "warm .qortex read %ux%u vs memcpy into new memory", side,
                      side);
        const double mb = static_cast<double>(bytes) / 1e6;
        const bool targeted = side >= 1024;
        if (targeted) {
            qor_bench_row_at_least(what, mb / read.ours * 1e9, mb / read.peer * 1e9, "MB/s", 0.25);
        } else {
            qor_bench_row(what, mb / read.ours * 1e9, mb / read.peer * 1e9, "MB/s",
                          "(no target at this size)", "info");
        }
        std::snprintf(what, sizeof what, "  the file into a reused buffer %ux%u vs memcpy into it",
                      side, side);
        qor_bench_row(what, mb / warm.ours * 1e9, mb / warm.peer * 1e9, "MB/s", "(for information)",
                      "info");
        DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(folder.c_str());
}

// Copies with memcpy, so the offset need not be aligned. Four bytes from that offset must lie
// inside the vector, and the value lands in the machine's own little-endian order, as DDS and TGA
// headers need.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// DXT5, `side` square, one level or the whole chain, blocks varied by `seed`.
std::vector<uint8_t> dds_file(uint32_t side, bool chain, uint32_t seed) {
    uint32_t levels = 1;
    uint64_t bytes = 0;
    for (uint32_t s = side;; s /= 2) {
        bytes += uint64_t{std::max(1u, s / 4)} * std::max(1u, s / 4) * 16;
        if (!chain || s == 1) break;
        ++levels;
    }
    std::vector<uint8_t> f(128 + bytes);
    std::memcpy(&f[0], "DDS ", 4);
    put32(f, 4, 124);
    put32(f, 8, 0x1007 | 0x80000 | (chain ? 0x20000 : 0));
    put32(f, 12, side);
    put32(f, 16, side);
    put32(f, 28, levels);
    put32(f, 76, 32);
    put32(f, 80, 4);
    put32(f, 84, 0x35545844);
    put32(f, 108, 0x1000);
    for (size_t i = 128; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>((i + seed) * 2654435761u >> 13);
    return f;
}

std::vector<uint8_t> png_of(uint32_t side, uint32_t seed) {
    PngImage image;
    image.width = image.height = side;
    image.colour_type = 6;
    image.samples.resize(uint64_t{side} * side * 4);
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint8_t>((i + seed) * 7 >> 3);
    return png_file(image);
}

std::vector<uint8_t> tga_of(uint32_t side, uint32_t bits, bool rle, uint32_t seed) {
    const uint32_t bpp = bits / 8;
    std::vector<uint8_t> f(18, 0);
    f[2] = rle ? 10 : 2;
    put32(f, 12, side | (side << 16));
    f[16] = static_cast<uint8_t>(bits);
    f[17] = bits == 32 ? 8 : 0;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side;) {
            const uint8_t px[4] = {static_cast<uint8_t>(x / 8 + seed), static_cast<uint8_t>(y), 40,
                                   255};
            if (rle) {
                f.push_back(0x87);  // eight equal pixels
                f.insert(f.end(), px, px + bpp);
                x += 8;
            } else {
                f.insert(f.end(), px, px + bpp);
                x += 1;
            }
        }
    }
    return f;
}

// Times are sums in nanoseconds over the textures counted, and become averages only when printed.
// A texture with any failed load adds nothing here.
struct Timings {
    double fast = 0, cached = 0, d3dx = 0;
    uint32_t count = 0, slower = 0, fast_paths = 0, cache_paths = 0;
};

void load_200(IDirect3DDevice9* device) {
    device->AddRef();
    const uint32_t guest_device = qor_srw_com_IDirect3DDevice9_wrap(device);
    using Create = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT, DWORD,
                                    D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR, void*,
                                    PALETTEENTRY*, IDirect3DTexture9**);
    const auto d3dx =
        reinterpret_cast<Create>(qor_srw_texture_resolve_D3DXCreateTextureFromFileInMemoryEx());
    if (d3dx == nullptr) {
        std::printf("no system D3DX\n");
        return;
    }
    struct File {
        const char* kind;
        std::vector<uint8_t> bytes;
    };
    // Texture i; variants differ in their pixels only, so each is a cold miss of the cache.
    auto make = [](uint32_t i, uint32_t variant) -> File {
        const uint32_t side = i % 3 == 0 ? 512 : 256, seed = i + 1000 * variant;
        switch (i % 5) {
        case 0:
            return {"PNG", png_of(side, seed)};
        case 1:
            return {"TGA", tga_of(side, i % 2 ? 32 : 24, false, seed)};
        case 2:
            return {"TGA", tga_of(side, 32, true, seed)};
        case 3:
            return {"DDS", dds_file(side, false, seed)};
        default:
            return {"DDS", dds_file(side, true, seed)};
        }
    };
    constexpr uint32_t kTextures = 200, kTries = 3;
    std::vector<File> files;
    for (uint32_t i = 0; i < kTextures; ++i) files.push_back(make(i, 0));
    uint64_t most = 0;
    for (const File& f : files) most = std::max<uint64_t>(most, f.bytes.size());
    void* low = qor_srw_lowmem_alloc(most + 0x10000, PAGE_READWRITE, false, 0);
    if (low == nullptr) {
        std::printf("no low memory\n");
        return;
    }
    const uint32_t src = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low));
    const uint32_t out = src + static_cast<uint32_t>((most + 15) & ~uint64_t{15});
    QorBenchGuestStack guest;
    auto through_loader = [&](const File& f) {
        const double start = qor_bench_now_ns();
        const uint32_t hr = guest.call(
            qor_srw_win_D3DXCreateTextureFromFileInMemoryEx,
            {guest_device, src, static_cast<uint32_t>(f.bytes.size()), kDefault, kDefault, kDefault,
             0, 0, D3DPOOL_MANAGED, kDefault, kDefault, 0, 0, 0, out});
        const double ns = qor_bench_now_ns() - start;
        uint32_t proxy = 0;
        std::memcpy(&proxy, qor_srw_guest_pointer<void>(out), 4);
        if (hr == 0 && proxy != 0) qor_srw_com_IDirect3DTexture9_Release(proxy);
        return hr == 0 ? ns : -1.0;
    };
    auto through_d3dx = [&](const File& f) {
        IDirect3DTexture9* t = nullptr;
        const double start = qor_bench_now_ns();
        const HRESULT hr =
            d3dx(device, qor_srw_guest_pointer<void>(src), static_cast<UINT>(f.bytes.size()),
                 kDefault, kDefault, kDefault, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, kDefault,
                 kDefault, 0, nullptr, nullptr, &t);
        const double ns = qor_bench_now_ns() - start;
        if (t != nullptr) t->Release();
        return SUCCEEDED(hr) ? ns : -1.0;
    };
    // Warm both sides up on bytes of their own.
    for (const File* f : {&files[0], &files[1], &files[3]}) {
        std::vector<uint8_t> warm = f->bytes;
        if (!warm.empty()) warm[warm.size() - 1] ^= 0x55;
        std::memcpy(low, warm.data(), warm.size());
        through_loader({f->kind, warm});
        through_d3dx({f->kind, warm});
    }
    Timings png, tga, dds;
    uint32_t failures = 0;
    // Each figure is the median of three alternating rounds: a first load (a new variant each
    // round), the system's D3DX on the same bytes, then the repeat served by the memory cache.
    for (uint32_t i = 0; i < kTextures; ++i) {
        const File& f = files[i];
        Timings& t = f.kind[0] == 'P' ? png : f.kind[0] == 'T' ? tga : dds;
        std::vector<double> ours, peer, again;
        bool failed = false;
        for (uint32_t v = kTries; v-- > 0;) {
            const File variant = v == 0 ? f : make(i, v);
            std::memcpy(low, variant.bytes.data(), variant.bytes.size());
            ours.push_back(through_loader(variant));
            peer.push_back(through_d3dx(variant));
            again.push_back(through_loader(variant));
        }
        for (const auto* side : {&ours, &peer, &again}) {
            for (const double ns : *side) failed = failed || ns < 0;
        }
        if (failed) {
            ++failures;
            continue;
        }
        const double first = qor_bench_median(ours), system = qor_bench_median(peer);
        t.fast += first;
        t.cached += qor_bench_median(again);
        t.d3dx += system;
        t.count += 1;
        if (first > system) t.slower += 1;
    }
    if (failures != 0) std::printf("200 textures: %u loads FAILED\n", failures);
    for (const auto& [name, t] :
         {std::pair<const char*, const Timings&>{"PNG", png}, {"TGA", tga}, {"DDS", dds}}) {
        if (t.count == 0) continue;
        char what[96], target[64];
        std::snprintf(what, sizeof what,
                      "%s x%u first load through the thunk vs system D3DX (mean)", name, t.count);
        std::snprintf(target, sizeof target, "none slower (%u of %u are)", t.slower, t.count);
        qor_bench_row(what, t.fast / t.count / 1e3, t.d3dx / t.count / 1e3, "us", target,
                      qor_bench_met(t.slower == 0));
        std::snprintf(what, sizeof what, "%s x%u repeat load (memory cache) vs system D3DX (mean)",
                      name, t.count);
        if (name[0] == 'D') {
            // DDS files are not cached: their repeat takes the fast DDS path again.
            qor_bench_row(what, t.cached / t.count / 1e3, t.d3dx / t.count / 1e3, "us",
                          "(not cached)", "info");
        } else {
            qor_bench_row_at_most(what, t.cached / t.count / 1e3, t.d3dx / t.count / 1e3, "us",
                                  0.2);
        }
    }
}

}  // namespace

int main() {
    // The load figures are for the memory cache; the disk cache would persist between runs.
    SetEnvironmentVariableW(L"QOR_SRW_TEX_DISK_CACHE", L"0");
    hash_and_find();
    warm_qortex_read();
    // The first two benchmarks need no device, so their figures are already printed if this one
    // cannot be made.
    IDirect3DDevice9* device = qor_bench_make_device(L"QorTexCacheBench");
    if (device == nullptr) {
        std::printf("no device\n");
        return 1;
    }
    load_200(device);
    return 0;
}
