#include "patches/resolution_save.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/settings.h"
#include "core/settings_keys.h"

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blank lines, comments and section headers are passed over, so a commented-out key is never
// changed.
bool is_candidate(const std::string& line) {
    const std::string trimmed = qor_srw_config_trim(line);
    return !trimmed.empty() && trimmed[0] != '#' && trimmed[0] != ';' && trimmed[0] != '[';
}

std::string lower_key(const std::string& line, size_t equals) {
    std::string key = qor_srw_config_trim(std::string_view(line).substr(0, equals));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// 0: missing, 1: regular file, -1: anything else (a folder, an error).
int file_kind(const std::wstring& path, DWORD* attributes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // A missing file or folder is not an error here: the rewrite then starts from empty
        // content.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    *attributes = data.dwFileAttributes;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? -1 : 1;
}

bool read_all(const std::wstring& path, std::string* out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        out->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

// CREATE_ALWAYS replaces a temporary file left over from an earlier save. True means that every
// byte was written and flushed.
bool write_all(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        // A write that succeeds with zero bytes is treated as a failure, as the loop would
        // otherwise never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            ok = false;
            break;
        }
        done += wrote;
    }
    // The flush stands first so that it runs even after a failed write; its own failure also fails
    // the save, before the file can replace the original.
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    return ok;
}

}  // namespace

std::string qor_srw_menu_replace_ini_value(const std::string& line, size_t equals,
                                           const std::string& value) {
    if (!is_candidate(line) || equals >= line.size()) return line;
    const std::string prefix = line.substr(0, equals + 1);
    const std::string rest = line.substr(equals + 1);
    size_t lead_end = 0;
    while (lead_end < rest.size() && is_blank(rest[lead_end])) ++lead_end;
    const std::string lead = lead_end == 0 ? std::string(" ") : rest.substr(0, lead_end);
    std::string comment;
    const size_t mark = rest.find_first_of("#;", lead_end);
    if (mark != std::string::npos) {
        size_t value_end = mark;
        while (value_end > lead_end && is_blank(rest[value_end - 1])) --value_end;
        comment = rest.substr(value_end);
        if (comment.empty() || !is_blank(comment[0])) comment = " " + comment;
    }
    return prefix + lead + value + comment;
}

bool qor_srw_menu_rewrite_resolution_keys(const std::wstring& path, uint32_t width,
                                          uint32_t height) noexcept {
    try {
        if (path.empty() || width == 0 || height == 0) return false;
        DWORD attributes = 0;
        const int kind = file_kind(path, &attributes);
        if (kind < 0) return false;
        // The user made it read-only: it is theirs to keep.
        if (kind == 1 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
        std::string content;
        if (kind == 1 && !read_all(path, &content)) return false;
        // A UTF-16 file (either byte order) holds no key this byte-wise rewrite could find, and
        // a UTF-8 line appended to it would leave a file in two encodings: it stays untouched.
        if (content.size() >= 2 && ((content[0] == '\xFF' && content[1] == '\xFE') ||
                                    (content[0] == '\xFE' && content[1] == '\xFF'))) {
            return false;
        }

        // A byte-order mark stays in the file but is not part of the first key.
        const bool bom = content.compare(0, 3, kBom) == 0;
        if (bom) content.erase(0, 3);
        const bool was_empty = content.empty();
        const std::string newline =
            (was_empty || content.find("\r\n") != std::string::npos) ? "\r\n" : "\n";
        const bool final_newline = !was_empty && content.back() == '\n';

        std::vector<std::string> lines;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string line = content.substr(start, end - start);
            // A CR of a CR LF pair goes; a CR the file ends with is content and stays.
            if (end < content.size() && !line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }

        char both[32], w_text[16], h_text[16];
        std::snprintf(both, sizeof both, "%ux%u", width, height);
        std::snprintf(w_text, sizeof w_text, "%u", width);
        std::snprintf(h_text, sizeof h_text, "%u", height);
        bool seen_resolution = false;
        for (std::string& line : lines) {
            if (!is_candidate(line)) continue;
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = lower_key(line, equals);
            if (key == qor::settings::kResolution) {
                line = qor_srw_menu_replace_ini_value(line, equals, both);
                seen_resolution = true;
            } else if (key == qor::settings::kResolutionWidth) {
                line = qor_srw_menu_replace_ini_value(line, equals, w_text);
            } else if (key == qor::settings::kResolutionHeight) {
                line = qor_srw_menu_replace_ini_value(line, equals, h_text);
            }
        }
        if (!seen_resolution)
            lines.push_back(std::string(qor::settings::kResolution) + " = " + both);

        std::string out = bom ? kBom : "";
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            const bool last = i + 1 == lines.size();
            if (!last || was_empty || final_newline) out += newline;
        }

        // Written beside the file and then put in its place, so an interrupted save never
        // leaves the user's settings truncated.
        const std::wstring temp = path + L".qor-save.tmp";
        if (!write_all(temp, out)) {
            DeleteFileW(temp.c_str());
            return false;
        }
        if (!MoveFileExW(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(temp.c_str());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool qor_srw_menu_save_resolution(uint32_t width, uint32_t height) noexcept {
    try {
        std::vector<wchar_t> buffer(32768);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), 32768);
        if (length == 0 || length >= 32768) return false;
        std::wstring path(buffer.data(), length);
        const size_t slash = path.find_last_of(L"\\/");
        path.resize(slash == std::wstring::npos ? 0 : slash);
        while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
        return qor_srw_menu_rewrite_resolution_keys(path + L"\\" QOR_SETTINGS_FILE_NAME, width,
                                                    height);
    } catch (...) {
        return false;
    }
}
