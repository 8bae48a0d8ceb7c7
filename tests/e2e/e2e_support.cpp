/*
 * Gives end-to-end tests a private copy of the built game to run, ways to watch and steer its
 * window, and readers for the files it leaves behind. A test starts with copy_build, whose Copy
 * supplies the game folder for game_environment and the output folder for read_telemetry and
 * session_files. While the game runs, capture_now takes a picture that pixel and close_to examine,
 * and the key functions send it input. Commands for the Linux side go through run_linux, which
 * works only under Wine. The functions keep no state between calls.
 */
#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "frontend_test_util.h"
#include "json_check.h"

namespace e2e {

// The separator is not added here, so test_bin_dir has to return a path that ends in a backslash.
std::wstring e2e_dir() { return test_bin_dir() + L"e2e\\"; }
std::wstring built_game() { return e2e_dir() + L"build\\game"; }
std::wstring built_output() { return e2e_dir() + L"build\\out"; }

namespace {

// CreateDirectoryW makes one level at a time, so each prefix is created in turn. The search starts
// at index 3 to skip the root: C:\a\b creates C:\a, then C:\a\b. Results are ignored because a
// folder that already exists also reports failure.
void make_folders(const std::wstring& folder) {
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos;
         at = folder.find(L'\\', at + 1)) {
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
}

}  // namespace

Copy copy_build(const std::wstring& root) { return copy_build(root, root + L"\\game"); }

Copy copy_build(const std::wstring& root, const std::wstring& game) {
    // Whatever is under root is deleted first, so root must be a folder the test owns. A game
    // folder outside root is not cleared.
    fe_test::remove_tree(root);
    make_folders(root);
    make_folders(game);
    Copy c{root, game, root + L"\\out"};
    fe_test::copy_tree(built_game(), c.game);
    fe_test::copy_tree(built_output(), c.out);
    // Telemetry is read from this folder, so anything that came along with the built output has to
    // go, or a test could take old events for its own.
    fe_test::remove_tree(c.out + L"\\runtime-data");
    return c;
}

std::vector<std::pair<std::wstring, std::wstring>> game_environment(const Copy& copy) {
    return {{L"QOR_SRW_GAME_DIRECTORY", copy.game}, {L"QOR_SRW_FRAME_TRACE", L"1"}};
}

// Takes a position as fractions of the picture, so a test does not depend on the window size. At a
// width of 640, 0.5 gives column 320, and 1.0 gives 640, which is clamped to 639. Only the upper
// end is clamped, so fractions must not be negative. An empty capture gives a default colour.
Rgb pixel(const Capture& capture, double fx, double fy) {
    if (capture.width <= 0 || capture.height <= 0) return {};
    const int x = std::min(capture.width - 1, static_cast<int>(fx * capture.width));
    const int y = std::min(capture.height - 1, static_cast<int>(fy * capture.height));
    const uint32_t c = capture.at(x, y);
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>(c & 0xFF)};
}

// Copies from the screen at the window's client area, so it shows what is really displayed,
// including another window lying on top. On failure the width and height stay unset, which pixel
// checks for.
Capture capture_now(HWND window) {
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
    // A negative height makes the bitmap top-down, so row 0 of the copy is the top row.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    // With 32 bits a row needs no padding, which is why w * h values can be copied in one go
    // below.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY)) {
            // GDI may batch its drawing; the flush makes sure the copy has finished before the
            // bits are read directly.
            GdiFlush();
            c.width = w;
            c.height = h;
            const uint32_t* p = static_cast<const uint32_t*>(bits);
            c.pixels.assign(p, p + static_cast<size_t>(w) * h);
            // The top byte has no defined value in this bitmap format, so it is cleared to leave
            // plain 0xRRGGBB.
            for (uint32_t& v : c.pixels) v &= 0xFFFFFF;
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return c;
}

// The tolerance applies to each channel separately and is inclusive: with 3, 100 matches 103 but
// not 104.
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
void send_key(WORD vk, DWORD flags) {
    INPUT key = {};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = vk;
    // DirectInput keyboards read the scan code, not the virtual key.
    key.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    key.ki.dwFlags = flags;
    SendInput(1, &key, sizeof(INPUT));
}
}  // namespace

// SendInput goes to whichever window has the focus, hence the switch first. The key comes up again
// at once; use hold_key and release_key where it must stay down for a time.
void press_key(HWND window, WORD vk) {
    SetForegroundWindow(window);
    send_key(vk, 0);
    send_key(vk, KEYEVENTF_KEYUP);
}

// The key stays down for the whole system until release_key is called with the same code, so each
// hold needs its release.
void hold_key(HWND window, WORD vk) {
    SetForegroundWindow(window);
    send_key(vk, 0);
}

void release_key(WORD vk) { send_key(vk, KEYEVENTF_KEYUP); }

std::vector<TelemetryLine> read_telemetry(const std::wstring& out) {
    return read_telemetry_file(out + L"\\runtime-data\\crash-reports\\latest_events.jsonl");
}

std::vector<TelemetryLine> read_telemetry_file(const std::wstring& path) {
    std::vector<TelemetryLine> lines;
    for (const std::string& text : split_lines(read_file_bytes(path))) {
        // A line that lacks one of the three members is still kept with its full text, so the
        // entries match the lines of the file.
        TelemetryLine line;
        line.text = text;
        json_member(text, "category", &line.category);
        json_member(text, "event", &line.event);
        json_member(text, "detail", &line.detail);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::wstring> session_files(const std::wstring& out) {
    const std::wstring folder = out + L"\\runtime-data\\crash-reports\\";
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"session_*.jsonl").c_str(), &entry);
    // No match, or no such folder, gives an empty list.
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(folder + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // The order in which files are found depends on the file system; sorting by name makes it the
    // same everywhere.
    std::sort(files.begin(), files.end());
    return files;
}

std::map<std::string, std::string> read_key_values(const std::wstring& path) {
    std::map<std::string, std::string> values;
    for (const std::string& line : split_lines(read_file_bytes(path))) {
        // Splits at the first equals sign, so a=b=c gives key a with value b=c. Lines without one
        // are skipped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        // A repeated key keeps its last value. Trailing spaces and carriage returns are cut from
        // the value; the key is stored as written.
        values[line.substr(0, eq)] = value;
    }
    return values;
}

namespace {

using UnixSpawn = long(__cdecl*)(char* const argv[], int wait);
using UnixFileName = char*(__cdecl*)(const wchar_t* path);

}  // namespace

// This kernel32 export exists only in Wine, so on Windows itself the result is an empty string.
std::string linux_path(const std::wstring& windows_path) {
    const auto to_unix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = to_unix ? to_unix(windows_path.c_str()) : nullptr;
    std::string out = name ? name : "";
    // Wine allocates the name on the process heap and leaves it to the caller to free, which is
    // done once the text has been copied.
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a command through the Linux shell, waits for it, and returns its result, or -1 where Wine's
// function is not available. The command's output and error text are collected together through a
// temporary file.
long run_linux(const std::vector<std::string>& args, std::string* output) {
    const auto spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr) return -1;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t file[MAX_PATH];
    // Passing 0 makes Windows pick a unique name and create the file, so it is there to be read
    // even if the command prints nothing.
    GetTempFileNameW(temp, L"e2e", 0, file);
    const std::string log = linux_path(file);
    // Each argument single-quoted for the shell, quotes inside closed and reopened.
    std::string command;
    for (const std::string& a : args) {
        std::string q = "'";
        // An argument such as it's becomes 'it'\''s', which the shell joins back into one word;
        // spaces and dollar signs inside the quotes stay literal.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += q + "' ";
    }
    command += "> '" + log + "' 2>&1";
    std::string sh = "/bin/sh", dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), command.data(), nullptr};
    // The 1 makes the call wait for the command to end, so the log is complete when it is read on
    // the next line.
    const long code = spawn(argv, 1);
    if (output != nullptr) *output = read_file_bytes(file);
    DeleteFileW(file);
    return code;
}

// Wraps modulo 2^32 and depends on byte order: "ab" gives 97 x 31 + 98 = 3105, and empty input
// gives 0. The loop variable is unsigned so that bytes above 127 are not added as negative
// numbers.
uint32_t level_checksum(const std::string& bytes) {
    uint32_t h = 0;
    for (unsigned char b : bytes) h = h * 31 + b;
    return h;
}

// Takes the values by copy, so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Adding just under 1 rounds the rank up: 0.5 of five values is 2.5 and gives rank 3, the
    // middle one, while 0.5 of four stays at rank 2. The clamp turns a fraction of 0 into rank 1,
    // the smallest value.
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

}  // namespace e2e
