#pragma once
// A strict JSON syntax check for the lines the runtime writes, and a reader of top-level
// string and number fields.

#include <string>
#include <string_view>
#include <vector>

// True when text is exactly one JSON value (RFC 8259), optionally surrounded by blanks.
bool is_valid_json(std::string_view text, std::string* error = nullptr);

// The value of a top-level member: a string without its quotes (only \" and \\ unescaped,
// other escapes kept as written), anything else as its raw JSON text. False when absent.
bool json_member(std::string_view object, std::string_view name, std::string* value);

std::vector<std::string> split_lines(const std::string& text);
