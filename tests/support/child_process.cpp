#include "child_process.h"

#include <map>

namespace {

std::wstring upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
}

// A sorted, double-NUL-terminated environment block: the caller's, with the overrides applied.
std::vector<wchar_t> environment_block(
    const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
    // Windows ignores case in variable names and wants the block sorted by name. Upper-case keys
    // in a map give both, and names keeps the spelling to write out.
    std::map<std::wstring, std::wstring> vars;  // key: upper-case name
    std::map<std::wstring, std::wstring> names;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
            std::wstring entry(p);
            // Starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name itself
            // begins with the sign.
            size_t eq = entry.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            std::wstring name = entry.substr(0, eq);
            vars[upper(name)] = entry.substr(eq + 1);
            names[upper(name)] = name;
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : overrides) {
        // An empty value removes the variable from the child's block instead of setting it to
        // nothing.
        if (value.empty()) {
            vars.erase(upper(name));
        } else {
            vars[upper(name)] = value;
            names[upper(name)] = name;
        }
    }
    std::vector<wchar_t> out;
    for (const auto& [key, value] : vars) {
        std::wstring line = names[key] + L"=" + value;
        out.insert(out.end(), line.begin(), line.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

}  // namespace

ChildResult run_child(const std::wstring& command_line, const ChildOptions& options) {
    ChildResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;

    std::vector<wchar_t> env = environment_block(options.environment);
    std::wstring cmd = command_line;
    PROCESS_INFORMATION info{};
    BOOL ok = CreateProcessW(
        nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
        options.working_directory.empty() ? nullptr : options.working_directory.c_str(), &startup,
        &info);
    CloseHandle(write_end);
    if (!ok) {
        CloseHandle(read_end);
        return result;
    }
    result.started = true;
    result.pid = info.dwProcessId;

    struct Reader {
        HANDLE pipe;
        std::string* output;
    } reader_state{read_end, &result.output};
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](void* param) -> DWORD {
            auto* state = static_cast<Reader*>(param);
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(state->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                state->output->append(buffer, got);
            }
            return 0;
        },
        &reader_state, 0, nullptr);

    const ULONGLONG deadline = GetTickCount64() + options.timeout_ms;
    bool polling = static_cast<bool>(options.while_running);
    for (;;) {
        DWORD wait = WaitForSingleObject(info.hProcess, 50);
        if (wait == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) {
            result.timed_out = true;
            TerminateProcess(info.hProcess, 0xDEAD);
            WaitForSingleObject(info.hProcess, 5000);
            break;
        }
        if (polling) polling = options.while_running(info);
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    // A grandchild may still hold the pipe open: stop reading after a grace period.
    if (reader != nullptr) {
        if (WaitForSingleObject(reader, 5000) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader);
            WaitForSingleObject(reader, INFINITE);
        }
        CloseHandle(reader);
    }
    CloseHandle(read_end);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

std::wstring test_bin_dir() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring dir(path, n);
    // Keeps the trailing separator, so a file name can be appended directly. Without any separator
    // the result is empty.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

namespace {

struct WindowSearch {
    DWORD pid;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Returning TRUE moves on to the next window, FALSE ends the enumeration at the match.
    if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
    wchar_t text[256];
    GetWindowTextW(window, text, 256);
    if (wcscmp(text, search->title) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

BOOL CALLBACK collect_static_text(HWND child, LPARAM param) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, L"Static") != 0) return TRUE;
    int length = GetWindowTextLengthW(child);
    // A message box icon is a Static control too, but has no text, so it is passed over on the way
    // to the message.
    if (length <= 0) return TRUE;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(child, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    *reinterpret_cast<std::wstring*>(param) = text;
    return FALSE;
}

}  // namespace

HWND find_process_window(DWORD pid, const wchar_t* title) {
    WindowSearch search{pid, title, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring message_box_text(HWND box) {
    std::wstring text;
    EnumChildWindows(box, collect_static_text, reinterpret_cast<LPARAM>(&text));
    return text;
}

bool press_button(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    if (button == nullptr) return false;
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

// Sharing read, write and delete lets a file be read while another process still has it open for
// writing. A file that can't be opened and an empty one both give an empty string.
std::string read_file_bytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}
