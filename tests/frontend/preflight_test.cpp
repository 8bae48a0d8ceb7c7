#include "preflight.h"

#include <gtest/gtest.h>

#include <thread>

#include "frontend_test_util.h"

using namespace qor::frontend;
using namespace fe_test;

namespace {

// Strips CR and LF from the end and leaves spaces alone, so a digest file that ends in a line
// break still passes the 64-character check below.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

TEST(FindGameExecutable, ExactNameFirstThenTheUpperCasedScan) {
    const std::wstring base = scratch_dir();
    struct Case {
        const char* name;
        std::vector<std::wstring> files;
        std::vector<std::wstring> folders;
        std::wstring expected;  // file name, or empty
    };
    const Case cases[] = {
        {"exact name", {L"readme.txt", L"VORANTH KELDRIX.exe"}, {}, L"VORANTH KELDRIX.exe"},
        {"longer name with the title's first part",
         {L"VORANTH KELDRIX Deluxe.exe"},
         {},
         L"VORANTH KELDRIX Deluxe.exe"},
        {"other letter case", {L"voranth_keldrix.EXE"}, {}, L"voranth_keldrix.EXE"},
        {"no exe", {L"VORANTH KELDRIX.exe.txt", L"KELDRIX.exe"}, {}, L""},
        {"a folder of the exact name is not the executable", {}, {L"VORANTH KELDRIX.exe"}, L""},
        {"nothing", {}, {}, L""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring dir = base + L"\\" + std::to_wstring(n++);
        CreateDirectoryW(dir.c_str(), nullptr);
        for (const auto& f : c.files) write_bytes(dir + L"\\" + f, "x");
        for (const auto& f : c.folders) CreateDirectoryW((dir + L"\\" + f).c_str(), nullptr);
        const std::wstring found = find_game_executable(dir);
        EXPECT_EQ(found, c.expected.empty() ? L"" : dir + L"\\" + c.expected) << c.name;
    }
    EXPECT_EQ(find_game_executable(base + L"\\0\\VORANTH KELDRIX.exe"), L"");  // not a folder
    EXPECT_EQ(find_game_executable(base + L"\\missing"), L"");
}

TEST(HashFileSha256, MatchesSha256sum) {
    // Written by sha256sum at build time for the same random bytes.
    const std::string expected = trimmed(read_file_bytes(fe_dir() + L"hash_sample.sha256"));
    // Stops here on an empty or cut expected text. An unreadable sample hashes to "", and two
    // empty strings would otherwise compare equal.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(hash_file_sha256(fe_dir() + L"hash_sample.bin"), expected);

    const std::wstring base = scratch_dir();
    write_bytes(base + L"\\empty", "");
    // An empty file is valid input and has the well-known SHA-256 of zero bytes; "" is kept for
    // files that cannot be read.
    EXPECT_EQ(hash_file_sha256(base + L"\\empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_file_sha256(base + L"\\missing"), "");
}

TEST(HashFileSha256, ReadErrorPartWayGivesNoDigest) {
    // A pipe whose writer goes away after 1.5 MiB: the reads succeed for a while and then fail.
    const std::wstring name =
        L"\\\\.\\pipe\\qor_hash_test_" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 1 << 20, 1 << 20, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread writer([server] {
        ConnectNamedPipe(server, nullptr);
        std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 24; ++i) {
            DWORD written = 0;
            WriteFile(server, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
        }
        FlushFileBuffers(server);
        CloseHandle(server);
    });
    EXPECT_EQ(hash_file_sha256(name), "");
    writer.join();
}

TEST(ExpectedSha256, ReadFromTheProfile) {
    const std::string expected = read_expected_sha256(fixture_package());
    // Ties two fixtures together: a changed game executable needs a new digest in the package's
    // profile.
    EXPECT_EQ(expected, hash_file_sha256(fixture_game() + L"\\VORANTH KELDRIX.exe"));
    EXPECT_EQ(read_expected_sha256(scratch_dir()), "");
}

TEST(LaunchedFromZip, ExtractionLookWithoutBinAndLib) {
    const std::wstring base = scratch_dir();
    const std::wstring temp = base + L"\\Users\\u\\AppData\\Local\\Temp\\Rar$EX.1\\qor";
    const std::wstring zip = base + L"\\Downloads\\QOR.zip\\qor";
    const std::wstring plain = base + L"\\Games\\qor";
    for (const std::wstring& d : {temp, zip, plain}) {
        std::wstring part;
        for (size_t i = 0; i <= d.size(); ++i) {
            // Creates each level in turn, since CreateDirectoryW makes one folder at a time. For
            // C:\a\b the calls are C:, C:\a and C:\a\b; those for levels that exist fail without
            // harm.
            if (i == d.size() || d[i] == L'\\') CreateDirectoryW(d.substr(0, i).c_str(), nullptr);
        }
    }
    EXPECT_TRUE(is_launched_from_zip(temp));
    EXPECT_TRUE(is_launched_from_zip(zip));
    // This folder lacks bin and lib too and shares the same base, so the difference from the two
    // above lies in the rest of the path.
    EXPECT_FALSE(is_launched_from_zip(plain));
    CreateDirectoryW((temp + L"\\bin").c_str(), nullptr);
    EXPECT_TRUE(is_launched_from_zip(temp));  // bin alone is not enough
    CreateDirectoryW((temp + L"\\lib").c_str(), nullptr);
    EXPECT_FALSE(is_launched_from_zip(temp));
}

TEST(PreflightChecks, LinesColoursAndButtons) {
    const std::wstring base = scratch_dir();
    const std::wstring package = base + L"\\package";
    copy_tree(fixture_package(), package);
    const std::wstring out = base + L"\\out";
    CreateDirectoryW(out.c_str(), nullptr);

    struct Case {
        const char* name;
        std::function<void(const std::wstring& game, FrontEndState&)> setup;
        bool confirmed;
        int ids[4];
        bool recompile;
    };
    const auto none = [](const std::wstring&, FrontEndState&) {};
    const Case cases[] = {
        {"everything in place", none, true, {19, 22, 24, 27}, true},
        {"not confirmed", none, false, {19, 22, 24, 27}, false},
        {"no expected hash: amber, still buildable",
         [](const std::wstring&, FrontEndState& s) { s.expected_sha256.clear(); },
         true,
         {20, 22, 24, 27},
         true},
        {"upper-case expected hash never matches",
         [](const std::wstring&, FrontEndState& s) {
             for (char& c : s.expected_sha256) c = static_cast<char>(toupper(c));
         },
         true,
         {20, 22, 24, 27},
         true},
        {"no executable",
         [](const std::wstring& g, FrontEndState&) {
             DeleteFileW((g + L"\\VORANTH KELDRIX.exe").c_str());
         },
         true,
         {21, 22, 24, 27},
         false},
        {"no GameData",
         [](const std::wstring& g, FrontEndState&) { remove_tree(g + L"\\GameData"); },
         true,
         {19, 23, 24, 27},
         false},
        {"one shader archive only",
         [](const std::wstring& g, FrontEndState&) { DeleteFileW((g + L"\\shader2.dat").c_str()); },
         true,
         {19, 23, 24, 27},
         false},
        {"shader archive beside the executable instead of GameData",
         [](const std::wstring& g, FrontEndState&) {
             MoveFileW((g + L"\\GameData\\shader.dat").c_str(), (g + L"\\shader.dat").c_str());
         },
         true,
         {19, 22, 24, 27},
         true},
        {"no translator",
         [&](const std::wstring&, FrontEndState&) {
             DeleteFileW((package + L"\\bin\\srw\\srw-x64.exe").c_str());
         },
         true,
         {19, 22, 26, 27},
         false},
        {"no translator, started from a ZIP",
         [](const std::wstring&, FrontEndState& s) { s.launched_from_zip = true; },
         true,
         {19, 22, 25, 27},
         false},
        {"no runtime library",
         [&](const std::wstring&, FrontEndState&) {
             DeleteFileW((package + L"\\lib\\qor_x64_runtime.dll").c_str());
         },
         true,
         {19, 22, 25, 28},
         false},
    };
    FrontEndState state;
    state.app_dir = package;
    state.expected_sha256 = read_expected_sha256(package);
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring game = base + L"\\game" + std::to_wstring(n++);
        copy_tree(fixture_game(), game);
        FrontEndState s;  // the cases that break the package keep it broken for those after them
        s.app_dir = state.app_dir;
        s.expected_sha256 = state.expected_sha256;
        s.launched_from_zip = state.launched_from_zip;
        c.setup(game, s);
        state.launched_from_zip = s.launched_from_zip;
        const PreflightView v = run_preflight_checks(s, {game, out, c.confirmed});
        EXPECT_EQ(std::vector<int>(v.text_id, v.text_id + 4), std::vector<int>(c.ids, c.ids + 4))
            << c.name;
        EXPECT_EQ(v.recompile_enabled, c.recompile) << c.name;
        const ChecklistColour first = v.text_id[0] == 19   ? ChecklistColour::green
                                      : v.text_id[0] == 20 ? ChecklistColour::amber
                                                           : ChecklistColour::red;
        EXPECT_EQ(v.colour[0], first) << c.name;
        EXPECT_EQ(v.colour[1], v.text_id[1] == 22 ? ChecklistColour::green : ChecklistColour::red)
            << c.name;
    }
}

TEST(PreflightChecks, PlayNeedsTheDeployedFilesAndNoBuild) {
    const std::wstring base = scratch_dir();
    const std::wstring out = base + L"\\out";
    CreateDirectoryW(out.c_str(), nullptr);
    FrontEndState s;
    s.app_dir = fixture_package();
    PreflightInputs in{fixture_game(), out, false};
    EXPECT_FALSE(run_preflight_checks(s, in).play_enabled);
    // One byte will do: the check asks whether the deployed files are there, not what they hold.
    // Both are needed, so the executable alone leaves Play off.
    write_bytes(out + L"\\qor_x64.exe", "x");
    EXPECT_FALSE(run_preflight_checks(s, in).play_enabled);
    write_bytes(out + L"\\qor_x64_runtime.dll", "x");
    EXPECT_TRUE(run_preflight_checks(s, in).play_enabled);  // the confirmation box does not matter
    EXPECT_FALSE(run_preflight_checks(s, {fixture_game(), L"", false}).play_enabled);
    // The files are deployed and the box is now ticked, so the running build is what turns both
    // buttons off.
    s.building = 1;
    in.confirmed = true;
    const PreflightView busy = run_preflight_checks(s, in);
    EXPECT_FALSE(busy.play_enabled);
    EXPECT_FALSE(busy.recompile_enabled);
}

TEST(PreflightChecks, HashesOnlyWhenThePathChanges) {
    const std::wstring base = scratch_dir();
    const std::wstring game = base + L"\\game";
    copy_tree(fixture_game(), game);
    // One state for all the calls below, since the cached path and digest live in it.
    FrontEndState s;
    s.app_dir = fixture_package();
    s.expected_sha256 = read_expected_sha256(fixture_package());
    EXPECT_EQ(run_preflight_checks(s, {game, L"", true}).text_id[0], 19);
    // Same path, other bytes: the cached digest stands.
    write_bytes(game + L"\\VORANTH KELDRIX.exe", "replaced");
    EXPECT_EQ(run_preflight_checks(s, {game, L"", true}).text_id[0], 19);
    // Another path: hashed again.
    const std::wstring other = base + L"\\other";
    copy_tree(game, other);
    // The copy took the replaced bytes along, so the fresh digest no longer matches and the row
    // turns amber.
    EXPECT_EQ(run_preflight_checks(s, {other, L"", true}).text_id[0], 20);
    EXPECT_EQ(s.exe_sha256, hash_file_sha256(other + L"\\VORANTH KELDRIX.exe"));
    // A folder without the executable clears path and digest together, so no old digest is left to
    // be paired with a later path.
    run_preflight_checks(s, {base + L"\\nowhere", L"", true});
    EXPECT_TRUE(s.hashed_exe_path.empty());
    EXPECT_TRUE(s.exe_sha256.empty());
}
