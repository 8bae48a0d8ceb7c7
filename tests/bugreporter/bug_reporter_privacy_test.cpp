// What leaves the machine: a user name and a machine name planted in every kind of local path of
// an output folder (which itself sits below a folder of those names) appear nowhere in the report
// folder, stored archives included, while URLs, game-relative paths and the engine log's byte
// escapes stay readable.

#include <gtest/gtest.h>

#include <algorithm>

#include "report_fixture.h"
#include "scratch_folder.h"

using namespace brtest;

namespace {

// The path tables below spell both names out as literals, so a change to either constant must be
// repeated there. Otherwise the search looks for a name the tables never planted and misses the
// ones they did.
constexpr const char* kUser = "zorvexa";
constexpr const char* kMachine = "KRYLLBOX";

// Folds file contents and planted names alike before the search, so "KRYLLBOX", "KryllBox" and
// "kryllbox" all count as the same leak.
std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, and
    // archive bytes of 0x80 and above would be negative as a signed char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Local paths as raw text shows them: logs, dumps, linker command lines.
const char* const kRawLines[] = {
    R"(open C:\Users\zorvexa\Documents\QOR\SaveData\slot1.sav failed)",
    R"(copy d:/Users/zorvexa/Games/VORANTH KELDRIX/shader.dat)",
    R"(temp \Users\zorvexa\AppData\Local\Temp\qor.tmp)",
    R"(share \\KRYLLBOX\builds\zorvexa\qor_x64.exe)",
    R"(admin share \\KRYLLBOX\C$\Users\zorvexa\Desktop)",
    R"(long \\?\C:\Users\zorvexa\Games\a.dds)",
    R"(long UNC \\?\UNC\KRYLLBOX\share\zorvexa)",
    R"(nt \??\C:\Users\zorvexa\x)",
    R"(device \Device\HarddiskVolume3\Users\zorvexa\game\qor_x64.exe)",
    R"(mup \Device\Mup\KRYLLBOX\share\zorvexa\x)",
    R"(lld-link /OUT:C:\Users\zorvexa\out\qor_x64.exe /BASE:0x400000)",
    R"(nasm -IC:\Users\zorvexa\x64-support\ -o\Users\zorvexa\obj\a.obj)",
    R"("C:\Users\zorvexa\My Games\VORANTH KELDRIX\VORANTH KELDRIX.exe" -windowed)",
    R"(<E:\zorvexa\KRYLLBOX\notes.txt> |F:\KRYLLBOX\zorvexa| done)",
    R"(see file:///C:/Users/zorvexa/report.html)",
    R"(legacy \Documents and Settings\zorvexa\Application Data\x)",
    R"(wine /home/zorvexa/.wine/drive_c/users/zorvexa/Temp/qor.tmp)",
    R"(mac "/Users/zorvexa/Games/qor_x64.exe" -v)",
    R"(su /root/KRYLLBOX/zorvexa.log)",
    R"(see file:///home/zorvexa/report.html)",
    R"(gcc -I/home/zorvexa/include -L/Users/zorvexa/lib)",
    R"(see file://localhost/home/zorvexa/report.html)",
    R"(doubled //home/zorvexa/x)",
    R"(library /media/zorvexa/Games/SteamLibrary)",
    R"(library /run/media/zorvexa/KRYLLBOX/SteamLibrary)",
    R"(image-based /var/home/zorvexa/.local/share/Steam)",
    R"(wsl /mnt/c/Users/zorvexa/Desktop)",
    R"(readable: https://github.com/qor-x64/qor/issues/12 GameData\textures\ui\menu.dds)",
};

// The same kinds inside JSON strings, where every backslash is escaped.
const char* const kJsonDetails[] = {
    R"({"path":"C:\\Users\\zorvexa\\Documents\\QOR\\SaveData\\slot1.sav","bytes":4096})",
    R"({"path":"\\\\KRYLLBOX\\builds\\zorvexa\\x.dds"})",
    R"({"path":"\\\\?\\C:\\Users\\zorvexa\\long"})",
    R"({"path":"\\Device\\HarddiskVolume2\\Users\\zorvexa\\game"})",
    R"({"path":"\\Users\\zorvexa\\AppData\\Roaming"})",
    R"({"cmd":"\"C:\\Users\\zorvexa\\qor_x64.exe\" -v","cwd":"D:/Users/zorvexa/Games"})",
    R"({"path":"C:\\Users\\zorvexa\u00e9\\KRYLLBOX\\x"})",
    R"({"msg":"open failed\nC:\\Users\\zorvexa\\x\tretry"})",
    R"({"cwd":"/home/zorvexa/.wine/drive_c/users/zorvexa","home":"\/Users\/zorvexa\/x"})",
    R"({"url":"file:///root/zorvexa/KRYLLBOX.html"})",
    R"({"inc":"-I\/home\/zorvexa\/include","url":"file:\/\/localhost\/home\/zorvexa\/x","lib":"\/media\/zorvexa\/Games"})",
    R"({"a":"\/\/home\/zorvexa","b":"/run/media/zorvexa/KRYLLBOX","c":"\/var\/home\/zorvexa","d":"\/mnt\/c\/Users\/zorvexa"})",
    R"({"file":"GameData\\textures\\ui\\menu.dds","url":"https:\/\/github.com\/qor-x64\/qor","help":"https://example.com/faq"})",
};

// The engine log's bytes it cannot print (code page 932 text), which look like UNC paths.
const char* const kEngineDetail =
    R"({"caller":"0x00dd1234","fmt_va":"0x00f01000","fmt":"\\x83q\\x81[\\x83v\\x95s\\x91\\xab %d","arg1":"0x00000010","arg2":"0x00000000"})";

// Absence alone would also hold for a report that dropped its input, so the test checks both
// sides: first that neither name occurs in any file, then that line counts and selected harmless
// text survived.
TEST(BugReporterPrivacy, PlantedNamesAppearNowhereInTheReportOrItsArchives) {
    ScratchFolder scratch;
    const Package package = make_package(scratch / "package");
    // Gives <scratch>/Users/zorvexa/KRYLLBOX-share/output, so a report that quoted its own output
    // folder would also fail the search.
    const fs::path out = scratch / "Users" / kUser / (std::string(kMachine) + "-share") / "output";

    std::string raw;
    for (const char* line : kRawLines) raw += std::string(line) + "\r\n";
    // The session-start line carries the real path of the output folder, escaped for JSON, next to
    // the invented ones from the table.
    std::string json = telemetry_line("lifecycle", "session-start", 0,
                                      "{\"exe\":\"" + json_escaped((out / "qor_x64.exe").string()) +
                                          "\",\"screen_w\":1920,\"screen_h\":1080}");
    unsigned second = 1;
    for (const char* detail : kJsonDetails)
        json += telemetry_line("file", "open-failed", 2, detail, second++);
    // Kept in its own variable because the whole line, byte escapes included, is looked up
    // unchanged in the copy and the archive further down.
    const std::string engine =
        telemetry_line("engine", "qor-log", 0x00dd1234, kEngineDetail, second++);
    json += engine;

    const fs::path crash = out / "runtime-data" / "crash-reports";
    // The same JSON text goes into four files and the same raw text into another four, so every
    // kind of path passes through each of these inputs. These eight are the copies counted below.
    write_bytes(crash / "session_20240101_120000_pid4242.jsonl", json);
    write_bytes(crash / "latest_events.jsonl", json);
    write_bytes(crash / "dx12_perf_telemetry.jsonl", json);
    write_bytes(crash / "dx12_frame_dump.txt", raw);
    write_bytes(crash / "dx12_unhandled_opcodes.txt", raw);
    write_bytes(crash / "failed_pso_dump.txt", raw);
    write_bytes(out / "runtime-data" / "dx12-shader-cache" / "precompile_stamp_v1.json", json);
    write_bytes(out / "runtime-data" / "recompiler-log.txt", raw);
    // Two of the four settings hold a local path and a third has the user name in a trailing
    // comment. The file is not among the eight copies; its settings show up in report.txt.
    write_bytes(out / "qor_x64_paths.ini",
                "game_dir = C:\\Users\\zorvexa\\Games\\VORANTH KELDRIX\nresolution = 1920x1080\n"
                "display_mode = \\\\KRYLLBOX\\x\nrenderer = dx9 ; zorvexa\n");
    write_bytes(out / "qor_x64.exe", "MZ");

    const ChildResult run = run_reporter(package, {L"--output", out.wstring()});
    ASSERT_EQ(run.exit_code, 0u);
    const std::vector<fs::path> reports = report_folders(out);
    // Stops the test here unless there is exactly one report, since reports[0] is read next.
    ASSERT_EQ(reports.size(), 1u);
    const fs::path report = reports[0];

    // Every file, the stored archives searched as bytes.
    size_t files = 0;
    std::string archives;
    for (const auto& entry : fs::recursive_directory_iterator(report)) {
        // The walk also yields subfolders such as Telemetry, which have no bytes to read and must
        // not raise the file count.
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string bytes = read_bytes(entry.path());
        // Collected during the walk so that the readable texts can be looked up in the archive
        // too. A plain byte search works because the entries are stored without compression.
        if (entry.path().extension() == ".zip") archives += bytes;
        const std::string folded = lower(bytes);
        EXPECT_EQ(folded.find(lower(kUser)), std::string::npos) << entry.path().string();
        EXPECT_EQ(folded.find(lower(kMachine)), std::string::npos) << entry.path().string();
    }
    EXPECT_EQ(files, 11u) << "report.txt, Issue.md, one archive and eight copies";
    EXPECT_EQ(issue_attachments(read_bytes(report / "Issue.md")),
              std::vector<std::string>{"github-attachment-1.zip"});

    // Nothing else was lost: every line made it, and what is no local path is still there.
    const std::string json_copy =
        read_bytes(report / "Telemetry" / "sessions" / "session_20240101_120000_pid4242.jsonl");
    const std::string raw_copy = read_bytes(report / "Telemetry" / "recompiler-log.txt");
    // One line for each detail plus session-start and the engine line: 13 + 2 = 15. The "\n"
    // inside one detail is a backslash and a letter in the raw literal, so it adds nothing to the
    // count.
    EXPECT_EQ(std::count(json_copy.begin(), json_copy.end(), '\n'),
              static_cast<long>(std::size(kJsonDetails) + 2));
    // Each raw line was joined with "\r\n", which holds one '\n', so the 28 table entries must
    // give 28.
    EXPECT_EQ(std::count(raw_copy.begin(), raw_copy.end(), '\n'),
              static_cast<long>(std::size(kRawLines)));
    const std::string readable[] = {
        "https://github.com/qor-x64/qor/issues/12 GameData\\textures\\ui\\menu.dds",
        "\"file\":\"GameData\\\\textures\\\\ui\\\\menu.dds\"",
        "\"url\":\"https:\\/\\/github.com\\/qor-x64\\/qor\"",
        "\"help\":\"https://example.com/faq\"",
        "\"cwd\":\"[local path]\"}",  // the JSON string is still closed
        "lld-link /OUT:[local path]",
        engine,
    };
    // A text may come from either copy, so the two are searched joined; the archive is searched
    // separately, as it could differ from the loose files.
    for (const std::string& text : readable) {
        EXPECT_NE((json_copy + raw_copy).find(text), std::string::npos) << text;
        EXPECT_NE(archives.find(text), std::string::npos) << "archives: " << text;
    }
    const std::string report_txt = read_bytes(report / "report.txt");
    // The heading, both settings and the closing blank line are matched as one run. That proves
    // game_dir is gone from before resolution, display_mode from between the two, and "; zorvexa"
    // from the end of the renderer line.
    EXPECT_NE(report_txt.find(
                  "\n[Graphics and input settings]\nresolution = 1920x1080\nrenderer = dx9\n\n"),
              std::string::npos)
        << report_txt;
}

}  // namespace
