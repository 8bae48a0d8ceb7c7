/*
 * Walks a minidump's stream directory by byte offsets to find the exception's thread and code.
 */
#include "minidump_check.h"

#include <cstring>

namespace {

// Reads 0 when the four bytes would pass the end.
uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

MinidumpException read_minidump_exception(const std::string& bytes) {
    MinidumpException out;
    if (bytes.size() < 32 || u32(bytes, 0) != 0x504D444D) return out;  // "MDMP"
    const uint32_t streams = u32(bytes, 8);
    const uint32_t directory = u32(bytes, 12);
    // 12ull makes the sum 64-bit, so large header values cannot wrap. Nine entries at offset 32
    // need 140 bytes.
    if (directory + 12ull * streams > bytes.size()) return out;
    out.valid = true;
    for (uint32_t i = 0; i < streams; ++i) {
        const size_t entry = directory + 12ull * i;
        if (u32(bytes, entry) != 6) continue;  // exception stream
        const uint32_t rva = u32(bytes, entry + 8);
        if (rva + 12ull > bytes.size()) return out;
        out.has_exception = true;
        out.thread_id = u32(bytes, rva);
        out.code = u32(bytes, rva + 8);  // after ThreadId and the alignment word
    }
    return out;
}
