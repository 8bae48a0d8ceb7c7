#include "coff_binder.h"
#include "text_lines.h"

#include <cstdio>
#include <cstring>

namespace qor::frontend {

namespace {

constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSymbolSize = 18;

const char* const kWindowAndInputNames[] = {
    "UpdateWindow",     "SetForegroundWindow", "PeekMessageA", "TranslateMessage",
    "DispatchMessageA", "GetCursorPos",        "SetCursorPos", "ClientToScreen",
};

uint16_t read_u16(const std::string& b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

uint32_t read_u32(const std::string& b, uint64_t at) {
    return static_cast<uint32_t>(read_u16(b, at)) | static_cast<uint32_t>(read_u16(b, at + 2))
                                                        << 16;
}

void write_u32(std::string& b, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// Bytes up to the first NUL, at most `limit` of them.
std::string_view c_string(const std::string& b, uint64_t at, uint64_t limit) {
    const char* start = b.data() + at;
    // A name that fills its field has no NUL, so the search stops at the limit and the whole field
    // is the name. The view points into the buffer and must be used before that buffer changes.
    const void* nul = std::memchr(start, 0, limit);
    return {start, nul ? static_cast<size_t>(static_cast<const char*>(nul) - start)
                       : static_cast<size_t>(limit)};
}

}  // namespace

bool is_window_and_input_name(std::string_view name) {
    for (const char* n : kWindowAndInputNames) {
        if (name == n) return true;
    }
    return false;
}

std::vector<std::string> parse_missing_names(std::string_view text) {
    std::vector<std::string> names;
    for_each_line(text, [&](std::string_view line) {
        const size_t first = line.find('"');
        if (first == std::string_view::npos) return;
        const size_t second = line.find('"', first + 1);
        if (second == std::string_view::npos) return;
        // An empty pair of quotes still adds an entry and takes a number, so later names keep
        // their positions: lines with "f", "" and "g" get 0, 1 and 2.
        names.emplace_back(line.substr(first + 1, second - first - 1));
    });
    return names;
}

std::string missing_symbol_tag(size_t index) {
    char tag[48];
    // Four digits are a minimum, not a limit: 7 gives 0007 and 12345 stays whole. The 16-letter
    // prefix, 20 digits at most and the NUL fit in 48 bytes.
    std::snprintf(tag, sizeof tag, "qor_srw_missing_%04zu", index);
    return tag;
}

SymbolRenameMap build_symbol_rename_map(const std::vector<std::string>& missing_names) {
    SymbolRenameMap map;
    for (size_t i = 0; i < missing_names.size(); ++i) {
        const std::string& name = missing_names[i];
        if (is_window_and_input_name(name)) {
            std::string target = "qor_srw_win_" + name;
            map[name] = target;
            // The numbered tag leads to the same export, so an object that already refers to the
            // tag is bound like one that uses the plain name.
            map[missing_symbol_tag(i)] = std::move(target);
        } else {
            // When a name occurs twice, the later index replaces the earlier one.
            map[name] = missing_symbol_tag(i);
        }
    }
    return map;
}

BindStatus bind_coff_buffer(std::string& object, const SymbolRenameMap& renames,
                            std::string& appended, int32_t& renamed_count) {
    // All offsets are 64-bit: a header's 32-bit fields can point anywhere, and their sums must
    // not wrap into the buffer.
    const uint64_t size = object.size();
    if (size < kFileHeaderSize) return BindStatus::too_short;
    if (read_u16(object, 0) != 0x8664) return BindStatus::not_x64;
    if (read_u16(object, 16) != 0) return BindStatus::optional_header;

    const uint64_t sections = read_u16(object, 2);
    if (kFileHeaderSize + kSectionHeaderSize * sections > size) {
        return BindStatus::section_table_outside;
    }
    const uint64_t symbols_at = read_u32(object, 8);
    const uint64_t symbol_count = read_u32(object, 12);
    const uint64_t strings_at = symbols_at + kSymbolSize * symbol_count;
    // The table's first four bytes hold its own size, those four included. With symbols at 100 and
    // two records it starts at 136, and a size of 4 requires a file of exactly 140 bytes. The
    // first test guards the read in the second, and passing it also puts each symbol record inside
    // the buffer.
    if (strings_at + 4 > size || strings_at + read_u32(object, strings_at) != size) {
        return BindStatus::string_table_mismatch;
    }

    // Renames first collected, then applied, so that a failure leaves the object untouched.
    struct Rename {
        uint64_t record;
        uint32_t name_offset;
    };
    std::vector<Rename> pending;
    std::string tail;
    for (uint64_t k = 0; k < symbol_count;) {
        const uint64_t record = symbols_at + kSymbolSize * k;
        const uint8_t aux = static_cast<uint8_t>(object[record + 17]);
        const bool qualifies = read_u16(object, record + 12) == 0 &&  // SectionNumber: undefined
                               static_cast<uint8_t>(object[record + 16]) == 2 &&  // external
                               read_u32(object, record + 8) == 0 &&  // Value: not common
                               aux == 0;
        if (qualifies) {
            std::string_view name;
            bool named = true;
            // Four zero bytes mark a long name, whose string-table offset follows in the next
            // four. Otherwise the eight bytes are the name itself.
            if (read_u32(object, record) != 0) {
                name = c_string(object, record, 8);
            } else {
                // A long name that points outside the file stays unnamed and is never renamed.
                const uint64_t at = strings_at + read_u32(object, record + 4);
                named = at < size;
                if (named) name = c_string(object, at, size - at);
            }
            if (named) {
                auto it = renames.find(std::string(name));
                if (it != renames.end()) {
                    // Offsets count from the table's start, size field included. With an old table
                    // of 50 bytes, a first new name of 20 letters and a NUL sits at 50 and the
                    // next at 71.
                    const uint64_t offset = size - strings_at + tail.size();
                    if (offset > UINT32_MAX) return BindStatus::string_table_too_large;
                    pending.push_back({record, static_cast<uint32_t>(offset)});
                    tail += it->second;
                    tail.push_back('\0');
                }
            }
        }
        // Auxiliary records follow their symbol in the same table and hold no symbol of their own;
        // a symbol with two of them advances k by 3.
        k += 1 + static_cast<uint64_t>(aux);
    }
    const uint64_t table_size = size - strings_at + tail.size();
    // The last name may start within 32 bits and still end beyond them, so the total is tested
    // too, before the first write.
    if (table_size > UINT32_MAX) return BindStatus::string_table_too_large;

    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t header = kFileHeaderSize + kSectionHeaderSize * i;
        // An exact match: ".tls$" keeps its name. This runs even when no symbol is renamed, and is
        // not part of renamed_count.
        if (c_string(object, header, 8) == ".tls") {
            std::memcpy(object.data() + header, ".qortls", 8);  // seven letters and a NUL
        }
    }
    for (const Rename& r : pending) {
        // Zero here switches the record to the long-name form, also where it held a short name
        // before.
        write_u32(object, r.record, 0);
        write_u32(object, r.record + 4, r.name_offset);
    }
    // The size already counts the bytes in `appended`, so the object is consistent again once the
    // caller has written both parts.
    write_u32(object, strings_at, static_cast<uint32_t>(table_size));
    renamed_count = static_cast<int32_t>(pending.size());
    appended = std::move(tail);
    return BindStatus::ok;
}

}  // namespace qor::frontend
