#include "helpers.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <memory>
#include <vector>

#include "frontend_state.h"

namespace qor::frontend {

namespace {

// Converts in pieces below INT_MAX, cut where no character is split.
constexpr size_t kConvertPiece = size_t{1} << 30;

size_t utf8_piece_end(std::string_view bytes, size_t start) {
    size_t end = start + kConvertPiece;
    if (end >= bytes.size()) return bytes.size();
    for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80;
         ++back) {
        --end;
    }
    return end;
}

size_t utf16_piece_end(std::wstring_view text, size_t start) {
    size_t end = start + kConvertPiece;
    if (end >= text.size()) return text.size();
    if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
    return end;
}

}  // namespace

std::wstring executable_directory() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    std::wstring path(buffer.data(), n);
    size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    while (cut > 0 && (path[cut - 1] == L'\\' || path[cut - 1] == L'/')) --cut;
    path.resize(cut);
    return path;
}

std::wstring utf8_to_wide(std::string_view bytes) {
    std::wstring out;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = utf8_piece_end(bytes, start);
        const int in = static_cast<int>(end - start);
        const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, in, nullptr, 0);
        if (n <= 0) return {};
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, in, out.data() + at, n);
        start = end;
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    for (size_t start = 0; start < text.size();) {
        const size_t end = utf16_piece_end(text, start);
        const int in = static_cast<int>(end - start);
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, text.data() + start, in, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return {};
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text.data() + start, in, out.data() + at, n, nullptr,
                            nullptr);
        start = end;
    }
    return out;
}

namespace {

// A large pipe buffer and reads of the same size: fewer round trips per megabyte of output.
constexpr DWORD kPipeChunk = 1 << 20;

// Drains the pipe with blocking reads on a thread of its own, so the tool never waits on a
// full pipe and every byte is taken as soon as it arrives.
struct PipeReader {
    HANDLE pipe = nullptr;
    std::string bytes;
    std::atomic<bool> stop{false};

    static DWORD WINAPI run(void* self) {
        auto* reader = static_cast<PipeReader*>(self);
        std::vector<char> buffer(kPipeChunk);
        while (!reader->stop.load()) {
            DWORD got = 0;
            if (!ReadFile(reader->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) ||
                got == 0) {
                break;
            }
            // Out of memory the pipe is still drained, or the tool would block on it forever.
            try {
                reader->bytes.append(buffer.data(), got);
            } catch (...) {}
        }
        return 0;
    }
};

DWORD pipe_bytes_available(HANDLE pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return available;
}

}  // namespace

bool run_captured_process(const std::wstring& command_line, const std::wstring& working_folder,
                          std::string& output, uint32_t& exit_code) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, kPipeChunk)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;

    std::vector<wchar_t> cmd(command_line.begin(), command_line.end());
    cmd.push_back(L'\0');
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &info);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return false;
    }

    auto reader = std::make_unique<PipeReader>();
    reader->pipe = read_end;
    HANDLE thread = CreateThread(nullptr, 0, PipeReader::run, reader.get(), 0, nullptr);
    if (thread == nullptr) {
        // No thread: read on this one; the tool's end closes the pipe.
        PipeReader::run(reader.get());
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    if (thread != nullptr) {
        // The pipe ends when the tool's last handle closes. A process the tool left running
        // may still hold its end: once the tool is gone and nothing more is waiting in the
        // pipe, stop reading.
        while (WaitForSingleObject(thread, 40) == WAIT_TIMEOUT) {
            if (pipe_bytes_available(read_end) != 0) continue;
            reader->stop.store(true);
            while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
        }
        CloseHandle(thread);
    }

    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    output = std::move(reader->bytes);
    exit_code = code;
    CloseHandle(read_end);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

void post_log_line(const std::wstring& text) {
    FrontEndState& state = front_end_state();
    if (state.main_window != nullptr) {
        auto* copy = new std::wstring(text);
        if (!PostMessageW(state.main_window, WM_APP_LOG_LINE, 0, reinterpret_cast<LPARAM>(copy))) {
            delete copy;
        }
        return;
    }
    // UTF-8 bytes straight to the handle: the C library's wide output drops non-ASCII text.
    std::string line = wide_to_utf8(text);
    line.push_back('\n');
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        if (!WriteFile(out, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void post_progress(int percent) {
    FrontEndState& state = front_end_state();
    if (state.main_window != nullptr) {
        PostMessageW(state.main_window, WM_APP_PROGRESS, static_cast<WPARAM>(percent), 0);
    }
}

}  // namespace qor::frontend
