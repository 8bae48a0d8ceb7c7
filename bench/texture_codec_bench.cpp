// DXT decode and encode, the mip chain and the cache key's hash, each printed beside its peer in
// one run: the DXT codecs against libsquish (DecompressImage; CompressImage with range fit) and
// all of them against memcpy of the same bytes. Built natively by texture_benchmarks.sh.
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench_hash_chain.h"
#include "bench_table.h"
#include "d3d9/textures/dxt_codec.h"
#include "d3d9/textures/texture_key.h"
#include "d3d9/textures/texture_record.h"

using namespace qor_srw_fast_image;

namespace {

// Best of several runs, in seconds.
double best_time(const std::function<void()>& work, int runs = 7) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Timed copies and hashes store one result byte here. A volatile write must happen, so the
// compiler can't drop the work as unused.
volatile uint8_t g_sink;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Pair {
    double ours, peer;
};

// Seconds of `ours` and of `peer` in alternating rounds: the medians.
Pair alternate(const std::function<void()>& ours, const std::function<void()>& peer,
               int rounds = 7) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(seconds_of(ours));
        b.push_back(seconds_of(peer));
    }
    return {qor_bench_median(a), qor_bench_median(b)};
}

// A photograph-like test image: smooth gradients, edges and noise, alpha varying.
std::vector<uint8_t> test_image(uint32_t w, uint32_t h) {
    // size_t widens the product before the multiply, which could otherwise wrap at 32 bits for a
    // large image.
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // The fixed seed gives the same image on each run, so results can be compared between runs.
    std::mt19937 random(1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // One draw of 0 to 23 per pixel, shared by the three colour channels.
            const int n = int(random() % 24);
            // The clamp matters at the bright end: with w = 2048, x = 2047 gives 254, and noise of
            // 23 makes 277, which would wrap to 21 in a byte.
            p[0] = uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 255 / h) + n, 0, 255));
            // A checkerboard of 64-pixel squares supplies the hard edges. Its values stay within
            // 197 to 220 or 30 to 53, so no clamp is needed.
            p[2] = uint8_t(((x / 64 + y / 64) % 2) ? 220 - n : 30 + n);
            // Alpha rises by 1 per column and 2 per row, so a 4x4 block spans ten levels, and it
            // wraps to 0 after 255.
            p[3] = uint8_t((x + 2 * y) & 255);
        }
    return rgba;
}

void line(const char* what, double mpix, double peer_mpix, const char* peer, double target) {
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s vs %s", what, peer);
    qor_bench_row_at_least(figure, mpix, peer_mpix, "Mpix/s", target);
}

}  // namespace

int main() {
    const uint32_t side = 2048;
    const double pixels = double(side) * side;
    const std::vector<uint8_t> image = test_image(side, side);
    std::vector<uint8_t> copy(image.size());
    const double t_memcpy = best_time([&] {
        std::memcpy(copy.data(), image.data(), image.size());
        g_sink = copy[12345];
    });
    const double memcpy_mpix = pixels / t_memcpy / 1e6;
    std::printf("memcpy of %ux%u RGBA: %.1f Mpix/s (%.2f GB/s)\n\n", side, side, memcpy_mpix,
                image.size() / t_memcpy / 1e9);

    struct Format {
        const char* name;
        uint32_t fourcc;
        int squish_flag;
    } formats[] = {{"DXT1", kFourccDxt1, squish::kDxt1}, {"DXT5", kFourccDxt5, squish::kDxt5}};
    for (const Format& f : formats) {
        const uint64_t bytes = qor_srw_fast_image_dxt_level_bytes(side, side, f.fourcc);
        std::vector<uint8_t> ours(bytes), theirs(bytes), decoded(image.size());
        const Pair encode = alternate(
            [&] { qor_srw_fast_image_encode_dxt(image.data(), side, side, f.fourcc, ours.data()); },
            [&] {
                squish::CompressImage(image.data(), side, side, theirs.data(),
                                      f.squish_flag | squish::kColourRangeFit);
            });
        const Pair decode = alternate(
            [&] {
                qor_srw_fast_image_decode_dxt(ours.data(), side, side, f.fourcc, decoded.data());
            },
            [&] {
                squish::DecompressImage(decoded.data(), side, side, ours.data(), f.squish_flag);
            });
        const double enc = encode.ours, enc_peer = encode.peer, dec = decode.ours,
                     dec_peer = decode.peer;
        char what[64];
        std::snprintf(what, sizeof what, "%s decode %ux%u", f.name, side, side);
        line(what, pixels / dec / 1e6, pixels / dec_peer / 1e6, "libsquish decompress", 1.5);
        std::printf("%-34s %9.1f Mpix/s   %-24s %9.1f Mpix/s   ratio %5.2fx\n", "",
                    pixels / dec / 1e6, "memcpy", memcpy_mpix, (pixels / dec / 1e6) / memcpy_mpix);
        std::snprintf(what, sizeof what, "%s encode %ux%u", f.name, side, side);
        line(what, pixels / enc / 1e6, pixels / enc_peer / 1e6, "libsquish range fit", 2.0);
        std::printf("%-34s %9.1f Mpix/s   %-24s %9.1f Mpix/s   ratio %5.2fx\n", "",
                    pixels / enc / 1e6, "memcpy", memcpy_mpix, (pixels / enc / 1e6) / memcpy_mpix);
    }

    // Mip chain from 4096^2: bandwidth over the bytes read, against memcpy of those bytes.
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_fast_image_make_cached_texture(4096, 4096, kFormatA8R8G8B8, kImagePng, record))
        return 1;
    const std::vector<uint8_t> big = test_image(4096, 4096);
    std::memcpy(record->pixels.data(), big.data(), big.size());
    const uint64_t read_bytes = record->level_offset[record->level_count - 1];
    std::vector<uint8_t> scratch(read_bytes);
    const Pair mip = alternate([&] { qor_srw_fast_image_build_mip_chain(*record); },
                               [&] {
                                   std::memcpy(scratch.data(), record->pixels.data(), read_bytes);
                                   g_sink = scratch[777];
                               },
                               5);
    qor_bench_row_at_least("mip chain from 4096x4096 vs memcpy of the levels read",
                           read_bytes / mip.ours / 1e9, read_bytes / mip.peer / 1e9, "GB/s", 0.5);

    // Cache key of a source: a serial chain by its definition (the cache file names depend on
    // it), so it is shown against that chain's own latency, not against memcpy.
    std::vector<uint8_t> block(4096 + 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
    for (const uint32_t source : {4u << 20, 64u << 20}) {
        const Pair hash = alternate(
            [&] {
                const auto key = qor_srw_texture_cache_key(big.data(), source, 0);
                g_sink = static_cast<uint8_t>(key.hash_a);
            },
            [&] { g_sink = static_cast<uint8_t>(qor_bench_hash_chain(block.data(), source)); }, 5);
        char what[80];
        std::snprintf(what, sizeof what, "key hash of %u MiB vs its serial chain", source >> 20);
        qor_bench_row_at_least(what, source / hash.ours / 1e9, source / hash.peer / 1e9, "GB/s",
                               0.8);
    }
    return 0;
}
