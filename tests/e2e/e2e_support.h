#pragma once
// What the end-to-end tests need beyond the front-end helpers: the game's folders, screen
// captures of its window, its telemetry and result files, and Linux tools run from Wine.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "window_driver.h"

namespace e2e {

// tests\bin\e2e\ (with the separator): the laid-out translation, GameData and the shared build.
std::wstring e2e_dir();
// The shared build of E2E.Build: its installation (game folder) and output folder.
std::wstring built_game();
std::wstring built_output();

// A private copy of the shared build below `root` (root\game, root\out), so that a case may
// change or break it. The output folder's settings point at the private installation.
struct Copy {
    std::wstring root, game, out;
};
Copy copy_build(const std::wstring& root);
// The same with the installation at a folder of its own choosing (made with its parents).
Copy copy_build(const std::wstring& root, const std::wstring& game);

// The environment of a run from the output folder: the armed frame trace and the installation.
std::vector<std::pair<std::wstring, std::wstring>> game_environment(const Copy& copy);

struct Rgb {
    int r = 0, g = 0, b = 0;
};
using fe_window::Capture;
// The client area of a window as the screen shows it now: one read, as a moving scene never
// reads the same twice.
Capture capture_now(HWND window);
// The pixel at a fraction of the width and height.
Rgb pixel(const Capture& capture, double fx, double fy);
bool close_to(const Rgb& a, const Rgb& b, int tolerance);
std::string describe(const Rgb& c);

// Gives the window the focus and presses and releases a virtual key through SendInput.
void press_key(HWND window, WORD vk);
// The key stays down until released: a game that polls its keyboard state once a frame sees it.
void hold_key(HWND window, WORD vk);
void release_key(WORD vk);

// The session telemetry of an output folder: category/event per line, every line kept as text.
struct TelemetryLine {
    std::string category, event, detail, text;
};
std::vector<TelemetryLine> read_telemetry(const std::wstring& out);
// The same from one telemetry file.
std::vector<TelemetryLine> read_telemetry_file(const std::wstring& path);
// The session files of an output folder (session_*.jsonl, one per run), full paths.
std::vector<std::wstring> session_files(const std::wstring& out);

// "key=value" lines of a file as a map (values as text).
std::map<std::string, std::string> read_key_values(const std::wstring& path);

// Runs a Linux program (arguments as given, paths already Linux paths) and returns its exit
// code, its output joined into `output`; -1 when it could not be run.
long run_linux(const std::vector<std::string>& args, std::string* output);
std::string linux_path(const std::wstring& windows_path);

// h = h * 31 + byte over the whole file, as the game sums its level.
uint32_t level_checksum(const std::string& bytes);

// Median and 99th percentile of a list (nearest rank), 0 when empty.
double percentile(std::vector<double> values, double fraction);

}  // namespace e2e
