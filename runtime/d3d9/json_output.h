#pragma once
// Standard-output diagnostics of the Direct3D 9 bridge: wide text for its JSON lines.

#include <string>

#include "core/json_escape.h"

// Wide text as UTF-8 escaped in the UTF-8 form, so that a file name with a tab or a newline
// still leaves one valid JSON line; empty when the text cannot be converted within `limit` bytes.
std::string qor_srw_d3d9_json_escape_wide(const wchar_t* text, int limit = 32768);
