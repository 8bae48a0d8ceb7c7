#pragma once
// Standard-output diagnostics of the Direct3D 9 bridge: JSON string escaping and one flushed
// line per call.

#include <string>
#include <string_view>

// Backslash and double quote get a backslash; control bytes (below 0x20 and 0x7F) become
// \u00XX, so that a file name with a tab or a newline still leaves one valid JSON line.
std::string qor_srw_d3d9_json_escape(std::string_view utf8);
// Wide text as escaped UTF-8; empty when the text cannot be converted within `limit` bytes.
std::string qor_srw_d3d9_json_escape_wide(const wchar_t* text, int limit = 32768);
