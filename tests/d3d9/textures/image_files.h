#pragma once
// Small PNG and BMP files written from their format definitions (and a JPEG from the system's
// encoder), for the decoder tests: PNG
// with stored (uncompressed) deflate blocks, BMP as a bottom-up 24-bit DIB.

#include <cstdint>
#include <vector>

struct PngImage {
    uint32_t width = 16, height = 16;
    uint8_t colour_type = 6;            // 0 grey, 2 RGB, 3 palette, 6 RGBA
    std::vector<uint8_t> samples;       // rows of width x channels bytes (indices for palette)
    std::vector<uint8_t> palette;       // RGB triples
    std::vector<uint8_t> transparency;  // tRNS alpha per palette entry
};

std::vector<uint8_t> png_file(const PngImage& image);

// Pixels top row first, 3 bytes each in the order blue, green, red.
std::vector<uint8_t> bmp24_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& bgr);

// A 16 x 32 JPEG of one grey (128), made by the imaging component's own encoder.
std::vector<uint8_t> jpeg_file();
