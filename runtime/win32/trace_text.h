#pragma once
// Names and paths as they appear inside the runtime's JSON trace lines.

#include <string>

// At most 512 characters of the text; backslash and double quote escaped with a backslash,
// anything below 0x20 or above 0x7E as \u%04x of its code (an ANSI byte's unsigned value).
// NULL gives an empty string.
std::string qor_srw_win_trace_escape_a(const char* text);
std::string qor_srw_win_trace_escape_w(const wchar_t* text);
