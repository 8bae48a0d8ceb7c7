#pragma once
// Text rules of the pre-flight checks: Steam's library list, the profile's expected hash,
// digests as hex, and the look of a ZIP extraction folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::frontend {

// Library folders named by the "path" lines of libraryfolders.vdf, doubled backslashes made
// single, as UTF-8 bytes; empty ones skipped, duplicates kept.
std::vector<std::string> parse_library_folders_vdf(std::string_view text);

// The value of "original_sha256" in profile.json as written, or empty.
std::string expected_sha256_from_profile(std::string_view text);

std::string hex_lower(const uint8_t* bytes, size_t size);

// A lower-cased program folder that looks like a folder a ZIP viewer extracts into.
bool looks_like_zip_extraction_path(std::wstring_view lower_case_folder);

}  // namespace qor::frontend
