#pragma once
// Saves the resolution chosen in the options menu into the settings file beside the
// executable, rewriting only the three resolution keys.

#include <cstddef>
#include <cstdint>
#include <string>

bool qor_srw_menu_save_resolution(uint32_t width, uint32_t height) noexcept;
bool qor_srw_menu_rewrite_resolution_keys(const std::wstring& path, uint32_t width,
                                          uint32_t height) noexcept;
std::string qor_srw_menu_replace_ini_value(const std::string& line, size_t equals,
                                           const std::string& value);
