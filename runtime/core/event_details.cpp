/*
 * Builds the JSON detail of a slow texture call from the call's parameters and, if the data begins
 * with a complete DDS header, from that header's fields. Null and length checks come before each
 * read of the data, so short or missing data yields "none" and zeros instead.
 */
#include "core/event_details.h"

#include <cstdio>
#include <cstring>

namespace {

// Joins single bytes, lowest first, so p needs no alignment.
uint32_t read_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The DDS four-character code as JSON string content. Printable characters are kept, but a
// quote or a backslash is escaped so that the line stays valid JSON.
void format_fourcc(const unsigned char* fourcc, char* out, size_t out_size) {
    // One unprintable byte switches the whole code to hexadecimal: the bytes 71 00 00 00 become
    // 0x00000071.
    bool printable = true;
    for (int i = 0; i < 4; ++i) printable = printable && fourcc[i] >= 0x20 && fourcc[i] <= 0x7E;
    if (!printable) {
        std::snprintf(out, out_size, "0x%08x", static_cast<unsigned>(read_u32(fourcc)));
        return;
    }
    size_t n = 0;
    // A turn may write an escape and a character, and the final zero needs room too. Four escaped
    // characters take 9 bytes, which fits the caller's 16.
    for (int i = 0; i < 4 && n + 2 < out_size; ++i) {
        if (fourcc[i] == '"' || fourcc[i] == '\\') out[n++] = '\\';
        out[n++] = static_cast<char>(fourcc[i]);
    }
    out[n] = 0;
}

}  // namespace

size_t qor_srw_format_slow_texture_detail(const QorSRWSlowTextureInfo& info, char* out,
                                          size_t out_size) {
    const auto* data = static_cast<const unsigned char*>(info.data);
    char header[16] = "none";
    if (data != nullptr && info.bytes >= 4) {
        std::snprintf(header, sizeof header, "%02x%02x%02x%02x", data[0], data[1], data[2],
                      data[3]);
    }
    // The 128 bytes are the 4-byte magic and the 124-byte header, so the fixed offsets read below,
    // up to 88 + 4, stay inside the data.
    bool dds = data != nullptr && info.bytes >= 128 && std::memcmp(data, "DDS ", 4) == 0 &&
               read_u32(data + 4) == 124;
    uint32_t dds_w = 0, dds_h = 0, dds_mips = 0;
    char fourcc[16] = "none";
    if (dds) {
        dds_h = read_u32(data + 12);
        dds_w = read_u32(data + 16);
        dds_mips = read_u32(data + 28);
        // Flag 0x4 says that the four-character code is valid; without it the bit count is shown,
        // such as "rgb32".
        if (read_u32(data + 80) & 0x4) {
            format_fourcc(data + 84, fourcc, sizeof fourcc);
        } else {
            std::snprintf(fourcc, sizeof fourcc, "rgb%u",
                          static_cast<unsigned>(read_u32(data + 88)));
        }
    }
    int n = std::snprintf(
        out, out_size,
        "{\"api\":\"%s\",\"ms\":%.2f,\"tid\":%lu,\"bytes\":%u,\"hdr\":\"%s\",\"req_w\":%u,"
        "\"req_h\":%u,\"req_mips\":%u,\"usage\":%u,\"req_fmt\":%u,\"pool\":%u,\"filter\":%u,"
        "\"mipfilter\":%u,\"dds\":%s,\"dds_w\":%u,\"dds_h\":%u,\"dds_mips\":%u,"
        "\"dds_fourcc\":\"%s\",\"out_w\":%u,\"out_h\":%u,\"out_mips\":%u,\"out_fmt\":%u}",
        info.api != nullptr ? info.api : "tex", info.ms, info.tid, info.bytes, header, info.req_w,
        info.req_h, info.req_mips, info.usage, info.req_fmt, info.pool, info.filter, info.mipfilter,
        dds ? "true" : "false", dds_w, dds_h, dds_mips, fourcc, info.out_w, info.out_h,
        info.out_mips, info.out_fmt);
    // snprintf returns the length the full text would have had, so a cut text is reported as
    // out_size - 1, the characters really stored.
    if (n < 0) return 0;
    return static_cast<size_t>(n) < out_size ? static_cast<size_t>(n) : out_size - 1;
}
