/*
 * Makes telemetry text, builds a package around the built tool, runs it as a child process and
 * reads back what it wrote. The pieces chain: make_package feeds run_reporter, report_folders
 * finds the outcome, and the names that issue_attachments takes from Issue.md can go straight to
 * archived_entries. The text parsers work on strings already read and touch no disk. ReportBlocker
 * is the one piece with a thread of its own, and it has to exist before run_reporter starts,
 * because it interferes with a report while it is being written.
 */
#include "report_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/telemetry_format.h"
#include "zip_listing.h"

namespace brtest {

// Everything in the time but minute and second is fixed, so a line's time depends on nothing but
// the argument: 75 gives 12:01:15, and 3600 wraps round to 12:00:00.
std::string telemetry_line(const char* category, const char* event, uint32_t code,
                           const std::string& detail, unsigned second) {
    char line[kQorSRWTelemetryLineMax + 1];
    const QorSRWUtcTime time{2024, 1, 1, 12, second / 60 % 60, second % 60, 125};
    // An empty detail goes in as a null pointer, not as an empty string.
    const size_t n = qor_srw_telemetry_format_line(line, time, 4242, 77, category, event, code,
                                                   detail.empty() ? nullptr : detail.c_str());
    return std::string(line, n);
}

std::string json_escaped(const std::string& raw) {
    std::string out(raw.size() * 6 + 8, '\0');
    const size_t n = qor_srw_telemetry_escape(raw.c_str(), out.data(), out.size(), out.size() - 8);
    out.resize(n);
    return out;
}

void write_telemetry_file(const fs::path& path, uint64_t size, uint32_t seed) {
    constexpr uint64_t kLongest = 600;  // no generated line is longer
    // The loop needs room for one ordinary line and a closing one, so anything under 1200 bytes is
    // refused before a folder or file is created.
    if (size < 2 * kLongest) throw std::invalid_argument("telemetry fixture too small");
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    uint64_t left = size;
    unsigned frame = 0;
    auto line_with_pad = [&](size_t pad_length) {
        std::string pad(pad_length, 'a');
        // A xorshift step per character makes the pad repeatable for a given seed. Zero is a fixed
        // point of it, so seed 0 would give nothing but 'a'. Lower-case letters need no JSON
        // escape.
        for (char& c : pad) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            c = static_cast<char>('a' + seed % 26);
        }
        // The milliseconds run from 16.000 to 24.999, which is six characters whatever the seed.
        char detail[96];
        std::snprintf(detail, sizeof detail, "{\"frame\":%u,\"ms\":%u.%03u,\"pad\":\"", frame,
                      16 + seed % 9, seed % 1000);
        ++frame;
        return telemetry_line("d3d9", "frame-hitch", 0x10, detail + pad + "\"}", frame % 3600);
    };
    while (left > 0) {
        std::string line;
        // An ordinary line of at most 600 bytes leaves at least 600 for the line that closes the
        // file.
        if (left >= 2 * kLongest) {
            line = line_with_pad(seed % 300);
        } else {
            // A line without a pad shows what the rest of it costs. With 900 bytes left and a bare
            // line of 150, the pad gets 750.
            const size_t bare = line_with_pad(0).size();
            line = line_with_pad(static_cast<size_t>(left) - bare);
        }
        left -= line.size();
        block += line;
        if (block.size() >= (1u << 20) || left == 0) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    // Stream errors stick, so a file that could not be opened is also reported here, after the
    // loop.
    if (!out) throw std::runtime_error("telemetry fixture not written");
}

namespace {

std::wstring tool_in_build() {
    // Joined without a separator, so test_bin_dir() has to end in one.
    return test_bin_dir() + L"..\\..\\package\\bin\\qor_x64_bug_reporter.exe";
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at LF and leaves a CR on its line. "a\n\nb\n" gives "a", "" and "b": a final LF adds no
// empty line, but blank lines inside the text are kept, and inventory_copies needs them to find
// the end of its section.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace

Package make_package(const fs::path& root, const std::optional<std::string>& renderer,
                     const std::string& frontend_bytes) {
    Package p{root, root / L"bin" / L"qor_x64_bug_reporter.exe"};
    fs::create_directories(root / L"bin");
    // FALSE lets the copy replace a tool left in the folder. CopyFileW does not create folders, so
    // bin has to be there first.
    if (!CopyFileW(tool_in_build().c_str(), p.tool.c_str(), FALSE)) {
        throw std::runtime_error("the built tool is missing from the package folder");
    }
    write_file(root / L"QOR_x64_Recompiler.exe", frontend_bytes);
    // Tests whether a value was given, not whether it has text: an empty string still writes an
    // empty renderer.txt.
    if (renderer) write_file(root / L"profile" / L"renderer.txt", *renderer);
    return p;
}

ChildResult run_reporter(const Package& package, const std::vector<std::wstring>& items,
                         const ChildOptions& options) {
    std::wstring command = quoted(package.tool.wstring());
    for (const std::wstring& item : items) command += L" " + quoted(item);
    return run_child(command, options);
}

std::vector<fs::path> report_folders(const fs::path& output) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A missing Bug-Reports folder sets ec and gives an empty list instead of an exception, so
    // this can be called before a report exists.
    for (fs::directory_iterator it(output / L"Bug-Reports", ec), end; !ec && it != end;
         it.increment(ec)) {
        found.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

bool is_report_folder_name(const std::wstring& name) {
    static const std::wstring shape = L"QOR-{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const wchar_t c = name[i];
        // An 'h' in the shape stands for one digit or upper-case A to F, so 'a' is refused there;
        // every other character must match exactly.
        if (shape[i] == L'h') {
            if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
        } else if (c != shape[i]) {
            return false;
        }
    }
    return true;
}

std::map<std::string, uint64_t> tree_sizes(const fs::path& folder) {
    std::map<std::string, uint64_t> sizes;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string name = it->path().lexically_relative(folder).generic_u8string();
        const std::string key(name.begin(), name.end());
        // Folders get UINT64_MAX so that they cannot be taken for an empty file, whose size is 0.
        sizes[key] = it->is_directory() ? UINT64_MAX : it->file_size();
    }
    return sizes;
}

std::vector<std::string> inventory_copies(const std::string& report_txt) {
    std::vector<std::string> copies;
    bool inside = false;
    for (const std::string& line : lines_of(report_txt)) {
        if (line == "[Telemetry inventory]") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        // The section ends at its first blank line, so later sections are not read.
        if (line.empty()) break;
        static const std::string absent = " (not present or empty)";
        // The length test comes first because the subtraction would wrap round on a line shorter
        // than the suffix.
        if (line.size() >= absent.size() &&
            line.compare(line.size() - absent.size(), absent.size(), absent) == 0) {
            continue;
        }
        copies.push_back(line);
    }
    return copies;
}

std::vector<std::string> issue_attachments(const std::string& issue_md) {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(issue_md)) {
        if (line.rfind("- Attach [", 0) != 0) continue;
        const size_t close = line.find(']');
        // The prefix is 10 characters long. In "- Attach [a.zip]" the bracket closes at 15, so 5
        // characters are taken: "a.zip".
        names.push_back(line.substr(10, close - 10));
    }
    return names;
}

std::vector<ArchivedEntry> archived_entries(const fs::path& report_folder,
                                            const std::vector<std::string>& archives) {
    std::vector<ArchivedEntry> entries;
    for (const std::string& archive : archives) {
        const std::string bytes = read_all(report_folder / archive);
        const ZipListing listing = list_zip(bytes);
        // A missing archive ends up here too, since it reads as empty and has no end record.
        if (!listing.ok) throw std::runtime_error("unreadable archive " + archive);
        for (const ZipListedEntry& e : listing.entries)
            entries.push_back({archive, e.name, zip_entry_data(bytes, e)});
    }
    return entries;
}

ReportBlocker::ReportBlocker(fs::path output, fs::path relative)
    : output_(std::move(output)), relative_(std::move(relative)) {
    // Watched before the report starts, so the new report folder wakes the blocker at once.
    std::error_code ec;
    // The folder must exist before a watch can be set on it.
    fs::create_directories(output_ / L"Bug-Reports", ec);
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    change_ = FindFirstChangeNotificationW((output_ / L"Bug-Reports").c_str(), FALSE,
                                           FILE_NOTIFY_CHANGE_DIR_NAME);
    // Without both handles no thread starts, and fired() stays false.
    if (stop_event_ == nullptr || change_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this] {
        const HANDLE waits[2] = {stop_event_, change_};
        for (;;) {
            // Looks before it waits, so a report folder that is already there, even from an
            // earlier run, is taken at once. The output should hold none when the blocker is made.
            for (const fs::path& folder : report_folders(output_)) {
                if (!is_report_folder_name(folder.filename().wstring())) continue;
                std::error_code ec;
                fs::create_directories(folder / relative_, ec);
                // One attempt only: if a file already sits at that path, the directory cannot be
                // made and fired() stays false.
                fired_ = !ec;
                return;
            }
            // Index 1 is the folder change. The stop event comes first in the array and wins when
            // both are set; a failed wait also ends the thread.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            // Armed again before the next look, so a folder created during that look still wakes
            // the following wait.
            FindNextChangeNotification(change_);
        }
    });
}

ReportBlocker::~ReportBlocker() {
    // The order matters: the thread waits on both handles, so it is told to stop and joined before
    // either is closed.
    if (stop_event_ != nullptr) SetEvent(stop_event_);
    if (thread_.joinable()) thread_.join();
    if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
    if (stop_event_ != nullptr) CloseHandle(stop_event_);
}

}  // namespace brtest
