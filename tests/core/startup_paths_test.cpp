// The start-up's save-data and game-data steps, seen from outside: a translated program in an
// output folder of the test, the user's saves in a Documents folder of the test's own Wine
// prefix (a real folder, not the home folder it links to by default).
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <iterator>
#include <string>

#include "child_process.h"
#include "paths_test_support.h"

namespace {

// One line on standard output, ended by LF alone.
constexpr char kIsolatedLine[] =
    "{\"diagnostic_only\":true,\"isolated_save_data\":true,\"original_saves_modified\":false}";
// The whole text of the box is compared with this, line break included, so a new wording in the
// runtime has to be repeated here to the letter.
constexpr wchar_t kGameDataMessage[] =
    L"GameData folder not found.\n"
    L"Launch via QOR_x64_Recompiler.exe or launch_qor_x64.bat pointing to your legal QOR:K "
    L"installation.";

// Asks the shell for the folder and gives back an empty string when that fails, which SetUp turns
// into a failed assertion.
std::wstring documents_folder() {
    // FOLDERID_Documents
    constexpr GUID kDocuments = {
        0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(kDocuments, 0, nullptr, &path)) && path) out = path;
    // Freed on both outcomes: the shell's contract leaves the buffer to the caller even after a
    // failure, and CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return out;
}

// How many lines of the output are exactly this text.
size_t count_lines(const std::string& output, const std::string& line) {
    size_t n = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // Text after the last LF still counts as a line; start then becomes size + 1 and the loop
        // ends. A CR is not stripped, so a line ended by CRLF would not equal the expected text.
        if (end == std::string::npos) end = output.size();
        std::string text = output.substr(start, end - start);
        if (text == line) ++n;
        start = end + 1;
    }
    return n;
}

struct StartResult {
    ChildResult child;
    // Stays empty when no box was seen, which is how the tests check that none was shown.
    std::wstring message;  // text of a "QOR x64 Alpha" box, pressed away
};

class StartupPaths : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once and GoogleTest then skips the test body. When the body
    // does run, SaveData exists and is empty, and the default program is in place under out.
    void SetUp() override {
        documents = documents_folder();
        ASSERT_FALSE(documents.empty());
        const DWORD a = GetFileAttributesW(documents.c_str());
        ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
        ASSERT_FALSE(a & FILE_ATTRIBUTE_REPARSE_POINT);
        ASSERT_TRUE(file_exists(documents + L"\\private-documents.marker"))
            << "run through ctest, which gives these tests a Wine prefix of their own";
        saves = documents + L"\\QOR\\SaveData";
        ASSERT_TRUE(remove_tree(documents + L"\\QOR"));
        ASSERT_TRUE(make_folders(saves));
        // An empty GameData folder is enough: the tests that expect exit code 0 put nothing into
        // it.
        ASSERT_TRUE(make_folders(dir / L"install\\GameData"));
        ASSERT_TRUE(install_program(dir / L"out"));
    }
    void TearDown() override { remove_tree(documents + L"\\QOR"); }

    // The translated fixture program and the runtime, as the front end deploys them.
    bool install_program(const std::wstring& folder,
                         const wchar_t* program = L"entry_returns.exe") {
        return make_folders(folder) &&
               CopyFileW((test_bin_dir() + program).c_str(), (folder + L"\\qor_x64.exe").c_str(),
                         FALSE) &&
               CopyFileW((test_bin_dir() + L"qor_x64_runtime.dll").c_str(),
                         (folder + L"\\qor_x64_runtime.dll").c_str(), FALSE);
    }

    // Runs the program in its own folder with the game directory passed through the environment
    // variable. Tests pass an empty string when the settings file or the folder beside the program
    // is to decide.
    StartResult start(const std::wstring& folder, const std::wstring& game_directory) {
        StartResult run;
        ChildOptions options;
        options.timeout_ms = 30000;
        options.working_directory = folder;
        options.environment = {{L"QOR_SRW_GAME_DIRECTORY", game_directory}};
        // Gives true while no box is up, and otherwise the opposite of what press_button reports.
        // The text has to be read before the press, since the box is gone once OK has been taken.
        options.while_running = [&](const PROCESS_INFORMATION& child) {
            HWND box = find_process_window(child.dwProcessId, L"QOR x64 Alpha");
            if (box == nullptr) return true;
            run.message = message_box_text(box);
            return !press_button(box, IDOK);
        };
        run.child = run_child(quoted(folder + L"\\qor_x64.exe"), options);
        return run;
    }

    // The isolated copy belongs to the output folder, so two output folders, such as out and
    // beside, each have their own.
    std::wstring copy_of(const std::wstring& out) const {
        return out + L"\\runtime-data\\SaveData";
    }

    std::wstring documents, saves;
    ScratchDir dir{L"startup-paths"};
};

TEST_F(StartupPaths, FirstStartCopiesTheSavesAndTheNextAddsOnlyNewOnes) {
    ASSERT_TRUE(write_file(saves + L"\\slot1.sav", "one"));
    ASSERT_TRUE(write_file(saves + L"\\slot2.sav", "two"));
    ASSERT_TRUE(make_folders(saves + L"\\options"));
    ASSERT_TRUE(write_file(saves + L"\\options\\controls.cfg", "three"));
    // A snapshot maps each path below the folder, with its leading backslash, to the file's
    // contents, so comparing two of them finds added, lost and changed files at once.
    const auto originals = snapshot_tree(saves);

    StartResult run = start(dir / L"out", dir / L"install");
    ASSERT_TRUE(run.child.started);
    EXPECT_EQ(run.child.exit_code, 0u) << run.child.output;
    EXPECT_EQ(count_lines(run.child.output, kIsolatedLine), 1u) << run.child.output;
    EXPECT_EQ(snapshot_tree(copy_of(dir / L"out")), originals);

    // Makes the copy differ from the user's slot1, as playing would. The second start has to bring
    // in slot4 without putting "one" back over "played".
    ASSERT_TRUE(write_file(copy_of(dir / L"out") + L"\\slot1.sav", "played"));
    ASSERT_TRUE(write_file(saves + L"\\slot4.sav", "four"));
    const auto saves_now = snapshot_tree(saves);
    run = start(dir / L"out", dir / L"install");
    EXPECT_EQ(run.child.exit_code, 0u) << run.child.output;
    EXPECT_EQ(count_lines(run.child.output, kIsolatedLine), 1u);
    // Expected after the second start: slot1 "played", slot2 "two", options\controls.cfg "three"
    // and slot4 "four". Only slot1 differs from the user's folder.
    auto expected = saves_now;
    expected[L"\\slot1.sav"] = "played";
    EXPECT_EQ(snapshot_tree(copy_of(dir / L"out")), expected);
    EXPECT_EQ(snapshot_tree(saves), saves_now) << "the user's saves are never modified";
}

// With the program in SaveData\out the copy would go to SaveData\out\runtime-data\SaveData, inside
// the very folder being copied. The start has to end before it creates that folder or prints the
// isolation line.
TEST_F(StartupPaths, OutputFolderInsideTheSaveFolderEndsWith206) {
    ASSERT_TRUE(write_file(saves + L"\\slot1.sav", "one"));
    const std::wstring inner = saves + L"\\out";
    ASSERT_TRUE(install_program(inner));
    // The output folder is the runtime's own (its logs land there); the saves around it are not.
    auto saves_around = [&] {
        auto files = snapshot_tree(saves);
        for (auto it = files.begin(); it != files.end();) {
            // rfind with position 0 tests for a prefix, so each key that begins with \out is
            // dropped; a save added to this test needs a name that begins otherwise. erase already
            // returns the next element, so the loop header must not advance.
            it = it->first.rfind(L"\\out", 0) == 0 ? files.erase(it) : std::next(it);
        }
        return files;
    };
    const auto before = saves_around();
    StartResult run = start(inner, dir / L"install");
    EXPECT_EQ(run.child.exit_code, 206u) << run.child.output;
    EXPECT_EQ(run.message, L"") << "no message box for 206";
    EXPECT_EQ(count_lines(run.child.output, kIsolatedLine), 0u);
    EXPECT_FALSE(file_exists(inner + L"\\runtime-data\\SaveData"));
    EXPECT_EQ(saves_around(), before);
}

TEST_F(StartupPaths, SaveThatCannotBeCopiedEndsWith206) {
    ASSERT_TRUE(write_file(saves + L"\\slot1.sav", "one"));
    // Share mode 0 refuses other opens of the file while this handle lives, so the child cannot
    // read the save. The handle is closed before the second start, which needs the file readable.
    HANDLE lock = CreateFileW((saves + L"\\slot1.sav").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    StartResult run = start(dir / L"out", dir / L"install");
    CloseHandle(lock);
    EXPECT_EQ(run.child.exit_code, 206u) << run.child.output;

    run = start(dir / L"out", dir / L"install");
    EXPECT_EQ(run.child.exit_code, 0u) << "the next start completes the copy";
    EXPECT_TRUE(file_exists(copy_of(dir / L"out") + L"\\slot1.sav"));
}

TEST_F(StartupPaths, MissingGameDataShowsItsMessageAndEndsWith209) {
    ASSERT_TRUE(make_folders(dir / L"not-a-game"));
    ASSERT_TRUE(write_file(dir / L"out\\qor_x64_paths.ini", "game_dir = C:\\nowhere\n"));
    // The variable wins over the settings file, and has no GameData.
    StartResult run = start(dir / L"out", dir / L"not-a-game");
    EXPECT_EQ(run.message, kGameDataMessage);
    EXPECT_EQ(run.child.exit_code, 209u);
    // The line appears although the start fails, which fixes the order: saves first, game data
    // second.
    EXPECT_EQ(count_lines(run.child.output, kIsolatedLine), 1u) << "the saves were isolated first";

    // With the variable empty the settings file decides, and the folder it names does not exist.
    run = start(dir / L"out", L"");
    EXPECT_EQ(run.message, kGameDataMessage) << "the settings file names no installation";
    EXPECT_EQ(run.child.exit_code, 209u);
}

TEST_F(StartupPaths, GameDirectoryFromTheSettingsFileOrBesideTheProgram) {
    std::string install(dir.path().begin(), dir.path().end());  // ASCII build path
    // The file carries a UTF-8 byte order mark, a comment line, CRLF line ends and quotes around
    // the value. The start succeeds only if the reader copes with all four.
    ASSERT_TRUE(write_file(
        dir / L"out\\qor_x64_paths.ini",
        "\xEF\xBB\xBF# written by the front end\r\ngame_dir = \"" + install + "\\install\"\r\n"));
    StartResult run = start(dir / L"out", L"");
    EXPECT_EQ(run.message, L"");
    EXPECT_EQ(run.child.exit_code, 0u) << run.child.output;

    // This folder has no settings file and the variable is empty, which leaves the GameData folder
    // beside the program as the only source.
    ASSERT_TRUE(install_program(dir / L"beside"));
    ASSERT_TRUE(make_folders(dir / L"beside\\GameData"));
    run = start(dir / L"beside", L"");
    EXPECT_EQ(run.message, L"");
    EXPECT_EQ(run.child.exit_code, 0u) << run.child.output;
}

// other_base.exe ends with 201 once its paths are good. Getting 209 first, with a bad game
// directory, shows that the path steps come earlier, and the copied slot1 shows that the saves are
// isolated even when the program is then refused.
TEST_F(StartupPaths, PathsAreCheckedBeforeTheProgramsPlacement) {
    ASSERT_TRUE(install_program(dir / L"moved", L"other_base.exe"));
    ASSERT_TRUE(write_file(saves + L"\\slot1.sav", "one"));
    StartResult run = start(dir / L"moved", dir / L"nowhere");
    EXPECT_EQ(run.message, kGameDataMessage);
    EXPECT_EQ(run.child.exit_code, 209u);

    run = start(dir / L"moved", dir / L"install");
    EXPECT_EQ(run.child.exit_code, 201u);
    EXPECT_TRUE(file_exists(copy_of(dir / L"moved") + L"\\slot1.sav"));
}

}  // namespace
