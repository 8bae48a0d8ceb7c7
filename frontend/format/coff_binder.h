#pragma once
// Binds a COFF x64 object's undefined externals to the runtime's export names. Works on the
// object's bytes only.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor::frontend {

using SymbolRenameMap = std::unordered_map<std::string, std::string>;

// The names between the first two double quotes of each line, in order; other lines get no
// number.
std::vector<std::string> parse_missing_names(std::string_view text);

// "qor_srw_missing_%04zu"
std::string missing_symbol_tag(size_t index);

// One of the eight window and input functions that are bound to their qor_srw_win_ exports.
bool is_window_and_input_name(std::string_view name);

SymbolRenameMap build_symbol_rename_map(const std::vector<std::string>& missing_names);

enum class BindStatus {
    ok,
    too_short,
    not_x64,
    optional_header,
    section_table_outside,
    string_table_mismatch,
    string_table_too_large,
};

// Rewrites `object` in place (section names, symbol name fields, the string-table size) and
// puts the new long names, which belong after the object's last byte, into `appended`. The
// bound object is `object` followed by `appended`. On any status but ok, `object` and
// `renamed_count` are untouched.
BindStatus bind_coff_buffer(std::string& object, const SymbolRenameMap& renames,
                            std::string& appended, int32_t& renamed_count);

}  // namespace qor::frontend
