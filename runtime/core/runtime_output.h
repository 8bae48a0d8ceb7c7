#pragma once
// The runtime's single-line JSON diagnostics on standard output: written as bytes (UTF-8, LF),
// so that no text-mode translation touches them, and flushed at once.

#include <cstddef>
#include <string_view>

void qor_srw_write_stdout(std::string_view bytes) noexcept;
