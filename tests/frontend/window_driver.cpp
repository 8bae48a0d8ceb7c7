/*
 * Drives the program's window from another process, as a user would, and reads back what it shows.
 * A FrontEnd starts or attaches to a process; wait_window must then find the main window before
 * title, choose or a capture can use it. Actions that may open a modal box are posted and return
 * at once, so a test calls sync or wait_box before it checks the effect. Reads are sent with a
 * timeout, so a hung window cannot block the test run. Captures are taken from the screen itself,
 * repeated until the picture is steady, and can be saved as PNG.
 */
#include "window_driver.h"

#include <wincodec.h>

namespace fe_window {

namespace {

// Milliseconds one message may take, and also how long sync waits for its marker.
constexpr UINT kSendTimeout = 20000;

// Sets variables in our own environment for the time a child is started.
class ScopedEnvironment {
public:
    // Remembers each old value before replacing it. An empty new value removes the variable, so a
    // test can also start the program without one.
    explicit ScopedEnvironment(const Environment& environment) {
        for (const auto& [name, value] : environment) {
            wchar_t old[32768];
            const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32768);
            saved_.emplace_back(name, n > 0 && n < 32768 ? std::wstring(old, n) : std::wstring());
            // Tells a variable that had a value from one to be removed again on restore; one that
            // was set but empty counts as absent.
            had_.push_back(n > 0 && n < 32768);
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            SetEnvironmentVariableW(saved_[i].first.c_str(),
                                    had_[i] ? saved_[i].second.c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> saved_;
    std::vector<bool> had_;
};

// Carries the filter into the EnumWindows callback and the match back out. A null class or title
// matches any window.
struct WindowSearch {
    DWORD pid;
    const wchar_t* window_class;  // or null
    const wchar_t* title;         // or null
    bool other_process;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // With other_process false this skips windows of other processes; with it true the comparison
    // flips and the windows of pid itself are skipped. Hidden windows never match.
    if ((pid == search->pid) == search->other_process || !IsWindowVisible(window)) return TRUE;
    wchar_t text[512];
    if (search->window_class != nullptr) {
        GetClassNameW(window, text, 512);
        if (wcscmp(text, search->window_class) != 0) return TRUE;
    }
    if (search->title != nullptr) {
        GetWindowTextW(window, text, 512);
        if (wcscmp(text, search->title) != 0) return TRUE;
    }
    search->found = window;
    // Returning FALSE ends the enumeration at the first match. EnumWindows then reports FALSE as
    // well, which is why the caller reads the struct and not the return value.
    return FALSE;
}

HWND find_window(DWORD pid, const wchar_t* window_class, const wchar_t* title, bool other_process) {
    WindowSearch search{pid, window_class, title, other_process, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring window_text(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout,
                             &length))
        return {};
    // The reported length leaves out the terminator, but WM_GETTEXT counts it in the buffer size,
    // hence one more.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, kSendTimeout, &got)) {
        return {};
    }
    // Trims to what was really copied, which drops the terminator and allows for a text that
    // became shorter between the two messages.
    text.resize(got);
    return text;
}

}  // namespace

FrontEnd::FrontEnd(const std::wstring& exe, const std::wstring& arguments,
                   const Environment& environment, const std::wstring& working_folder) {
    // Changes this process's own environment, which the child copies when it is created. The old
    // values return when the constructor ends, so later children are not affected.
    ScopedEnvironment scoped(environment);
    std::wstring command_line = L"\"" + exe + L"\"";
    if (!arguments.empty()) command_line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The command line is passed as a writable buffer because CreateProcessW may modify it in
    // place.
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       working_folder.empty() ? nullptr : working_folder.c_str(), &startup,
                       &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
    }
}

FrontEnd::FrontEnd(DWORD pid) {
    // Asks for just the rights the other methods use: ending the process, waiting for it and
    // reading its exit code.
    process_ = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, pid);
    if (process_ != nullptr) pid_ = pid;
}

FrontEnd::~FrontEnd() {
    if (process_ == nullptr) return;
    // A zero timeout only asks whether the process still runs. One that has exited is left alone
    // and just has its handle closed.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 0xDEAD);
        // Termination is asynchronous; waiting keeps the next test from meeting files that the
        // dying process still holds.
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

HWND FrontEnd::wait_window(DWORD timeout_ms) {
    wait_until(
        [&] {
            window_ = find_window(pid_, L"QORx64RecompilerAlphaWindow", nullptr, false);
            // Also stops when the process has ended, so a crash at start returns null at once
            // instead of using up the timeout.
            return window_ != nullptr || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT;
        },
        timeout_ms);
    return window_;
}

DWORD FrontEnd::wait_exit(DWORD timeout_ms) {
    // STILL_ACTIVE stands for a wait that ended without an exit, so a test should compare with the
    // exact code it expects.
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::wstring FrontEnd::text(int id) const { return window_text(item(id)); }
std::wstring FrontEnd::title() const { return window_text(window_); }

bool FrontEnd::set_text(int id, const std::wstring& value) const {
    DWORD_PTR result = 0;
    // True means that the control answered in time, not that it accepted the text.
    return SendMessageTimeoutW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()),
                               SMTO_ABORTIFHUNG, kSendTimeout, &result) != 0;
}

bool FrontEnd::type_char(int id, wchar_t c) const {
    DWORD_PTR result = 0;
    HWND box = item(id);
    const LRESULT length = send(id, WM_GETTEXTLENGTH);
    // An empty selection at the end puts the caret there, so the character is appended and
    // replaces nothing.
    send(id, EM_SETSEL, static_cast<WPARAM>(length), length);
    return SendMessageTimeoutW(box, WM_CHAR, c, 1, SMTO_ABORTIFHUNG, kSendTimeout, &result) != 0;
}

// Posted, not sent: a handler that opens a modal box would hold a sent message until the box
// closed.
void FrontEnd::click(int id) const { PostMessageW(item(id), BM_CLICK, 0, 0); }

void FrontEnd::choose(int combo_id, int index) const {
    // CB_SETCURSEL does not notify the parent, so the selection change a user would cause is
    // posted by hand.
    send(combo_id, CB_SETCURSEL, static_cast<WPARAM>(index));
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(combo_id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(item(combo_id)));
}

LRESULT FrontEnd::send(int id, UINT message, WPARAM wparam, LPARAM lparam) const {
    DWORD_PTR result = 0;
    // A timeout leaves the result at 0, which callers cannot tell from a real answer of 0.
    SendMessageTimeoutW(item(id), message, wparam, lparam, SMTO_ABORTIFHUNG, kSendTimeout, &result);
    return static_cast<LRESULT>(result);
}

HWND FrontEnd::find_box(const std::wstring& title) const {
    return find_window(pid_, nullptr, title.c_str(), false);
}

HWND FrontEnd::wait_box(const std::wstring& title, DWORD timeout_ms) const {
    HWND box = nullptr;
    wait_until([&] { return (box = find_box(title)) != nullptr; }, timeout_ms);
    return box;
}

bool FrontEnd::sync() const {
    // A posted marker that the window keeps where nothing else looks (the item data of the
    // language combo's first item): once it reads back, everything posted before it has been
    // handled, or the action it started waits in a modal box.
    static LPARAM marker = 0x5150;
    // A fresh value for each call, so a marker left by an earlier sync cannot be taken for this
    // one.
    ++marker;
    if (!PostMessageW(item(1001), CB_SETITEMDATA, 0, marker)) return false;
    return wait_until([&] { return send(1001, CB_GETITEMDATA, 0) == marker; }, kSendTimeout);
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // Tested before the deadline is looked at, so even a timeout of 0 checks once. With 120 ms
        // the checks fall at about 0, 50, 100 and 150 ms.
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
}

// Right and bottom are exclusive, as usual for a RECT: left 10 and right 12 cover two columns.
// Parts beyond the right and bottom edges of the capture are not counted.
int Capture::count(const RECT& rect, uint32_t colour) const {
    int n = 0;
    for (int y = rect.top; y < rect.bottom && y < height; ++y) {
        for (int x = rect.left; x < rect.right && x < width; ++x) n += at(x, y) == colour;
    }
    return n;
}

namespace {

// Copies the client area from the screen and not from the window, so anything lying over it ends
// up in the picture. On failure the capture stays empty.
Capture read_screen(HWND window) {
    Capture capture;
    RECT client;
    if (!GetClientRect(window, &client)) return capture;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int width = client.right;
    const int height = client.bottom;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height asks for rows from top to bottom, so the first pixel is the top left one.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            capture.width = width;
            capture.height = height;
            const auto* p = static_cast<const uint32_t*>(bits);
            capture.pixels.assign(p, p + static_cast<size_t>(width) * height);
            // Clears the unused top byte, which would upset comparisons. A pixel is then 0xRRGGBB,
            // with pure red as 0xFF0000, the reverse of a COLORREF.
            for (uint32_t& v : capture.pixels) v &= 0xFFFFFF;
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

}  // namespace

Capture capture_client(HWND window, const std::function<bool(const Capture&)>& ready) {
    // Each round has the window's thread paint and answer a message before the screen is read;
    // two equal reads in a row mean the drawing has reached the screen. Rounds go on until a
    // deadline, not for a number of tries, so a loaded machine only makes this slower.
    Capture last;
    const ULONGLONG deadline = GetTickCount64() + 90000;
    while (GetTickCount64() < deadline && IsWindow(window)) {
        // Keeps the window above others, since the pixels are read from the screen. Doing it each
        // round covers a window that was raised in between.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        DWORD_PTR result = 0;
        // The answer comes only once the window's thread is handling messages again.
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &result);
        Sleep(100);
        Capture now = read_screen(window);
        // Steady (painted and shown) and complete.
        if (!now.pixels.empty() && now.pixels == last.pixels && ready(now)) return now;
        // Kept for the next comparison. The first round has nothing to match, so success takes at
        // least two rounds; a steady picture that ready refuses is simply tried again.
        last = std::move(now);
    }
    return {};
}

bool save_png(const Capture& capture, const std::wstring& path) {
    if (capture.pixels.empty()) return false;
    // Fails if the thread already uses COM in another mode. COM is still usable then, but this
    // call must not be balanced, so CoUninitialize depends on this result.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok = false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // WritePixels takes a pointer to non-const data, so it gets a copy and the capture stays
    // untouched.
    std::vector<uint32_t> bgrx(capture.pixels);
    // The chain stops at the first failure; pointers not reached stay null, and the releases at
    // the end skip them.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
        SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(
            frame->SetSize(static_cast<UINT>(capture.width), static_cast<UINT>(capture.height)))) {
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
        const UINT stride = static_cast<UINT>(capture.width) * 4;
        ok = SUCCEEDED(frame->SetPixelFormat(&format)) &&
             IsEqualGUID(format, GUID_WICPixelFormat32bppBGR) &&
             SUCCEEDED(frame->WritePixels(static_cast<UINT>(capture.height), stride,
                                          stride * static_cast<UINT>(capture.height),
                                          reinterpret_cast<BYTE*>(bgrx.data()))) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

HWND find_foreign_window(DWORD not_pid, const std::wstring& title) {
    // Finds a visible window with this title that belongs to any process except not_pid, such as
    // one the program under test has started.
    return find_window(not_pid, nullptr, title.c_str(), true);
}

}  // namespace fe_window
