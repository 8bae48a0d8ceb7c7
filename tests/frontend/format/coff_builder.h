#pragma once
// Builds small COFF x64 objects byte by byte for the binder's tests, and reads their symbol
// names back.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace coff_test {

struct Symbol {
    std::string name;
    uint32_t value = 0;
    int16_t section = 0;  // 0: undefined
    uint8_t storage_class = 2;
    uint8_t aux = 0;  // auxiliary records that follow (zero-filled)
};

struct Object {
    uint16_t machine = 0x8664;
    uint16_t optional_header = 0;
    std::vector<std::string> sections;  // names only; no contents
    std::vector<Symbol> symbols;
};

inline void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the bits
    // already gathered.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Header, section headers, symbol table, string table, in that order (as NASM lays them out).
inline std::string build(const Object& o) {
    size_t records = 0;
    for (const Symbol& s : o.symbols) records += 1 + s.aux;
    const size_t symbols_at = 20 + 40 * o.sections.size();
    std::string b(symbols_at + 18 * records + 4, '\0');
    put16(b, 0, o.machine);
    put16(b, 2, static_cast<uint16_t>(o.sections.size()));
    put32(b, 8, static_cast<uint32_t>(symbols_at));
    put32(b, 12, static_cast<uint32_t>(records));
    put16(b, 16, o.optional_header);
    for (size_t i = 0; i < o.sections.size(); ++i) {
        std::memcpy(&b[20 + 40 * i], o.sections[i].data(),
                    std::min<size_t>(8, o.sections[i].size()));
    }
    std::string strings;
    size_t k = 0;
    for (const Symbol& s : o.symbols) {
        const size_t r = symbols_at + 18 * k;
        if (s.name.size() <= 8) {
            std::memcpy(&b[r], s.name.data(), s.name.size());
        } else {
            put32(b, r + 4, static_cast<uint32_t>(4 + strings.size()));
            strings += s.name;
            strings.push_back('\0');
        }
        put32(b, r + 8, s.value);
        put16(b, r + 12, static_cast<uint16_t>(s.section));
        b[r + 16] = static_cast<char>(s.storage_class);
        b[r + 17] = static_cast<char>(s.aux);
        k += 1 + s.aux;
    }
    const size_t strings_at = symbols_at + 18 * records;
    put32(b, strings_at, static_cast<uint32_t>(4 + strings.size()));
    b += strings;
    return b;
}

// Name of symbol record k, resolved through the string table.
inline std::string symbol_name(const std::string& b, size_t k) {
    const size_t symbols_at = get32(b, 8);
    const size_t strings_at = symbols_at + 18 * get32(b, 12);
    const size_t r = symbols_at + 18 * k;
    // A name of exactly 8 bytes has no terminator, hence strnlen.
    if (get32(b, r) != 0) return std::string(b.c_str() + r, strnlen(b.c_str() + r, 8));
    return std::string(b.c_str() + strings_at + get32(b, r + 4));
}

inline std::string section_name(const std::string& b, size_t i) {
    return std::string(b.c_str() + 20 + 40 * i, strnlen(b.c_str() + 20 + 40 * i, 8));
}

}  // namespace coff_test
