/*
 * Builds complete image files in memory by appending to byte vectors, so the order of the append
 * calls is the file layout. For a PNG, the rows are first gathered with their filter bytes, then
 * wrapped in a zlib stream, and then framed as chunks with checksums. A BMP is a fixed header
 * followed by padded rows. The JPEG comes from the Windows Imaging Component, with COM started
 * around the call, and is an empty vector if any step fails. The PNG and BMP writers do not check
 * their input, so the pixel vectors must match the stated sizes.
 */
#include "image_files.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>

namespace {

// PNG lengths, sizes and checksums are big-endian, as is the zlib checksum: 0x01020304 is appended
// as 01 02 03 04.
void be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void le32(std::vector<uint8_t>& v, uint32_t x) {
    le16(v, x & 0xFFFF);
    le16(v, x >> 16);
}

// Computes the CRC bit by bit, without a table. 0u - (c & 1) is all ones when the low bit is set
// and zero otherwise, so the constant is applied without a branch.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The length counts only the data, while the CRC covers the type and the data. An empty chunk such
// as IEND still has a CRC, taken over its four type letters.
void chunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& data) {
    be32(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    be32(file, crc32(body.data(), body.size()));
}

}  // namespace

std::vector<uint8_t> png_file(const PngImage& image) {
    const uint32_t channels = image.colour_type == 6 ? 4 : image.colour_type == 2 ? 3 : 1;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter: none
        const uint8_t* row = image.samples.data() + size_t(y) * image.width * channels;
        raw.insert(raw.end(), row, row + size_t(image.width) * channels);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The test
    // for at == 0 makes empty input still produce one final block, which a valid stream needs.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        le16(z, static_cast<uint32_t>(n));
        // Deflate stores the length a second time with its bits inverted, as a check.
        le16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        if (last) break;
    }
    // This Adler-32 sum covers the uncompressed bytes, filter bytes included, not the block
    // headers. Reducing at each step keeps both halves within 16 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    be32(header, image.width);
    be32(header, image.height);
    header.insert(header.end(), {8, image.colour_type, 0, 0, 0});
    // The order matters to readers: IHDR first, then PLTE before tRNS, and both before IDAT.
    chunk(file, "IHDR", header);
    if (!image.palette.empty()) chunk(file, "PLTE", image.palette);
    if (!image.transparency.empty()) chunk(file, "tRNS", image.transparency);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    return file;
}

std::vector<uint8_t> bmp24_file(uint32_t width, uint32_t height, const std::vector<uint8_t>& bgr) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes and is stored
    // as 16.
    const uint32_t row = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> file = {'B', 'M'};
    le32(file, 54 + row * height);
    le32(file, 0);
    le32(file, 54);
    le32(file, 40);
    le32(file, width);
    le32(file, height);  // positive: bottom row first
    le16(file, 1);
    le16(file, 24);
    le32(file, 0);
    le32(file, row * height);
    le32(file, 2835);
    le32(file, 2835);
    le32(file, 0);
    le32(file, 0);
    // Testing before decrementing lets the unsigned counter reach row 0 without wrapping, and a
    // height of 0 writes no rows.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* p = bgr.data() + size_t(y) * width * 3;
        file.insert(file.end(), p, p + size_t(width) * 3);
        file.insert(file.end(), row - width * 3, 0);
    }
    return file;
}

namespace {

// COM must already be running on this thread. The && chains stop at the first failure; pointers
// not yet filled in stay null, and the releases at the end check for that.
std::vector<uint8_t> encode_jpeg() {
    std::vector<uint8_t> bytes;
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
        return bytes;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
        SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(16, 32))) {
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        std::vector<uint8_t> pixels(16 * 32 * 3, 128);
        // SetPixelFormat may replace the requested format with one the encoder supports, so the
        // result is compared before BGR bytes are written.
        if (SUCCEEDED(frame->SetPixelFormat(&format)) &&
            IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
            SUCCEEDED(
                frame->WritePixels(32, 16 * 3, static_cast<UINT>(pixels.size()), pixels.data())) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
            HGLOBAL memory = nullptr;
            STATSTG stat{};
            // The stream's own size is used because the memory block behind it can be larger. The
            // bytes are copied out before the stream is released, which also frees that memory.
            if (SUCCEEDED(GetHGlobalFromStream(stream, &memory)) &&
                SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
                const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(memory));
                bytes.assign(p, p + stat.cbSize.QuadPart);
                GlobalUnlock(memory);
            }
        }
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    factory->Release();
    return bytes;
}

}  // namespace

std::vector<uint8_t> jpeg_file() {
    // The encoder needs COM on this thread for the call; the decoders under test do not.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<uint8_t> bytes = encode_jpeg();
    // Only a successful start is balanced, which includes the case where COM was already running
    // in this mode. If the thread uses another mode, the start fails and that setup is left alone.
    if (SUCCEEDED(com)) CoUninitialize();
    return bytes;
}
