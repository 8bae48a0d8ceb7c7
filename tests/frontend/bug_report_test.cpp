// The schema-1 bug report: export_bug_report on fixture output folders, and the program's
// --export-bug-report mode.

#include "bug_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "frontend_test_util.h"
#include "thrown_text.h"
#include "preflight.h"

using namespace fe_test;
using qor::frontend::export_bug_report;

namespace {

// CreateDirectoryW makes one level at a time, so the loop creates each parent first. It starts at
// index 3 to step over a drive root: for C:\a\b it creates C:\a at index 4 and C:\a\b at the end.
// Results are ignored because a level that already exists also reports failure; a real failure
// shows up when a file is written below.
void make_dirs(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

// ASSERT_TRUE returns from this helper only, so a failed write marks the test as failed but the
// calling test runs on.
void put(const std::wstring& path, const std::string& bytes) {
    make_dirs(path.substr(0, path.find_last_of(L'\\')));
    ASSERT_TRUE(write_bytes(path, bytes)) << u8(path);
}

// Returns bare names, files and folders alike, sorted by character code, so upper case comes
// before lower case and expected lists must be written in that order. A missing folder and an
// empty one both give an empty list.
std::vector<std::wstring> names_in(const std::wstring& folder, const std::wstring& pattern = L"*") {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// "QOR-" and a GUID in registry form: braces, upper-case hex digits, 8-4-4-4-12.
bool is_report_name(const std::wstring& name) {
    // A lower-case x marks a hex digit and the other characters must match exactly. The form has
    // 42 characters, a length the path arithmetic in the failure test relies on.
    const std::wstring form = L"QOR-{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (name.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] != L'x') {
            if (name[i] != form[i]) return false;
        } else if (!((name[i] >= L'0' && name[i] <= L'9') ||
                     (name[i] >= L'A' && name[i] <= L'F'))) {
            return false;
        }
    }
    return true;
}

// The longest file path that can be created below `folder`, found by trying deeper and longer
// names; 0 when none fails below 32,000 characters.
size_t longest_file_path(std::wstring folder) {
    // Captures folder by reference, so each call tries a name of the given length in the current,
    // deepest folder. The trial file is deleted again; the folders stay.
    auto can_create = [&](size_t name) {
        const std::wstring path = folder + L"\\" + std::wstring(name, L'p');
        if (!write_bytes(path, "")) return false;
        DeleteFileW(path.c_str());
        return true;
    };
    make_dirs(folder);
    while (folder.size() < 32000) {
        // While a 250-character name still fits, the folder grows by 201 characters. Once it
        // fails, names are lengthened one by one to find the exact limit: with a 100-character
        // folder and a limit of 259, names up to 158 succeed and the result is 100 + 1 + 158 =
        // 259.
        if (!can_create(250)) {
            size_t name = 0;
            while (name < 250 && can_create(name + 1)) ++name;
            // Zero here means that not even a one-character name fits, so no usable limit was
            // measured.
            return name == 0 ? 0 : folder.size() + 1 + name;
        }
        folder += L"\\" + std::wstring(200, L'd');
        if (!CreateDirectoryW(folder.c_str(), nullptr)) return 0;
    }
    return 0;
}

std::string lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative values, which bytes above
    // 127 have where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The leading line end supplies the blank line after the list of logs, so expected texts append
// this directly to the last entry.
const std::string kReportTail =
    "\nReview this folder before attaching it to GitHub Issues.\n"
    "Raw minidumps stay in runtime-data/crash-reports because they may contain process memory.\n";

}  // namespace

TEST(BugReportExport, WritesTheSchema1ReportAndTheRedactedCopies) {
    const std::wstring out = scratch_dir() + L"\\out";
    const std::wstring crash = out + L"\\runtime-data\\crash-reports";
    // Two valid session files with different dates: only the later one, pid22, may appear in the
    // report.
    put(crash + L"\\session_20240101_100000_pid11.jsonl", "{\"older\":1}\n");
    put(crash + L"\\session_20240102_100000_pid22.jsonl",
        "{\"event\":\"session-start\",\"detail\":{\"exe\":\"C:\\\\Users\\\\bob\\\\out\\\\qor_x64."
        "exe\"}}\r\n"
        "{\"event\":\"frame\"}\n");
    // Not session files: another case, and a folder with the greatest name.
    put(crash + L"\\Session_20991231_000000_pid1.jsonl", "{\"wrong case\":1}\n");
    make_dirs(crash + L"\\session_20990101_000000_pid9.jsonl");
    // The last line has no line end, as when another process is still writing it. The .jsonl copy
    // must drop that fragment, whereas the .txt dump below keeps its unterminated last line and
    // gains a line end.
    put(crash + L"\\latest_events.jsonl", "{\"a\":1}\n{\"b\":2}\n{\"still being writ");
    put(crash + L"\\dx12_frame_dump.txt", "frame 1\nunterminated");
    // An empty source is still listed in report.txt, with a note, but gets no copy.
    put(crash + L"\\dx12_unhandled_opcodes.txt", "");
    std::string big;
    // 9 MiB exceeds the 8 MiB kept in the copy. The numbered lines make each stretch of the file
    // distinct, so the suffix comparison below would notice a tail taken from the wrong place.
    for (int n = 0; big.size() < 9 * 1048576; ++n) big += "pso " + std::to_string(n) + "\n";
    put(crash + L"\\failed_pso_dump.txt", big);
    put(crash + L"\\crash_20240102T100000Z_pid22_fatal_1.dmp", "MDMP process memory");
    put(out + L"\\runtime-data\\dx12-shader-cache\\precompile_stamp_v1.json", "{\"v\":1}");
    // Each line tries one rule for settings. game_dir must not be reported; Resolution is
    // lower-cased and loses its # comment; renderer is cut at the semicolon; display_mode is
    // dropped for the space inside its value. A value of 32 characters is kept and one of 33 is
    // dropped.
    put(out + L"\\qor_x64_paths.ini",
        "game_dir=C:\\Users\\bob\\Games\\VORANTH KELDRIX\r\nfps_limit=60\r\nResolution = 2560X1440 "
        "# native\r\n"
        "renderer=d3d9;note\r\ndisplay_mode = border less\r\nmouse_sensitivity=" +
            std::string(33, '1') + "\r\nultrawide=" + std::string(32, '0') +
            "\r\nvsync = auto\r\n");
    const std::string log =
        "QOR x64 Static Recompiler\r\n[ERROR] Portable lld-link failed (exit 1):\r\n"
        "lld-link: error: cannot open C:\\Users\\bob\\obj\\x.obj\r\n";

    // The third hash is empty on purpose: its label must still be printed, with nothing after it.
    const std::wstring folder =
        export_bug_report(out, std::string(64, 'a'), std::string(64, 'b'), "", log);
    const std::vector<std::wstring> reports = names_in(out + L"\\Bug-Reports");
    // An assertion rather than an expectation, because reports[0] is read next and would be out of
    // range on an empty list.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(folder, out + L"\\Bug-Reports\\" + reports[0]);
    EXPECT_TRUE(is_report_name(reports[0])) << u8(reports[0]);

    EXPECT_EQ(read_file_bytes(folder + L"\\report.txt"),
              "QOR x64 | GitHub Bug Report | schema 1\n"
              "Recompiler SHA-256: " +
                  std::string(64, 'a') +
                  "\n"
                  "Runtime DLL SHA-256: " +
                  std::string(64, 'b') +
                  "\n"
                  "Local x64 executable SHA-256: \n"
                  "\n[Graphics and input settings]\n"
                  "fps_limit = 60\nresolution = 2560x1440\nrenderer = d3d9\nultrawide = " +
                  std::string(32, '0') +
                  "\nvsync = auto\n"
                  "\n[Logs included]\n"
                  "session_20240102_100000_pid22.jsonl\n"
                  "latest_events.jsonl\n"
                  "dx12_frame_dump.txt\n"
                  "dx12_unhandled_opcodes.txt (empty or unreadable)\n"
                  "failed_pso_dump.txt (latest 8 MiB)\n"
                  "precompile_stamp_v1.json\n"
                  "recompiler-log.txt\n" +
                  kReportTail);
    // Minidumps and empty files are never copied.
    EXPECT_EQ(names_in(folder),
              (std::vector<std::wstring>{L"dx12_frame_dump.txt", L"failed_pso_dump.txt",
                                         L"latest_events.jsonl", L"precompile_stamp_v1.json",
                                         L"recompiler-log.txt", L"report.txt",
                                         L"session_20240102_100000_pid22.jsonl"}));
    // The whole path is replaced, file name included, while the JSON around it stays intact. The
    // CR LF of the source becomes LF.
    EXPECT_EQ(read_file_bytes(folder + L"\\session_20240102_100000_pid22.jsonl"),
              "{\"event\":\"session-start\",\"detail\":{\"exe\":\"[local "
              "path]\"}}\n{\"event\":\"frame\"}\n");
    EXPECT_EQ(read_file_bytes(folder + L"\\latest_events.jsonl"), "{\"a\":1}\n{\"b\":2}\n");
    EXPECT_EQ(read_file_bytes(folder + L"\\dx12_frame_dump.txt"), "frame 1\nunterminated\n");
    EXPECT_EQ(read_file_bytes(folder + L"\\precompile_stamp_v1.json"), "{\"v\":1}\n");
    const std::string tail = read_file_bytes(folder + L"\\failed_pso_dump.txt");
    // The cut must fall at the start of a line, so the copy may be slightly under 8 MiB. The
    // longest line here is 11 bytes, which keeps the loss well within the 32 allowed.
    EXPECT_LE(tail.size(), 8u * 1048576);
    EXPECT_GT(tail.size(), 8u * 1048576 - 32);
    EXPECT_EQ(tail.substr(0, 4), "pso ");
    EXPECT_EQ(big.substr(big.size() - tail.size()), tail);
    // The log as given, CR LF kept, no line end added.
    EXPECT_EQ(read_file_bytes(folder + L"\\recompiler-log.txt"),
              "QOR x64 Static Recompiler\r\n[ERROR] Portable lld-link failed (exit 1):\r\n"
              "lld-link: error: cannot open [local path]\r\n");
}

TEST(BugReportExport, EveryExportIsANewFolderAndAnEmptyLogIsNoFile) {
    const std::wstring out = scratch_dir() + L"\\out";
    // Nothing but the output folder: no settings, no telemetry.
    const std::wstring first = export_bug_report(out, "", "", "", "");
    const std::wstring second = export_bug_report(out, "", "", "", "");
    // Identical arguments in quick succession must still give separate folders, so an earlier
    // report is not overwritten.
    EXPECT_NE(first, second);
    EXPECT_EQ(names_in(out + L"\\Bug-Reports").size(), 2u);
    for (const std::wstring& folder : {first, second}) {
        EXPECT_EQ(names_in(folder), std::vector<std::wstring>{L"report.txt"});
        // With no settings file the settings section is left out altogether, but the heading for
        // logs stays even with nothing under it.
        EXPECT_EQ(
            read_file_bytes(folder + L"\\report.txt"),
            "QOR x64 | GitHub Bug Report | schema 1\nRecompiler SHA-256: \nRuntime DLL SHA-256: \n"
            "Local x64 executable SHA-256: \n\n[Logs included]\n" +
                kReportTail);
    }
}

// A user name planted in every kind of local path, in every file the report takes.
TEST(BugReportExport, NoPlantedUserNameSurvivesAnywhereInTheReport) {
    const std::wstring out = scratch_dir() + L"\\out";
    const std::wstring crash = out + L"\\runtime-data\\crash-reports";
    // The forms differ in how a path begins: drive letter, network share, device prefix, file URL,
    // Unix home or mount point, and one glued to a compiler option. The share also carries the
    // name in its upper-case server part, so the search below compares in lower case.
    const std::vector<std::string> raw_paths = {
        "C:\\Users\\zqxplanted\\AppData\\Local\\Temp\\x.log",
        "d:/Users/zqxplanted/Desktop/out",
        "\\\\ZQXPLANTED-PC\\share\\zqxplanted\\save.dat",
        "\\Users\\zqxplanted\\Documents\\My Games",
        "\\Device\\HarddiskVolume3\\Users\\zqxplanted\\x.dmp",
        "\\\\?\\C:\\Users\\zqxplanted\\long",
        "file:///C:/Users/zqxplanted/notes.html",
        "/home/zqxplanted/.wine/drive_c/users/zqxplanted/Temp/x.log",
        "/Users/zqxplanted/Library/x.log",
        "/root/zqxplanted/x.log",
        "file:///home/zqxplanted/notes.html",
        "-I/home/zqxplanted/include",
        "file://localhost/home/zqxplanted/notes.html",
        "//home/zqxplanted/x.log",
        "/media/zqxplanted/Games/SteamLibrary",
        "/run/media/zqxplanted/Games/SteamLibrary",
        "/var/home/zqxplanted/.local/share/Steam",
        "/mnt/c/Users/zqxplanted/Desktop",
    };
    std::string text_lines, json_lines;
    for (const std::string& path : raw_paths) {
        text_lines += "open " + path + " failed | code 5\r\n";
        std::string escaped;
        // Doubles each backslash as JSON requires, so \Users is stored as \\Users and a share
        // starts with four. No other escaping is needed, since the paths hold no quotes or control
        // characters. The redaction thus meets both the plain and the escaped spelling.
        for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        json_lines += "{\"event\":\"open\",\"detail\":{\"path\":\"" + escaped +
                      "\",\"see\":\"https://github.com/o/r/issues/1\"}}\n";
    }
    put(crash + L"\\session_20240102_100000_pid22.jsonl", json_lines);
    put(crash + L"\\latest_events.jsonl", json_lines + json_lines);
    put(crash + L"\\dx12_perf_telemetry.jsonl", json_lines);
    put(crash + L"\\dx12_frame_dump.txt", text_lines);
    put(crash + L"\\dx12_unhandled_opcodes.txt", text_lines);
    put(crash + L"\\failed_pso_dump.txt", text_lines);
    put(out + L"\\runtime-data\\dx12-shader-cache\\precompile_stamp_v1.json", json_lines);
    // Here the name sits in the values of settings that a report can show. The display_mode value
    // has no slash at all, so recognising paths would not be enough to keep it out.
    put(out + L"\\qor_x64_paths.ini",
        "game_dir=C:\\Users\\zqxplanted\\Games\\VORANTH KELDRIX\r\n"
        "resolution=C:\\Users\\zqxplanted\r\nrenderer = \\\\ZQXPLANTED-PC\\x\r\n"
        "display_mode = zqxplanted:x\r\n");
    const std::wstring folder = export_bug_report(out, "", "", "", "QOR x64\r\n" + text_lines);

    const std::vector<std::wstring> files = names_in(folder);
    // The count and the check for non-empty files give the search its meaning: a source that was
    // skipped or copied empty would otherwise pass without having been redacted.
    EXPECT_EQ(files.size(), 9u);  // report.txt, the seven sources and the log
    for (const std::wstring& name : files) {
        const std::string bytes = read_file_bytes(folder + L"\\" + name);
        EXPECT_FALSE(bytes.empty()) << u8(name);
        EXPECT_EQ(lower(bytes).find("zqxplanted"), std::string::npos) << u8(name) << ":\n" << bytes;
    }
    // The URLs beside the paths stay.
    EXPECT_NE(
        read_file_bytes(folder + L"\\latest_events.jsonl").find("https://github.com/o/r/issues/1"),
        std::string::npos);
}

TEST(BugReportExport, FailuresThrowAndLeaveNoReportBehind) {
    const std::wstring base = scratch_dir();
    // The output folder is a file; its Bug-Reports is a file.
    const std::wstring file_out = base + L"\\file-out";
    put(file_out, "x");
    const std::wstring reports_file = base + L"\\reports-file";
    put(reports_file + L"\\Bug-Reports", "x");
    // Tried with and without a log, so the missing folder is reported whatever else is passed.
    EXPECT_THROW(export_bug_report(L"", "", "", "", "log"), std::invalid_argument);
    EXPECT_THROW(export_bug_report(L"", "", "", "", ""), std::invalid_argument);
    EXPECT_EQ(thrown_text([] { export_bug_report(L"", "", "", "", ""); }),
              "Select an output folder");
    EXPECT_THROW(export_bug_report(file_out, "", "", "", "log"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file_bytes(file_out), "x");
    EXPECT_THROW(export_bug_report(reports_file, "", "", "", "log"),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(read_file_bytes(reports_file + L"\\Bug-Reports"), "x");

    // An output folder nested so deep that the report folder and report.txt still fit the file
    // system's path limit but the copy of the session file beside them does not: the
    // half-written report folder is removed again.
    const size_t limit = longest_file_path(base + L"\\probe");
    if (limit == 0) GTEST_SKIP() << "no path limit found below 32,000 characters";
    // report.txt takes 66 characters past the output folder, the session file's copy 91.
    const size_t length = limit - 70;
    std::wstring out = base + L"\\deep";
    while (out.size() + 201 < length) out += L"\\" + std::wstring(200, L'd');
    // The last name fills the exact remainder. For a limit of 1000 the target is 930: from a
    // 60-character start the loop adds four names to reach 864, then a separator and 65 letters
    // make 930.
    out += L"\\" + std::wstring(length - out.size() - 1, L'o');
    const std::wstring crash = out + L"\\runtime-data\\crash-reports";
    make_dirs(crash);
    // Written directly instead of through put, so a failure ends this test; without the source
    // file the export would not fail in the intended way.
    ASSERT_TRUE(write_bytes(crash + L"\\session_20240102_100000_pid22.jsonl", "{\"e\":1}\n"));
    try {
        export_bug_report(out, "", "", "", "log");
        ADD_FAILURE() << "the export reported success";
    } catch (const std::runtime_error& e) {
        // filesystem_error also derives from runtime_error and would land here too, so the message
        // is what tells the failed copy from a failed folder creation.
        EXPECT_STREQ(e.what(), "Cannot open report output");
    }
    EXPECT_EQ(names_in(out + L"\\Bug-Reports"), std::vector<std::wstring>{});
}

// The program's command-line export: no window, no log, exit code 0 or 1.
TEST(ExportMode, WritesAReportOfTheOutputFolder) {
    const std::wstring base = scratch_dir();
    // The accented letter checks that a folder name outside ASCII survives the command line and
    // the file calls behind it.
    const std::wstring out = base + L"\\saída";
    // The binaries are plain text because the report only needs their hashes.
    put(out + L"\\qor_x64.exe", "built executable");
    put(out + L"\\qor_x64_runtime.dll", "deployed runtime");
    put(out + L"\\qor_x64_paths.ini", "fps_limit=120\r\n");
    put(out + L"\\runtime-data\\crash-reports\\latest_events.jsonl", "{\"e\":1}\n");

    const ChildResult run = run_front_end(fixture_package(), L"--export-bug-report " + quoted(out));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.output, "") << "the mode prints nothing";
    const std::vector<std::wstring> reports = names_in(out + L"\\Bug-Reports");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(is_report_name(reports[0]));
    const std::wstring folder = out + L"\\Bug-Reports\\" + reports[0];
    using qor::frontend::hash_file_sha256;
    // The expected hashes come from the front end's own function, so this checks which file goes
    // with which label, not the hash algorithm.
    EXPECT_EQ(read_file_bytes(folder + L"\\report.txt"),
              "QOR x64 | GitHub Bug Report | schema 1\n"
              "Recompiler SHA-256: " +
                  hash_file_sha256(fixture_package() + L"\\QOR_x64_Recompiler.exe") +
                  "\n"
                  "Runtime DLL SHA-256: " +
                  hash_file_sha256(out + L"\\qor_x64_runtime.dll") +
                  "\n"
                  "Local x64 executable SHA-256: " +
                  hash_file_sha256(out + L"\\qor_x64.exe") +
                  "\n"
                  "\n[Graphics and input settings]\nfps_limit = 120\n"
                  "\n[Logs included]\nlatest_events.jsonl\n" +
                  kReportTail);
    EXPECT_EQ(names_in(folder), (std::vector<std::wstring>{L"latest_events.jsonl", L"report.txt"}));
}

TEST(ExportMode, FoldersThatCannotBeWrittenEndWithExitCode1AndNothingWritten) {
    const std::wstring base = scratch_dir();
    put(base + L"\\a-file", "x");
    put(base + L"\\reports-file\\Bug-Reports", "x");
    struct Case {
        const char* name;
        std::wstring arguments;
    };
    // In the third case the parent is a file, so the output folder cannot be created. In the last
    // the output folder is fine and only its Bug-Reports name is taken.
    const Case cases[] = {
        {"empty folder argument", L"--export-bug-report \"\""},
        {"folder is a file", L"--export-bug-report " + quoted(base + L"\\a-file")},
        {"below a file", L"--export-bug-report " + quoted(base + L"\\a-file\\out")},
        {"Bug-Reports is a file", L"--export-bug-report " + quoted(base + L"\\reports-file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult run = run_front_end(fixture_package(), c.arguments);
        ASSERT_TRUE(run.started);
        // Tells a run that hung, for example waiting on a window, from one that ended by itself
        // with the wrong code.
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.output, "");
    }
    // The cases share one base folder, so this single check after the loop covers what they might
    // have left: no new entries beside the two fixtures, and both blocking files still in place.
    EXPECT_EQ(names_in(base), (std::vector<std::wstring>{L"a-file", L"reports-file"}));
    EXPECT_EQ(read_file_bytes(base + L"\\a-file"), "x");
    EXPECT_EQ(names_in(base + L"\\reports-file"), std::vector<std::wstring>{L"Bug-Reports"});
}
