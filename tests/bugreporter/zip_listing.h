#pragma once
// Reads a stored archive's end record and central directory, to see which entries landed in
// which archive. Byte-level checks of the format are left to real ZIP readers (the consumer
// check runs unzip and Python's zipfile on the same archives).

#include <cstdint>
#include <string>
#include <vector>

struct ZipListedEntry {
    std::string name;
    uint32_t crc = 0, size = 0, offset = 0;
};

struct ZipListing {
    bool ok = false;
    std::vector<ZipListedEntry> entries;
};

inline uint32_t zip_le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

inline ZipListing list_zip(const std::string& bytes) {
    ZipListing listing;
    if (bytes.size() < 22) return listing;
    const size_t end = bytes.size() - 22;
    if (zip_le(bytes, end, 4) != 0x06054B50u) return listing;
    const uint32_t count = zip_le(bytes, end + 10, 2);
    size_t at = zip_le(bytes, end + 16, 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || zip_le(bytes, at, 4) != 0x02014B50u) return listing;
        ZipListedEntry e;
        e.crc = zip_le(bytes, at + 16, 4);
        e.size = zip_le(bytes, at + 24, 4);
        const uint32_t name_length = zip_le(bytes, at + 28, 2);
        e.offset = zip_le(bytes, at + 42, 4);
        e.name = bytes.substr(at + 46, name_length);
        at += 46 + name_length;
        listing.entries.push_back(std::move(e));
    }
    listing.ok = at == end;
    return listing;
}

// The stored bytes of an entry (stored: they follow the local header and its name).
inline std::string zip_entry_data(const std::string& bytes, const ZipListedEntry& e) {
    const uint32_t name_length = zip_le(bytes, e.offset + 26, 2);
    return bytes.substr(e.offset + 30 + name_length, e.size);
}
