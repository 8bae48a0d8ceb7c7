#pragma once
// Drives the real front end's window from another process, as a user would: messages and
// clicks to its controls, its message boxes, and captures of what it shows.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fe_window {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// A started front end; ended (if still running) when destroyed, so a failed test leaves nothing
// running.
class FrontEnd {
public:
    // `environment` is applied on top of ours (an empty value removes the variable); an empty
    // `working_folder` is ours.
    FrontEnd(const std::wstring& exe, const std::wstring& arguments,
             const Environment& environment = {}, const std::wstring& working_folder = {});
    // Adopts a process that something else started.
    explicit FrontEnd(DWORD pid);
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    // The main window (class QORx64RecompilerAlphaWindow of this process), once it is visible.
    HWND wait_window(DWORD timeout_ms = 60000);
    HWND window() const { return window_; }
    HWND item(int id) const { return GetDlgItem(window_, id); }
    // Exit code, or STILL_ACTIVE when it has not ended in time.
    DWORD wait_exit(DWORD timeout_ms = 60000);

    std::wstring text(int id) const;
    std::wstring title() const;
    // Sent (the change notification runs before this returns), as typing or pasting would.
    bool set_text(int id, const std::wstring& value) const;
    bool type_char(int id, wchar_t c) const;
    // Posted, as the system posts a user's click: the action may open a modal box.
    void click(int id) const;
    // Selects a combo item the way a user's choice does: the selection, then the notification.
    void choose(int combo_id, int index) const;
    LRESULT send(int id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    bool checked(int id) const { return send(id, BM_GETCHECK) == BST_CHECKED; }
    // A message box (or other top-level window) of this process with this title.
    HWND wait_box(const std::wstring& title, DWORD timeout_ms = 60000) const;
    HWND find_box(const std::wstring& title) const;
    // True once every message posted before the call has been handled.
    bool sync() const;

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HWND window_ = nullptr;
};

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms = 60000);

// A capture of the window's client area; colours as 0xRRGGBB.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // How many pixels of the rectangle (client coordinates, right and bottom exclusive) have
    // exactly this colour.
    int count(const RECT& rect, uint32_t colour) const;
};

constexpr uint32_t rgb(int r, int g, int b) {
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Raises the window above others, waits until what it shows is painted and steady, and reads it
// back from the screen. `ready` tells a complete picture (no other window in front).
Capture capture_client(HWND window, const std::function<bool(const Capture&)>& ready);
bool save_png(const Capture& capture, const std::wstring& path);

// A top-level window of another process with this title (an Explorer window of a folder).
HWND find_foreign_window(DWORD not_pid, const std::wstring& title);

}  // namespace fe_window
