#pragma once
// Display setting values as the settings file and the environment spell them. Text only, so
// that the settings loader and the display override read them the same way.

#include <cstdint>
#include <string>
#include <string_view>

// White space dropped at both ends, A to Z lowered.
std::string qor_srw_display_trim_lower(std::string_view text);

// vanilla/off/none/0, borderless/borderless_fullscreen/1, windowed/window/2,
// fullscreen/exclusive/3, auto/4.
bool qor_srw_display_parse_mode(std::string_view text, int32_t* mode);
// dx9/d3d9 -> 0, dx12/d3d12 -> 1.
bool qor_srw_display_parse_renderer(std::string_view text, int32_t* renderer);
// native/auto/desktop/0/0x0 -> 0 x 0; otherwise <width>x<height> or <width>*<height>, both
// clamped to the supported range, or 0 x 0 when either is 0.
bool qor_srw_display_parse_resolution(std::string_view text, uint32_t* width, uint32_t* height);
// 1/true/yes/on and 0/false/no/off, taken as given (not trimmed).
bool qor_srw_display_parse_bool(std::string_view text, bool* value);
