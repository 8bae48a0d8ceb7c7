#pragma once
// Sandbox frame capture: chosen frames' back buffers written as 24-bit BMP files.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint64_t> qor_srw_sandbox_capture_frame_list() noexcept;
// The list parser (without the environment).
std::vector<uint64_t> qor_srw_sandbox_parse_capture_list(const std::string& text);
// Whether sandbox Present n captures (the list, or the default frames when it is empty).
bool qor_srw_sandbox_capture_wanted(uint64_t n) noexcept;
void qor_srw_sandbox_capture_frame(IDirect3DDevice9* device, uint64_t n) noexcept;

struct QorSRWBmpImage {
    std::string bytes;
    uint64_t non_black = 0;
    uint64_t hash = 0;
};
// BGRX/BGRA rows of `pitch` bytes, top row first, as a bottom-up 24-bit BMP file.
QorSRWBmpImage qor_srw_sandbox_encode_bmp(const unsigned char* pixels, int32_t pitch,
                                          uint32_t width, uint32_t height);
