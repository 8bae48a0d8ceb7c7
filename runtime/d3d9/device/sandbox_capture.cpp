/*
 * Copies the back buffer of a chosen frame into system memory, encodes it as a BMP, writes it to
 * the configured folder and reports it as one JSON line on standard output. The frame test and the
 * capture are separate steps: the capture does not consult the frame list, so a caller has to ask
 * first. Two pieces of state outlive a call, the frame list cached at first use and the count of
 * files written, which is held against a limit. A capture that fails at some step gives up
 * quietly, without a report, and leaves the count as it was.
 */
#include "d3d9/device/sandbox_capture.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/env_switches.h"
#include "core/runtime_output.h"
#include "d3d9/json_output.h"

namespace {

// Counts files written in full. A failed capture does not use up any of the limit.
std::atomic<uint32_t> g_captured{0};

constexpr uint64_t kDefaultFrames[] = {1,   5,    15,   30,   60,   120,  180,  300,  600,
                                       900, 1200, 1500, 1650, 1800, 2100, 2400, 3000, 3600};

// The list is read from the environment on the first call and kept, so later changes to the
// variable have no effect. The folder and the limit, by contrast, are read again at each capture.
const std::vector<uint64_t>& capture_list() {
    static const std::vector<uint64_t> list = qor_srw_sandbox_capture_frame_list();
    return list;
}

// Takes the leading digits of the variable, so "12abc" gives 12. Unset, empty, too long for the
// buffer, zero or not starting with a digit all give the default.
uint32_t capture_limit() {
    wchar_t text[32];
    const DWORD n = GetEnvironmentVariableW(qor::env::kSandboxCaptureMax.wide, text, 32);
    if (n == 0 || n >= 32) return qor::env::kSandboxCaptureMaxDefault;
    uint64_t value = 0;
    DWORD i = 0;
    for (; i < n && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        // Clamping inside the loop keeps the next multiplication by ten within 64 bits, however
        // many digits follow.
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    }
    if (i == 0 || value == 0) return qor::env::kSandboxCaptureMaxDefault;
    return static_cast<uint32_t>(value);
}

// Writes the low byte first, as BMP headers need, whatever the byte order of the machine. The
// caller makes sure that four bytes exist at the offset.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Reads decimal numbers separated by spaces, tabs or commas and stops at the first other
// character, keeping what it has. For example "1, 60,0,300x,900" gives 1, 60 and 300: the zero is
// dropped and the x ends the parse before 900.
std::vector<uint64_t> qor_srw_sandbox_parse_capture_list(const std::string& text) {
    std::vector<uint64_t> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        uint64_t value = 0;
        bool overflow = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
            // Tests before multiplying, since unsigned overflow would wrap to a small number that
            // could match a real frame. Once set, the flag holds the value at the maximum for the
            // remaining digits.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = overflow ? UINT64_MAX : value * 10 + digit;
            ++i;
        }
        if (value != 0) out.push_back(value);
    }
    return out;
}

std::vector<uint64_t> qor_srw_sandbox_capture_frame_list() noexcept {
    try {
        wchar_t text[1024];
        const DWORD n = GetEnvironmentVariableW(qor::env::kSandboxCaptureFrames.wide, text, 1024);
        // A value that does not fit makes the call return the needed size, which is above 1023.
        // The list is then empty rather than cut in the middle of a number.
        if (n == 0 || n > 1023) return {};
        std::string ascii;
        // A character outside ASCII becomes a question mark, which ends the parse at that point.
        for (DWORD i = 0; i < n; ++i) ascii += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
        return qor_srw_sandbox_parse_capture_list(ascii);
    } catch (...) {
        return {};
    }
}

bool qor_srw_sandbox_capture_wanted(uint64_t n) noexcept {
    const std::vector<uint64_t>& list = capture_list();
    // An empty list means the default frames, not no frames. A variable holding just "0" ends up
    // here too, because the parser drops zeros.
    if (list.empty()) {
        for (uint64_t f : kDefaultFrames) {
            if (f == n) return true;
        }
        return false;
    }
    for (uint64_t f : list) {
        if (f == n) return true;
    }
    return false;
}

QorSRWBmpImage qor_srw_sandbox_encode_bmp(const unsigned char* pixels, int32_t pitch,
                                          uint32_t width, uint32_t height) {
    QorSRWBmpImage image;
    // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes, and (15 + 3)
    // with the low two bits cleared gives 16.
    const uint64_t stride = (3ull * width + 3) & ~3ull;
    const uint64_t size = 54 + stride * height;
    // Zero filling also sets the row padding and the header fields not written below, among them
    // the compression field, where zero means uncompressed.
    image.bytes.assign(size, '\0');
    std::string& b = image.bytes;
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(size));
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, width);
    // A positive height marks the rows as stored bottom to top, which the row order below has to
    // match.
    put32(b, 22, height);
    b[26] = 1;
    b[28] = 24;
    put32(b, 34, static_cast<uint32_t>(stride * height));
    // A 64-bit FNV-1a hash over the blue, green and red bytes, top row first. Alpha and padding
    // stay out of it, so frames that differ only in alpha hash alike.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<int64_t>(pitch) * y;
        char* out = &b[54 + stride * (height - 1 - y)];
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* px = row + 4ull * x;
            for (int c = 0; c < 3; ++c) {
                out[3ull * x + c] = static_cast<char>(px[c]);
                hash = (hash ^ px[c]) * 0x100000001b3ull;
            }
            if (px[0] | px[1] | px[2]) ++image.non_black;
        }
    }
    image.hash = hash;
    return image;
}

void qor_srw_sandbox_capture_frame(IDirect3DDevice9* device, uint64_t n) noexcept {
    wchar_t folder[260];
    const DWORD folder_n = GetEnvironmentVariableW(qor::env::kSandboxCaptureDir.wide, folder, 260);
    if (folder_n == 0 || folder_n > 259) return;
    // The limit is checked before any device call, so a used-up limit costs no readback.
    if (g_captured.load() >= capture_limit()) return;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    bool locked = false;
    D3DLOCKED_RECT rect{};
    do {
        if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) || back == nullptr)
            break;
        D3DSURFACE_DESC desc{};
        if (FAILED(back->GetDesc(&desc)) || desc.Width == 0 || desc.Height == 0) break;
        if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) break;
        // GetRenderTargetData needs a system memory surface of the same size and format as its
        // source, so the copy takes both from the back buffer's description.
        if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                       D3DPOOL_SYSTEMMEM, &copy, nullptr)) ||
            copy == nullptr) {
            break;
        }
        if (FAILED(device->GetRenderTargetData(back, copy))) break;
        if (FAILED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) break;
        locked = true;
        try {
            const QorSRWBmpImage image = qor_srw_sandbox_encode_bmp(
                static_cast<const unsigned char*>(rect.pBits), rect.Pitch, desc.Width, desc.Height);
            // The result is ignored because the folder usually exists after the first capture. If
            // it could not be made, opening the file fails instead.
            CreateDirectoryW(folder, nullptr);
            wchar_t path[300];
            // The longest result fits: 259 for the folder, 7 for the separator and prefix, 20
            // digits, 4 for the extension and the terminator make 291. Frame 60 becomes
            // frame_000060.bmp.
            std::swprintf(path, 300, L"%ls\\frame_%06llu.bmp", folder, (unsigned long long)n);
            HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) break;
            DWORD written = 0;
            const BOOL ok = WriteFile(file, image.bytes.data(),
                                      static_cast<DWORD>(image.bytes.size()), &written, nullptr);
            CloseHandle(file);
            if (!ok || written != image.bytes.size()) break;
            g_captured.fetch_add(1);
            char head[160], tail[200];
            std::snprintf(head, sizeof head,
                          "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":"
                          "\"sandbox-frame-captured\",\"frame\":%llu,\"path\":\"",
                          (unsigned long long)n);
            std::snprintf(tail, sizeof tail,
                          "\",\"width\":%u,\"height\":%u,\"non_black_pixels\":%llu,"
                          "\"frame_hash\":\"0x%016llx\"}\n",
                          desc.Width, desc.Height, (unsigned long long)image.non_black,
                          (unsigned long long)image.hash);
            // The path is escaped and joined outside the fixed buffers, since its backslashes need
            // escaping and its length varies.
            qor_srw_write_stdout(std::string(head) + qor_srw_d3d9_json_escape_wide(path) + tail);
        } catch (...) {}
    } while (false);
    // Every way out of the block above arrives here, so the surface is unlocked if it was locked,
    // and before it is released.
    if (locked) copy->UnlockRect();
    if (copy != nullptr) copy->Release();
    if (back != nullptr) back->Release();
}
