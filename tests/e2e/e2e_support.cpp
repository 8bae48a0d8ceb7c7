#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "frontend_test_util.h"
#include "json_check.h"

namespace e2e {

std::wstring e2e_dir() { return test_bin_dir() + L"e2e\\"; }
std::wstring built_game() { return e2e_dir() + L"build\\game"; }
std::wstring built_output() { return e2e_dir() + L"build\\out"; }

Copy copy_build(const std::wstring& root) {
    fe_test::remove_tree(root);
    for (size_t at = root.find(L'\\', 3); at != std::wstring::npos; at = root.find(L'\\', at + 1)) {
        CreateDirectoryW(root.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(root.c_str(), nullptr);
    Copy c{root, root + L"\\game", root + L"\\out"};
    fe_test::copy_tree(built_game(), c.game);
    fe_test::copy_tree(built_output(), c.out);
    fe_test::remove_tree(c.out + L"\\runtime-data");
    return c;
}

std::vector<std::pair<std::wstring, std::wstring>> game_environment(const Copy& copy) {
    return {{L"QOR_SRW_GAME_DIRECTORY", copy.game}, {L"QOR_SRW_FRAME_TRACE", L"1"}};
}

Rgb Capture::at(double fx, double fy) const {
    if (empty()) return {};
    const uint32_t x = std::min<uint32_t>(width - 1, static_cast<uint32_t>(fx * width));
    const uint32_t y = std::min<uint32_t>(height - 1, static_cast<uint32_t>(fy * height));
    const uint8_t* p = &bgrx[(size_t{y} * width + x) * 4];
    return {p[2], p[1], p[0]};
}

Capture capture_client(HWND window) {
    Capture c;
    RECT client{};
    if (!GetClientRect(window, &client)) return c;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (w <= 0 || h <= 0) return c;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY)) {
            GdiFlush();
            c.width = static_cast<uint32_t>(w);
            c.height = static_cast<uint32_t>(h);
            const uint8_t* p = static_cast<const uint8_t*>(bits);
            c.bgrx.assign(p, p + size_t{c.width} * c.height * 4);
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return c;
}

namespace {

uint32_t crc32(const std::string& bytes, uint32_t crc = 0) {
    crc = ~crc;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void put_chunk(std::string& out, const char* kind, const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(kind, 4) + data;
    out += body;
    put_be32(out, crc32(body));
}

}  // namespace

bool save_png(const Capture& capture, const std::wstring& path) {
    if (capture.empty()) return false;
    std::string raw;
    raw.reserve(size_t{capture.height} * (capture.width * 3 + 1));
    for (uint32_t y = 0; y < capture.height; ++y) {
        raw.push_back(0);
        const uint8_t* row = &capture.bgrx[size_t{y} * capture.width * 4];
        for (uint32_t x = 0; x < capture.width; ++x) {
            raw.push_back(static_cast<char>(row[x * 4 + 2]));
            raw.push_back(static_cast<char>(row[x * 4 + 1]));
            raw.push_back(static_cast<char>(row[x * 4]));
        }
    }
    // zlib stream of stored blocks: the capture is an artefact to look at, not to ship.
    std::string z = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty()) break;
    }
    put_be32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_be32(header, capture.width);
    put_be32(header, capture.height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", "");
    return fe_test::write_bytes(path, png);
}

bool close_to(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Rgb& c) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

namespace {

struct WindowSearch {
    DWORD pid;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    if (pid == search->pid && IsWindowVisible(window) && wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND find_game_window(DWORD pid, const wchar_t* title) {
    WindowSearch search{pid, title, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void press_key(HWND window, WORD vk) {
    SetForegroundWindow(window);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = vk;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

std::vector<TelemetryLine> read_telemetry(const std::wstring& out) {
    std::vector<TelemetryLine> lines;
    for (const std::string& text :
         split_lines(read_file_bytes(out + L"\\runtime-data\\crash-reports\\latest_events.jsonl"))) {
        TelemetryLine line;
        line.text = text;
        json_member(text, "category", &line.category);
        json_member(text, "event", &line.event);
        json_member(text, "detail", &line.detail);
        lines.push_back(line);
    }
    return lines;
}

std::map<std::string, std::string> read_key_values(const std::wstring& path) {
    std::map<std::string, std::string> values;
    for (const std::string& line : split_lines(read_file_bytes(path))) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        values[line.substr(0, eq)] = value;
    }
    return values;
}

namespace {

using UnixSpawn = long(__cdecl*)(char* const argv[], int wait);
using UnixFileName = char*(__cdecl*)(const wchar_t* path);

}  // namespace

std::string linux_path(const std::wstring& windows_path) {
    const auto to_unix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = to_unix ? to_unix(windows_path.c_str()) : nullptr;
    std::string out = name ? name : "";
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return out;
}

long run_linux(const std::vector<std::string>& args, std::string* output) {
    const auto spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr) return -1;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t file[MAX_PATH];
    GetTempFileNameW(temp, L"e2e", 0, file);
    const std::string log = linux_path(file);
    // Each argument single-quoted for the shell, quotes inside closed and reopened.
    std::string command;
    for (const std::string& a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += q + "' ";
    }
    command += "> '" + log + "' 2>&1";
    std::string sh = "/bin/sh", dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), command.data(), nullptr};
    const long code = spawn(argv, 1);
    if (output != nullptr) *output = read_file_bytes(file);
    DeleteFileW(file);
    return code;
}

uint32_t level_checksum(const std::string& bytes) {
    uint32_t h = 0;
    for (unsigned char b : bytes) h = h * 31 + b;
    return h;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

}  // namespace e2e
