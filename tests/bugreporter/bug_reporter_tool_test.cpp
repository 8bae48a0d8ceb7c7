// qor_x64_bug_reporter.exe in its headless mode, run as a user runs it: from a package of its own,
// on fixture output folders, with the exit code and the files it leaves as the only results.

#include <gtest/gtest.h>

#include <tuple>

#include "report_fixture.h"
#include "scratch_folder.h"

using namespace brtest;

namespace {

// Digest of the three bytes "abc". The tests write those bytes into a fixture file and expect this
// text in the report, so a change to the fixture bytes needs a new digest here.
constexpr const char* kShaAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Digest of zero bytes. It belongs to a file that exists but is empty, which differs from a
// missing file: a missing executable leaves its hash blank in the report.
constexpr const char* kShaEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Digest of one million letters "a", the bytes given to the recompiler in the full report test.
// The input spans many SHA-256 blocks, so it also exercises hashing beyond a single short block.
constexpr const char* kShaMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// Gives the child process five minutes (300,000 ms), for the tests whose telemetry files run to
// tens of megabytes. The other options keep their defaults.
ChildOptions long_run() {
    ChildOptions options;
    options.timeout_ms = 300000;
    return options;
}

// Starts the child in `folder`, so that a relative --output argument resolves against a place the
// test knows instead of the test runner's own directory.
ChildOptions run_in(const fs::path& folder) {
    ChildOptions options;
    options.working_directory = folder.wstring();
    return options;
}

// Everything below `folder` but the reports.
std::map<std::string, uint64_t> outside_reports(const fs::path& folder) {
    // Keys are paths relative to `folder` with forward slashes, and values are file sizes.
    // Comparing two such maps shows files added, removed or resized, but not a change of content
    // that keeps the size.
    std::map<std::string, uint64_t> tree = tree_sizes(folder);
    // Two tests are needed because the reports can sit at either depth. If `folder` is the output
    // folder itself, the key starts with "Bug-Reports"; if it lies higher up, the key is like
    // "package/output/QOR-x64-DX9/Bug-Reports/...". Both match by prefix, so a sibling whose name
    // merely begins with Bug-Reports is dropped too.
    std::erase_if(tree, [](const auto& entry) {
        return entry.first.rfind("Bug-Reports", 0) == 0 ||
               entry.first.find("/Bug-Reports") != std::string::npos;
    });
    return tree;
}

// The one report a run made.
fs::path only_report(const fs::path& output) {
    const std::vector<fs::path> folders = report_folders(output);
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // path. The failure is recorded by hand and an empty path goes back, which callers must check
    // before they read files below it.
    if (folders.size() != 1) {
        ADD_FAILURE() << folders.size() << " report folders in " << output.string();
        return {};
    }
    // A badly formed name is recorded as a failure, but the path is still returned so that the
    // caller can go on to check the contents.
    EXPECT_TRUE(is_report_folder_name(folders[0].filename().wstring())) << folders[0].string();
    return folders[0];
}

// `exe` is pasted into the JSON as it stands, so a real path must go through json_escaped first.
// The same helper builds both the input line, with a path, and the expected redacted line, with
// "[local path]", which keeps all other fields identical.
std::string session_start(const std::string& exe) {
    return telemetry_line("lifecycle", "session-start", 0,
                          "{\"exe\":\"" + exe +
                              "\",\"screen_w\":1920,\"screen_h\":1080,\"system_dpi\":96,"
                              "\"dumper_ready\":true}");
}

// Full run over a folder with a bit of everything: hashes, settings, two sessions, a cut-off line,
// a minidump and a log. It compares whole texts, so any change in the wording or order of
// report.txt or Issue.md has to be made here as well.
TEST(BugReporterTool, HeadlessReportOfAnOutputFolder) {
    ScratchFolder scratch;
    // std::nullopt means the package has no renderer.txt, from which the report is expected to
    // name the dx9 edition. The last argument is the content of the recompiler file that gets
    // hashed.
    const Package package =
        make_package(scratch / "package", std::nullopt, std::string(1000000, 'a'));
    // The output folder lies inside the package here, so the later comparison of the scratch
    // folder also covers the package's own files.
    const fs::path out = scratch / "package" / "output" / "QOR-x64-DX9";
    write_bytes(out / "qor_x64.exe", "abc");
    // An existing file without content: the report must show the digest of empty input, not a
    // blank.
    write_bytes(out / "qor_x64_runtime.dll", "");
    // Each line tests one rule of the settings section. game_dir holds a local path and must not
    // appear at all; "Resolution = 2560X1440 # native" must come out as "resolution = 2560x1440",
    // with key and value in lower case and the trailing comment gone; the last two pass unchanged.
    write_bytes(
        out / "qor_x64_paths.ini",
        "game_dir = C:\\Games\\VORANTH KELDRIX\nResolution = 2560X1440 # native\nfps_limit = 120\n"
        "renderer = dx9\n");
    const fs::path crash = out / "runtime-data" / "crash-reports";
    // The backslashes have to be doubled for the line to be valid JSON, so the redaction is tested
    // on the escaped form of a path, as it stands in telemetry.
    const std::string exe = json_escaped("C:\\Games\\QOR\\output\\qor_x64.exe");
    // Holds no path, so the copy must carry this line over byte for byte. That shows redaction
    // leaves neighbouring lines alone.
    const std::string display =
        telemetry_line("display", "display-override-apply", 0,
                       "{\"mode\":\"borderless\",\"width\":2560,\"height\":1440}", 1);
    const std::string exit_line =
        telemetry_line("lifecycle", "session-exit", 0, "{\"exit_code\":0}", 9);
    write_bytes(crash / "session_20240101_120000_pid4242.jsonl",
                session_start(exe) + display + exit_line);
    // A line cut off in the middle of a key and without a line end, as a process leaves it when it
    // stops while writing. The copies must end before it.
    const std::string unfinished =
        "{\"ts\":\"2024-01-02T13:00:05.000Z\",\"pid\":4343,\"tid\":77,\"cat";
    write_bytes(crash / "session_20240102_130000_pid4343.jsonl",
                session_start(exe) + display + unfinished);
    write_bytes(crash / "latest_events.jsonl", session_start(exe) + display + unfinished);
    // Lies beside the session files but must not reach the report folder or the archive. The exact
    // tree comparison further down would show it as an extra entry.
    write_bytes(crash / "crash_20240102T130005Z_pid4343_fatal_1.dmp", "MDMP minidump");
    // The path contains spaces and appears in plain text, not JSON. The whole of it up to ".exe"
    // must become one "[local path]"; stopping at the first space would leave part of the folder
    // name behind. The CRLF ends test the change to LF.
    write_bytes(
        out / "runtime-data" / "recompiler-log.txt",
        "[1/6] Translating C:\\Games\\VORANTH KELDRIX\\VORANTH KELDRIX.exe\r\n[6/6] Done\r\n");
    // Taken after the last fixture is written and before the tool starts, so a difference later
    // can only come from the run.
    const auto before = outside_reports(scratch.path());

    const ChildResult run = run_reporter(package, {L"--output", out.wstring()});
    // Without a started process the exit code and the report folder mean nothing, so the test
    // stops here.
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u);
    // The run must print nothing, even on success; the exit code and the report folder carry the
    // result.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(outside_reports(scratch.path()), before);
    const fs::path report = only_report(out);
    // Stops before the reads below, which would otherwise be made on paths relative to the current
    // directory.
    ASSERT_FALSE(report.empty());

    const std::string report_txt = read_bytes(report / "report.txt");
    // The three hashes differ on purpose, so swapping two of them would fail. In the inventory a
    // copied file appears with its path in the report, under Telemetry/, while one that was not
    // copied appears by its bare name with a note. inventory_copies relies on this difference to
    // pick the copies out.
    EXPECT_EQ(report_txt,
              std::string("QOR x64 | GitHub Bug Report | schema 2\n"
                          "Package edition: dx9\n"
                          "Recompiler SHA-256: ") +
                  kShaMillionA +
                  "\n"
                  "Runtime DLL SHA-256: " +
                  kShaEmpty +
                  "\n"
                  "Local x64 executable SHA-256: " +
                  kShaAbc +
                  "\n"
                  "\n"
                  "[Graphics and input settings]\n"
                  "resolution = 2560x1440\n"
                  "fps_limit = 120\n"
                  "renderer = dx9\n"
                  "\n"
                  "[Telemetry inventory]\n"
                  "Telemetry/sessions/session_20240101_120000_pid4242.jsonl\n"
                  "Telemetry/sessions/session_20240102_130000_pid4343.jsonl\n"
                  "Telemetry/latest_events.jsonl\n"
                  "dx12_perf_telemetry.jsonl (not present or empty)\n"
                  "dx12_frame_dump.txt (not present or empty)\n"
                  "dx12_unhandled_opcodes.txt (not present or empty)\n"
                  "failed_pso_dump.txt (not present or empty)\n"
                  "precompile_stamp_v1.json (not present or empty)\n"
                  "Telemetry/recompiler-log.txt\n"
                  "\n"
                  "Included session files: 2\n"
                  "Review the issue draft and attachment ZIPs before sharing on GitHub.\n"
                  "Raw minidumps remain in runtime-data/crash-reports for separate review.\n");

    // The hashes must agree with those in report.txt: the runtime is the empty DLL and the game
    // build is the "abc" executable. The link list must name each archive, because
    // issue_attachments reads the archive names from this text in other tests.
    EXPECT_EQ(
        read_bytes(report / "Issue.md"),
        std::string("# [dx9] Describe the bug\n"
                    "\n"
                    "## What happened?\n"
                    "\n"
                    "<!-- Describe the visible result, error or crash. -->\n"
                    "\n"
                    "## Steps to reproduce\n"
                    "\n"
                    "1. \n"
                    "2. \n"
                    "3. \n"
                    "\n"
                    "## Expected behavior\n"
                    "\n"
                    "<!-- Describe the expected result. -->\n"
                    "\n"
                    "## Build and environment\n"
                    "\n"
                    "- Package edition: dx9\n"
                    "- Runtime SHA-256: ") +
            kShaEmpty +
            "\n"
            "- Game build SHA-256: " +
            kShaAbc +
            "\n"
            "- Windows version, GPU and driver: \n"
            "- Mission, checkpoint and display mode: \n"
            "- Reproduces on DX9: \n"
            "\n"
            "## Diagnostics\n"
            "\n"
            "Session logs included: 2. Review the archives and attach them to the GitHub issue.\n"
            "\n"
            "- Attach [github-attachment-1.zip](github-attachment-1.zip)\n"
            "\n"
            "Replace these local links with the attachments uploaded in the issue editor. ZIPs "
            "contain text "
            "diagnostics and the build report. Raw minidumps remain local.\n");

    // Redacted copies: no local path, no unfinished line, LF line ends.
    const std::string start_copy = session_start("[local path]");
    // Expected bytes of each copy, keyed by its path in the report. The first session keeps its
    // three lines; the second and latest_events.jsonl lose the cut-off third one. Both the tree
    // check and the archive check below take their values from this map.
    const std::map<std::string, std::string> copies = {
        {"Telemetry/sessions/session_20240101_120000_pid4242.jsonl",
         start_copy + display + exit_line},
        {"Telemetry/sessions/session_20240102_130000_pid4343.jsonl", start_copy + display},
        {"Telemetry/latest_events.jsonl", start_copy + display},
        {"Telemetry/recompiler-log.txt", "[1/6] Translating [local path]\n[6/6] Done\n"},
    };
    // tree_sizes gives a folder the size UINT64_MAX, so that it cannot be taken for a file. The
    // sizes of Issue.md and the archive are read from the report itself, so for these two the map
    // checks that they exist; their content is tested separately.
    std::map<std::string, uint64_t> expected_tree = {
        {"Issue.md", read_bytes(report / "Issue.md").size()},
        {"Telemetry", UINT64_MAX},
        {"Telemetry/sessions", UINT64_MAX},
        {"github-attachment-1.zip", fs::file_size(report / "github-attachment-1.zip")},
        {"report.txt", report_txt.size()},
    };
    // Checks each copy and adds it to the expected tree in the same pass, so a new entry in
    // `copies` is covered by both.
    for (const auto& [name, bytes] : copies) {
        EXPECT_EQ(read_bytes(report / fs::path(name)), bytes) << name;
        expected_tree[name] = bytes.size();
    }
    // Equality works in both directions: a missing file fails, and so does an extra one such as a
    // minidump or a leftover temporary file.
    EXPECT_EQ(tree_sizes(report), expected_tree);

    // Pairs in a vector, not a map, because the order of the entries inside the archive is part of
    // what is tested.
    std::vector<std::pair<std::string, std::string>> archived;
    for (const ArchivedEntry& e : archived_entries(report, {"github-attachment-1.zip"}))
        archived.emplace_back(e.name, e.data);
    std::vector<std::pair<std::string, std::string>> expected_archive = {
        {"report.txt", report_txt}};
    // The order comes from the inventory in report.txt, so the archive must follow the same
    // sequence: report.txt, the two sessions, latest_events.jsonl and then the log. copies.at
    // throws on a name that is not expected, which fails the test.
    for (const std::string& name : inventory_copies(report_txt))
        expected_archive.emplace_back(name, copies.at(name));
    EXPECT_EQ(archived, expected_archive);
}

// No game built yet, and a game that started but wrote no event: an empty game hash, and the
// empty latest_events.jsonl counts as not present.
TEST(BugReporterTool, OutputFolderWithoutTheExecutableOrEvents) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    const fs::path out = scratch / "out";
    // Same bytes as the recompiler that make_package writes by default, which is why both digests
    // below are kShaAbc.
    write_bytes(out / "qor_x64_runtime.dll", "abc");
    write_bytes(out / "runtime-data" / "crash-reports" / "latest_events.jsonl", "");
    const ChildResult run = run_reporter(package, {L"--output", out.wstring()});
    EXPECT_EQ(run.exit_code, 0u);
    const fs::path report = only_report(out);
    ASSERT_FALSE(report.empty());
    const std::string report_txt = read_bytes(report / "report.txt");
    // One search string spans the hashes and the inventory heading. It thereby also proves that
    // the settings section is left out, heading included, when there is no qor_x64_paths.ini.
    EXPECT_NE(report_txt.find(std::string("\nRecompiler SHA-256: ") + kShaAbc +
                              "\nRuntime DLL SHA-256: " + kShaAbc +
                              "\nLocal x64 executable SHA-256: \n\n[Telemetry inventory]\n"),
              std::string::npos)
        << report_txt;
    // The first inventory line is already a fixed file: with no session files there is no line or
    // placeholder for them.
    EXPECT_NE(
        report_txt.find("\n[Telemetry inventory]\nlatest_events.jsonl (not present or empty)\n"),
        std::string::npos);
    const std::string issue = read_bytes(report / "Issue.md");
    EXPECT_NE(
        issue.find(std::string("- Runtime SHA-256: ") + kShaAbc + "\n- Game build SHA-256: \n"),
        std::string::npos)
        << issue;
    EXPECT_FALSE(fs::exists(report / "Telemetry" / "latest_events.jsonl"));
    // Opens the archives that the issue text names, so a wrong name there would show up too. With
    // nothing copied, report.txt is still archived by itself.
    const auto entries = archived_entries(report, issue_attachments(issue));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "report.txt");
}

// profile\renderer.txt names the edition by its first line, read as text.
TEST(BugReporterTool, EditionFromTheProfile) {
    // The first line must be exactly "dx12", with upper and lower case told apart. A line end of
    // LF or CRLF is taken off, but spaces are not: "dx12\r\nx" gives dx12, while "dx12 " and "
    // dx12" fall back to dx9. So do a longer name, an empty file and a missing one.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "dx9"}, {"dx12", "dx12"},
        {"dx12\r\n", "dx12"},  {"dx12\nsecond line", "dx12"},
        {"dx12\r\nx", "dx12"}, {"dx12 ", "dx9"},
        {"DX12", "dx9"},       {"dx9\n", "dx9"},
        {"", "dx9"},           {"dx123", "dx9"},
        {" dx12", "dx9"},
    };
    ScratchFolder scratch;
    int n = 0;
    for (const auto& [renderer, edition] : cases) {
        SCOPED_TRACE(renderer ? "renderer.txt \"" + *renderer + "\"" : "no renderer.txt");
        const Package package = make_package(scratch / ("package" + std::to_string(n)), renderer);
        // `n` goes up here, after the package name has used it, so package0 goes with out0. A
        // fresh output folder for each case is needed because only_report accepts exactly one
        // report.
        const fs::path out = scratch / ("out" + std::to_string(n++));
        // The tool does not create a missing output folder but exits with code 1, so the folder
        // has to exist even though it is empty.
        fs::create_directories(out);
        EXPECT_EQ(run_reporter(package, {L"--output", out.wstring()}).exit_code, 0u);
        const fs::path report = only_report(out);
        // The failure is already recorded by only_report. Going on lets the remaining cases run,
        // where an ASSERT would end the whole test.
        if (report.empty()) continue;
        // The text after the edition is part of the comparison. Without the line end, an edition
        // with extra characters behind it, such as "dx123", would pass as "dx12".
        const std::string report_head =
            std::string("QOR x64 | GitHub Bug Report | schema 2\nPackage edition: ") + edition +
            "\nRecompiler SHA-256: ";
        const std::string issue_head = std::string("# [") + edition + "] Describe the bug\n\n";
        EXPECT_EQ(read_bytes(report / "report.txt").substr(0, report_head.size()), report_head);
        EXPECT_EQ(read_bytes(report / "Issue.md").substr(0, issue_head.size()), issue_head);
    }
}

// No report, exit code 1 and nothing written, whatever is wrong with the folder.
TEST(BugReporterTool, HeadlessFailuresWriteNothing) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    write_bytes(scratch / "files" / "a file.txt", "not a folder");
    // This output folder is itself valid, but the name needed for the reports folder is taken by a
    // file, so creating the folder has to fail.
    write_bytes(scratch / "blocked" / "Bug-Reports", "a file where the reports go");
    // The first case passes an empty argument after --output, which is not the same as leaving the
    // argument out. The "|" in "bad|name" is not allowed in Windows file names, so that path is
    // invalid, not just absent.
    const std::pair<const char*, std::wstring> cases[] = {
        {"empty folder item", L""},
        {"missing folder", (scratch / "files" / "missing").wstring()},
        {"missing parent", (scratch / "nowhere" / "out").wstring()},
        {"a file", (scratch / "files" / "a file.txt").wstring()},
        {"a name no folder can have", (scratch / "files" / "bad|name").wstring()},
        {"Bug-Reports is a file", (scratch / "blocked").wstring()},
    };
    for (const auto& [what, folder] : cases) {
        SCOPED_TRACE(what);
        // A new snapshot for each case, over the whole scratch folder. It would show a missing
        // output folder or parent that the tool had created on its way to failing.
        const auto before = tree_sizes(scratch.path());
        const ChildResult run = run_reporter(package, {L"--output", folder});
        ASSERT_TRUE(run.started);
        // A message box or prompt would keep the process alive until the time limit, so a timeout
        // is reported apart from a wrong exit code.
        EXPECT_FALSE(run.timed_out) << "waiting for a user?";
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(tree_sizes(scratch.path()), before);
    }
}

// 23,500,001 bytes: two parts, both in the first archive after report.txt (the running total
// leaves room for the 1-byte part); the next file no longer fits and opens the second archive.
TEST(BugReporterTool, FileOver23AndAHalfMegabytesIsSplitIntoParts) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    const fs::path out = scratch / "out";
    const fs::path crash = out / "runtime-data" / "crash-reports";
    const std::string session = "session_20240101_120000_pid4242.jsonl";
    // One byte over the 23,500,000 that a part may hold, so the second part is as small as it can
    // be. The content must come through redaction unchanged, because the parts are compared with
    // this source file further down.
    write_telemetry_file(crash / session, 23500001, 3);
    // 23,500,001 + 2,000,000 = 25,500,001 bytes, over the 24,500,000 allowed for an archive, so
    // this file cannot join the first one.
    write_telemetry_file(crash / "latest_events.jsonl", 2000000, 4);
    const ChildResult run = run_reporter(package, {L"--output", out.wstring()}, long_run());
    EXPECT_EQ(run.exit_code, 0u);
    const fs::path report = only_report(out);
    ASSERT_FALSE(report.empty());

    const std::vector<std::string> archives = issue_attachments(read_bytes(report / "Issue.md"));
    // An ASSERT, because the expected layout below reads archives[0] and archives[1].
    ASSERT_EQ(archives,
              (std::vector<std::string>{"github-attachment-1.zip", "github-attachment-2.zip"}));
    const std::string copy_name = "Telemetry/sessions/" + session;
    std::vector<std::tuple<std::string, std::string, size_t>> layout;
    std::string rejoined;
    for (const ArchivedEntry& e : archived_entries(report, archives)) {
        layout.emplace_back(e.archive, e.name, e.data.size());
        // The prefix matches both ".part-1" and ".part-2" but not the other entries. The data is
        // appended in archive order, so parts stored in the wrong order would give the wrong
        // bytes.
        if (e.name.rfind(copy_name, 0) == 0) rejoined += e.data;
    }
    const std::vector<std::tuple<std::string, std::string, size_t>> expected = {
        {archives[0], "report.txt", fs::file_size(report / "report.txt")},
        {archives[0], copy_name + ".part-1", 23500000},
        {archives[0], copy_name + ".part-2", 1},
        {archives[1], "Telemetry/latest_events.jsonl", 2000000},
    };
    EXPECT_EQ(layout, expected);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two strings
    // of 23.5 MB each.
    EXPECT_TRUE(rejoined == read_bytes(crash / session))
        << "the parts do not rejoin to the session file";
    // The limit is checked on the finished ZIP file, so its headers and directory count as well as
    // the data.
    for (const std::string& archive : archives)
        EXPECT_LE(fs::file_size(report / archive), 24500000u) << archive;
}

// Files a running game holds open, files another program locks, and names that only look right.
TEST(BugReporterTool, LockedAndOddTelemetryFiles) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    const fs::path out = scratch / "out";
    const fs::path crash = out / "runtime-data" / "crash-reports";
    const std::string line = telemetry_line("lifecycle", "session-start", 0, "");
    // Of the six names that look like sessions, this one and pid2 fit the pattern and are files.
    // The next four each break one rule: a further extension, a capital S, a time of four digits,
    // and a folder in place of a file. Those four must be missing from the inventory altogether.
    write_bytes(crash / "session_20240101_120000_pid1.jsonl", line);
    write_bytes(crash / "session_20240101_120000_pid2.jsonl", line);
    write_bytes(crash / "session_20240101_120000_pid3.jsonl.tmp", line);
    write_bytes(crash / "Session_20240101_120000_pid4.jsonl", line);
    write_bytes(crash / "session_20240101_1200_pid5.jsonl", line);
    fs::create_directories(crash / "session_20240101_120000_pid6.jsonl");
    // A folder under one of the fixed names. Fixed names are listed whatever is found, so it must
    // show as not present and must not end the run.
    fs::create_directories(crash / "dx12_frame_dump.txt");
    // A complete line followed by the start of another one, which is what a reader finds while the
    // game is still writing.
    write_bytes(crash / "latest_events.jsonl", line + "{\"ts\":\"2024");
    // Takes the place of the folder that normally holds precompile_stamp_v1.json. Looking for the
    // stamp below a plain file must count as not present, not as an error.
    write_bytes(out / "runtime-data" / "dx12-shader-cache", "a file, not a folder");

    // The runtime appends to latest_events.jsonl with read and write sharing; another program
    // holds the second session file without any sharing.
    HANDLE appending =
        CreateFileW((crash / "latest_events.jsonl").c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A share mode of 0 makes every other open of the file fail while this handle lives. The
    // append handle above does allow readers, but a reader must in turn share write access or its
    // own open fails.
    HANDLE locked =
        CreateFileW((crash / "session_20240101_120000_pid2.jsonl").c_str(),
                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // If either handle were invalid, the run would test ordinary files and could pass without
    // proving anything.
    ASSERT_NE(appending, INVALID_HANDLE_VALUE);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    const ChildResult run = run_reporter(package, {L"--output", out.wstring()});
    // Both handles have to stay open for the whole run. They are closed before the checks, since
    // an open handle without delete sharing would also stop the scratch folder from being deleted.
    CloseHandle(appending);
    CloseHandle(locked);

    EXPECT_EQ(run.exit_code, 0u);
    const fs::path report = only_report(out);
    ASSERT_FALSE(report.empty());
    const std::string report_txt = read_bytes(report / "report.txt");
    // The locked pid2 file is listed by its bare name and left out of the count, so two session
    // lines go with "Included session files: 1". One unreadable file does not fail the report: the
    // exit code above is still 0.
    EXPECT_NE(report_txt.find("[Telemetry inventory]\n"
                              "Telemetry/sessions/session_20240101_120000_pid1.jsonl\n"
                              "session_20240101_120000_pid2.jsonl (not present or empty)\n"
                              "Telemetry/latest_events.jsonl\n"
                              "dx12_perf_telemetry.jsonl (not present or empty)\n"
                              "dx12_frame_dump.txt (not present or empty)\n"
                              "dx12_unhandled_opcodes.txt (not present or empty)\n"
                              "failed_pso_dump.txt (not present or empty)\n"
                              "precompile_stamp_v1.json (not present or empty)\n"
                              "recompiler-log.txt (not present or empty)\n"
                              "\nIncluded session files: 1\n"),
              std::string::npos)
        << report_txt;
    EXPECT_EQ(read_bytes(report / "Telemetry" / "latest_events.jsonl"), line);
}

TEST(BugReporterTool, OutputFolderNamesAsUsersWriteThem) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    // Mixes an accented letter, a symbol and a character above U+FFFF, which takes two UTF-16
    // units. A conversion through a narrow code page anywhere on the way would lose at least one
    // of them.
    const fs::path unicode = scratch / fs::path(u8"Sa\u00edda do jogo \u2603 \U0001F3AE");
    const fs::path relative = scratch / "relative out";
    const fs::path slashes = scratch / "forward slashes";
    // Each pair holds the folder in which the test looks and the text it passes for it. They
    // differ for the relative name, which works because the child starts in the scratch folder,
    // and for the path with forward slashes only.
    const std::pair<fs::path, std::wstring> cases[] = {
        {unicode, unicode.wstring()},
        {relative, L"relative out"},
        {slashes, slashes.generic_wstring()},
    };
    for (const auto& [out, item] : cases) {
        SCOPED_TRACE(out.string());
        write_bytes(out / "runtime-data" / "crash-reports" / "latest_events.jsonl",
                    telemetry_line("lifecycle", "session-start", 0, ""));
        const ChildResult run = run_reporter(package, {L"--output", item}, run_in(scratch.path()));
        EXPECT_EQ(run.exit_code, 0u);
        const fs::path report = only_report(out);
        if (report.empty()) continue;
        EXPECT_EQ(issue_attachments(read_bytes(report / "Issue.md")),
                  std::vector<std::string>{"github-attachment-1.zip"});
        EXPECT_NE(read_bytes(report / "report.txt").find("\nTelemetry/latest_events.jsonl\n"),
                  std::string::npos);
    }
}

// Something else takes the name of the first archive while the report is written: exit 1, and
// the half-written report folder is gone.
TEST(BugReporterTool, AReportThatFailsPartWayLeavesNoFolderBehind) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    const fs::path out = scratch / "out";
    // 64 MiB of telemetry keeps the tool busy copying, which leaves time for the blocker to take
    // the archive name before the tool gets there.
    write_telemetry_file(
        out / "runtime-data" / "crash-reports" / "session_20240101_120000_pid7.jsonl", 64u << 20,
        9);
    const auto before = outside_reports(out);
    // Declared outside the block so that the result outlives the blocker, which must be gone
    // before the folders are inspected.
    ChildResult run;
    {
        ReportBlocker blocker(out, "github-attachment-1.zip");
        run = run_reporter(package, {L"--output", out.wstring()}, long_run());
        // If the blocker came too late, the run was an ordinary one and the checks below would say
        // nothing about failure. The test stops with that reason instead.
        ASSERT_TRUE(blocker.fired()) << "the report was done before the blocker was in place";
    }
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(report_folders(out).empty());
    // Bug-Reports itself may stay behind, as outside_reports leaves it out; the line above checks
    // that no report is left in it.
    EXPECT_EQ(outside_reports(out), before);
}

}  // namespace
