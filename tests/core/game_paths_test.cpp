// The start-up's file work on folders of the test: loading the settings file, copying the
// user's saves into the output folder, and finding the installation's GameData folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/settings.h"
#include "core/startup/game_paths.h"
#include "paths_test_support.h"
#include "win32/path_redirection.h"

namespace {

// Holds a file open without sharing, as another program might.
class ExclusiveOpen {
public:
    // Share mode 0 makes other opens of the file fail while this handle lives. The file must exist
    // already, and held() tells whether the open worked, so tests assert it before they rely on
    // the lock.
    explicit ExclusiveOpen(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr)) {}
    // Closing at the end of the scope lets a test try the same file again right after the block.
    ~ExclusiveOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Sets a variable for one scope. The destructor removes it and does not bring back an earlier
// value. The name is kept as a pointer, so it must outlive the object, as the string literals used
// here do.
class EnvVar {
public:
    EnvVar(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvVar() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

// One path goes through each state a settings file can be in: absent, a folder, empty, locked, and
// filled with odd bytes. ini_found tells whether a file is there, while the values and the _set
// fields tell what was read from it.
TEST(SettingsFile, MissingUnreadableAndOddFiles) {
    ScratchDir dir(L"settings-file");
    const std::wstring ini = dir / L"qor_x64_paths.ini";

    QorSRWIniSettings s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.ini_found, 0) << "no file";
    EXPECT_EQ(s.fps_limit, 60.0);

    // Creates a folder under the settings file's own name. It has to be removed again before
    // write_file can use that name.
    ASSERT_TRUE(make_folders(ini));
    s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.ini_found, 0) << "a folder of that name is not the settings file";
    ASSERT_TRUE(RemoveDirectoryW(ini.c_str()));

    ASSERT_TRUE(write_file(ini, ""));
    s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.ini_found, 1);
    // An empty file counts as found but sets nothing. vsync keeps -1, which differs from the 1
    // that "on" gives further down.
    EXPECT_EQ(s.vsync, -1);

    ASSERT_TRUE(write_file(ini,
                           "\xEF\xBB\xBF"
                           "fps_limit = 144\r\nvsync = on\r\n"));
    {
        // The lock lasts for this block only. The same bytes are read once with it and once
        // without, so the difference comes from the lock alone.
        ExclusiveOpen lock(ini);
        ASSERT_TRUE(lock.held());
        s = qor_srw_config_load_settings_from(ini);
        EXPECT_EQ(s.ini_found, 1) << "found but not readable";
        // The _set field separates a value read from the file from a default. fps_limit alone
        // could not show that the 144 was not read.
        EXPECT_EQ(s.fps_limit_set, 0);
    }
    s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.fps_limit, 144.0) << "a byte-order mark does not hide the first key";
    EXPECT_EQ(s.fps_limit_set, 1);
    EXPECT_EQ(s.vsync, 1);

    // Read as bytes: a 0x1A byte does not end the file, binary junk matches no key.
    ASSERT_TRUE(write_file(ini, std::string("\x1A\x00\xFF\xFE=\x01\n", 7) + "ultrawide = on\n"));
    // The string was built with an explicit length of 7 because its second byte is zero. Without
    // the length it would end after the first byte.
    s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.ultrawide, 1);

    // A huge file: a line far beyond any setting is dropped, the lines around it still count.
    std::string huge = "mouse_sensitivity = 2\n";
    // 3 << 20 is 3,145,728 characters in one line without an equals sign.
    huge += std::string(3 << 20, 'z');
    huge += "\nfree_camera = off\n";
    for (int i = 0; i < 20000; ++i) huge += "junk_key_" + std::to_string(i) + " = 1\n";
    // The last line has no line break and must still be read. F1 is virtual key 0x70.
    huge += "free_camera_toggle_key = F1";
    ASSERT_TRUE(write_file(ini, huge));
    s = qor_srw_config_load_settings_from(ini);
    EXPECT_EQ(s.mouse_sensitivity, 2.0f);
    EXPECT_EQ(s.free_camera, 0);
    EXPECT_EQ(s.free_camera_toggle_vk, 0x70u);
}

// The comparison covers the whole value: neither a trailing space nor a second digit is accepted,
// and words such as "true" do not count.
TEST(SettingsFile, EnvironmentFlagIsExactlyOne) {
    struct Case {
        const wchar_t* value;  // nullptr: unset
        bool on;
    };
    const Case cases[] = {{L"1", true},  {L"1 ", false},   {L"11", false},
                          {L"0", false}, {L"true", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : narrow(c.value));
        // A null value deletes the variable, which is how the unset case is made.
        SetEnvironmentVariableW(L"QOR_SRW_TEST_FLAG", c.value);
        EXPECT_EQ(qor_srw_config_env_flag(L"QOR_SRW_TEST_FLAG"), c.on);
    }
    SetEnvironmentVariableW(L"QOR_SRW_TEST_FLAG", nullptr);
}

// The user's Documents folder and an output folder with the executable, side by side.
class SaveIsolation : public ::testing::Test {
protected:
    // Only the output folder is made here. The documents folder is left to each test, so
    // NoSavesYet really starts without one.
    void SetUp() override { ASSERT_TRUE(make_folders(dir / L"out")); }
    // The redirect policy is shared by the process and would otherwise carry over into the next
    // test.
    void TearDown() override { clear_policy(); }

    std::wstring documents() const { return dir / L"docs"; }
    std::wstring source() const { return dir / L"docs\\QOR\\SaveData"; }
    std::wstring copy() const { return dir / L"out\\runtime-data\\SaveData"; }
    // The copy's place follows from the executable's path: for out\qor_x64.exe it is
    // out\runtime-data\SaveData. The executable itself need not exist.
    bool isolate() const {
        return qor_srw_paths_isolate_save_data_for(documents(), dir / L"out\\qor_x64.exe");
    }

    ScratchDir dir{L"save-isolation"};
};

TEST_F(SaveIsolation, EachStartCopiesOnlyWhatTheCopyLacks) {
    ASSERT_TRUE(make_folders(source() + L"\\profiles"));
    ASSERT_TRUE(write_file(source() + L"\\slot1.sav", "one"));
    ASSERT_TRUE(write_file(source() + L"\\slot2.sav", "two"));
    ASSERT_TRUE(write_file(source() + L"\\profiles\\player.cfg", "three"));
    // A snapshot maps each file's name below the folder to its bytes, so comparing two of them
    // checks names and contents at once.
    const auto originals = snapshot_tree(source());

    ASSERT_TRUE(isolate());
    EXPECT_EQ(snapshot_tree(copy()), originals) << "a first start copies all saves";
    const QorSRWPathPolicy policy = qor_srw_win_path_policy();
    EXPECT_EQ(policy.save_source, source());
    EXPECT_EQ(policy.save_target, copy());

    // The game changed one copy; the user added a save meanwhile.
    ASSERT_TRUE(write_file(copy() + L"\\slot1.sav", "changed by the game"));
    ASSERT_TRUE(write_file(source() + L"\\slot4.sav", "four"));
    // Taken after slot4 was added, so that the last check sees only changes made by isolate()
    // itself.
    const auto sources_now = snapshot_tree(source());
    ASSERT_TRUE(isolate());
    std::string bytes;
    ASSERT_TRUE(read_file(copy() + L"\\slot1.sav", &bytes));
    EXPECT_EQ(bytes, "changed by the game") << "an existing copy is never overwritten";
    ASSERT_TRUE(read_file(copy() + L"\\slot4.sav", &bytes));
    EXPECT_EQ(bytes, "four");
    // Only the number of files is compared, because slot1.sav differs in content on purpose.
    EXPECT_EQ(snapshot_tree(copy()).size(), sources_now.size());
    EXPECT_EQ(snapshot_tree(source()), sources_now) << "the user's saves are only read";
}

TEST_F(SaveIsolation, NoSavesYet) {
    ASSERT_TRUE(isolate());
    // The copy's folder is made even with nothing to copy, since the redirect needs a target the
    // game can write to.
    EXPECT_TRUE(file_exists(copy()));
    EXPECT_TRUE(snapshot_tree(copy()).empty());
    EXPECT_FALSE(file_exists(source())) << "the source folder is not created";
    EXPECT_EQ(qor_srw_win_path_policy().save_target, copy());

    // A file where the folder would be holds no saves.
    ASSERT_TRUE(make_folders(documents() + L"\\QOR"));
    // The name now exists but is a file. That counts as having no saves, not as a failure.
    ASSERT_TRUE(write_file(source(), "not a folder"));
    EXPECT_TRUE(isolate());
}

// A copy placed inside its own source would become part of the saves. The call must refuse before
// it makes a folder or sets a redirect.
TEST_F(SaveIsolation, OutputFolderInsideTheSaveFolderFails) {
    ASSERT_TRUE(make_folders(source() + L"\\out"));
    ASSERT_TRUE(write_file(source() + L"\\slot1.sav", "one"));
    const auto saves = snapshot_tree(source());
    // The output folder is a child of the saves, then the save folder itself, then a deeper path
    // in other letter case that does not exist. The last one shows that the check ignores case and
    // needs no existing folder.
    for (const std::wstring& out :
         {source() + L"\\out", source(), dir / L"DOCS\\qor\\savedata\\deeper\\out"}) {
        SCOPED_TRACE(narrow(out));
        EXPECT_FALSE(qor_srw_paths_isolate_save_data_for(documents(), out + L"\\qor_x64.exe"));
        EXPECT_EQ(snapshot_tree(source()), saves) << "nothing is copied or created there";
    }
    EXPECT_EQ(qor_srw_win_path_policy().save_source, L"") << "no redirect on failure";

    // Reached through a link, the copy still lies inside the saves.
    ASSERT_TRUE(make_symlink(source(), dir / L"alias", true));
    // The text of this path does not begin with the save folder. It is refused only because the
    // link is resolved: alias\out is the out folder made above inside the saves.
    EXPECT_FALSE(qor_srw_paths_isolate_save_data_for(documents(), dir / L"alias\\out\\x.exe"));
}

// Links are planted on both sides. Those in the source could bring foreign files into the copy,
// and those in the copy could send writes elsewhere.
TEST_F(SaveIsolation, LinksNeverLeadOutOfTheSaveFolders) {
    ASSERT_TRUE(make_folders(source() + L"\\sub"));
    ASSERT_TRUE(make_folders(dir / L"outside\\folder"));
    ASSERT_TRUE(write_file(dir / L"outside\\secret.txt", "not a save"));
    ASSERT_TRUE(write_file(dir / L"outside\\folder\\other.txt", "not a save either"));
    ASSERT_TRUE(write_file(source() + L"\\slot1.sav", "one"));
    ASSERT_TRUE(write_file(source() + L"\\sub\\slot2.sav", "two"));
    ASSERT_TRUE(write_file(source() + L"\\slot3.sav", "three"));
    ASSERT_TRUE(make_symlink(dir / L"outside\\secret.txt", source() + L"\\linked.sav", false));
    ASSERT_TRUE(make_symlink(dir / L"outside\\folder", source() + L"\\linked-folder", true));
    // Links already in the copy: a folder that leads elsewhere, a dangling file name.
    ASSERT_TRUE(make_folders(copy()));
    // The source has a real folder sub with slot2.sav in it. Following this link would put that
    // file into outside\folder.
    ASSERT_TRUE(make_symlink(dir / L"outside\\folder", copy() + L"\\sub", true));
    // The target does not exist, so a write through this link would create made.sav. The snapshot
    // comparison at the end would show it.
    ASSERT_TRUE(make_symlink(dir / L"outside\\made.sav", copy() + L"\\slot3.sav", false));
    const auto outside = snapshot_tree(dir / L"outside");

    // Links are passed over and do not make the start fail, and ordinary saves beside them are
    // still copied.
    ASSERT_TRUE(isolate());
    std::string bytes;
    EXPECT_TRUE(read_file(copy() + L"\\slot1.sav", &bytes));
    EXPECT_FALSE(file_exists(copy() + L"\\linked.sav"));
    EXPECT_FALSE(file_exists(copy() + L"\\linked-folder"));
    EXPECT_FALSE(file_exists(dir / L"outside\\folder\\slot2.sav"))
        << "a copy never writes through a link in the copy";
    EXPECT_EQ(snapshot_tree(dir / L"outside"), outside);
}

// The seam's count of copy points before the one at which the start is killed.
int g_points_before_kill = -1;
// The value is compared before it is lowered. With a start of 2 the calls see 2, 1 and 0, so the
// third one returns true. Afterwards the counter is negative and further calls return false, as
// they do with the initial -1.
bool kill_at_point(uint64_t) { return g_points_before_kill-- == 0; }

// Arms the kill for one scope. The counter is set before the function is installed, so no copy
// point can see an old count, and the destructor takes the function out again for the following
// start.
class KilledCopy {
public:
    explicit KilledCopy(int point) {
        g_points_before_kill = point;
        qor_srw_paths_set_save_copy_fault(kill_at_point);
    }
    ~KilledCopy() { qor_srw_paths_set_save_copy_fault(nullptr); }
};

// Names and sizes of a snapshot, for a failure message that does not print whole saves.
std::string sizes_of(const std::map<std::wstring, std::string>& files) {
    std::string out;
    for (const auto& [name, bytes] : files) {
        out += narrow(name) + " (" + std::to_string(bytes.size()) + " bytes) ";
    }
    return out;
}

std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    // The same size gives the same bytes. The i / 977 part shifts the pattern as it goes, so it
    // does not simply repeat after 256 bytes: byte 977 is 244, where i * 131 alone would give 243.
    // A misplaced piece thus shows up as a difference.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

// A start killed at every point of the copy in turn: the copy then holds whole copies and at most
// a file under a name of its own, and the next start completes it with nothing left over.
TEST_F(SaveIsolation, AStartKilledWhileCopyingLeavesOnlyWholeCopies) {
    const std::string profile = patterned(200 * 1024);
    ASSERT_TRUE(make_folders(source() + L"\\profiles"));
    ASSERT_TRUE(write_file(source() + L"\\slot1.sav", "one"));
    ASSERT_TRUE(write_file(source() + L"\\profiles\\player.prf", profile));
    ASSERT_TRUE(write_file(source() + L"\\profiles\\empty.cfg", ""));
    const auto originals = snapshot_tree(source());

    bool torn_seen = false;
    int point = 0;
    // The number of copy points is not known beforehand. The loop raises the point until a start
    // runs through without being killed, and point then holds the number of points.
    for (;; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        // Stops the test if the copy never succeeds, as the loop has no other bound.
        ASSERT_LT(point, 100) << "the copy never ran to its end";
        clear_policy();
        // Each round begins without any copy, so the points are counted over the same complete
        // work every time.
        ASSERT_TRUE(remove_tree(dir / L"out\\runtime-data"));
        bool finished = false;
        {
            KilledCopy kill(point);
            finished = isolate();
        }
        if (finished) break;  // every point has been tried
        EXPECT_EQ(qor_srw_win_path_policy().save_source, L"") << "a killed start redirects nothing";
        for (const auto& [name, bytes] : snapshot_tree(copy())) {
            const auto original = originals.find(name);
            // A file that bears a save's name must be whole, because later starts never overwrite
            // it: a torn one would stay for good. Files under other names are allowed at this
            // stage.
            if (original != originals.end()) {
                EXPECT_EQ(bytes.size(), original->second.size()) << narrow(name) << " is torn";
                EXPECT_TRUE(bytes == original->second) << narrow(name) << " differs";
            } else if (!bytes.empty() && bytes.size() < profile.size()) {
                torn_seen = true;  // a part, under a name that is no save's
            }
        }
        // Runs without the kill on what the killed start left behind.
        ASSERT_TRUE(isolate()) << "the next start";
        const auto completed = snapshot_tree(copy());
        // Equal maps mean that no save is missing and also that no file under a foreign name is
        // left.
        EXPECT_TRUE(completed == originals)
            << "the next start completes the copy: " << sizes_of(completed);
    }
    EXPECT_TRUE(torn_seen) << "some start was killed in the middle of the profile";
    // Three files with two points each make at least 6.
    EXPECT_GE(point, 6) << "each file killed at least when made and when whole";
    const auto whole = snapshot_tree(copy());
    EXPECT_TRUE(whole == originals) << sizes_of(whole);

    // Killed in the middle of the profile, and the user then removes the profiles: nothing is
    // copied into that folder again, and the part goes all the same.
    for (int middle = 0;; ++middle) {
        // The points below the count found above are those at which a start is killed, so the
        // search for a torn profile must end before it.
        ASSERT_LT(middle, point);
        clear_policy();
        ASSERT_TRUE(remove_tree(dir / L"out\\runtime-data"));
        {
            KilledCopy kill(middle);
            ASSERT_FALSE(isolate());
        }
        const auto left = snapshot_tree(copy());
        // Looks for a file inside profiles that has bytes but no save's name, which is what a
        // start killed during the profile leaves.
        const bool torn = std::any_of(left.begin(), left.end(), [&](const auto& entry) {
            return entry.first.rfind(L"\\profiles\\", 0) == 0 &&
                   originals.count(entry.first) == 0 && !entry.second.empty();
        });
        // This point fell elsewhere in the copy, so the next one is tried from an empty state.
        if (!torn) continue;
        // With both files gone the source folder profiles is empty. The clean-up must therefore
        // not depend on having something to copy there.
        ASSERT_TRUE(DeleteFileW((source() + L"\\profiles\\player.prf").c_str()));
        ASSERT_TRUE(DeleteFileW((source() + L"\\profiles\\empty.cfg").c_str()));
        ASSERT_TRUE(isolate());
        // Saves copied before the kill may stay, even those the user has since deleted. Names that
        // were never a save's may not.
        for (const auto& [name, bytes] : snapshot_tree(copy())) {
            EXPECT_EQ(originals.count(name), 1u) << narrow(name) << " left over";
        }
        EXPECT_TRUE(file_exists(copy() + L"\\slot1.sav"));
        break;
    }
}

TEST_F(SaveIsolation, SavesThatCannotBeCopiedFail) {
    ASSERT_TRUE(make_folders(source()));
    ASSERT_TRUE(write_file(source() + L"\\slot1.sav", "one"));
    {
        ExclusiveOpen lock(source() + L"\\slot1.sav");
        ASSERT_TRUE(lock.held());
        // One save that cannot be read fails the whole start, and the policy stays empty, so the
        // game is not sent to an incomplete copy.
        EXPECT_FALSE(isolate()) << "a save that cannot be read";
    }
    EXPECT_EQ(qor_srw_win_path_policy().save_source, L"");
    EXPECT_TRUE(isolate()) << "the next start completes the copy";
    EXPECT_TRUE(file_exists(copy() + L"\\slot1.sav"));

    clear_policy();
    ASSERT_TRUE(remove_tree(dir / L"out\\runtime-data"));
    // The file takes the name of the folder that has to be made, after the tree was removed.
    ASSERT_TRUE(write_file(dir / L"out\\runtime-data", "a file in the way"));
    EXPECT_FALSE(isolate()) << "the copy's folder cannot be made";
    // Both paths are needed: an empty documents folder and an empty executable path each fail.
    EXPECT_FALSE(qor_srw_paths_isolate_save_data_for(L"", dir / L"out\\qor_x64.exe"));
    EXPECT_FALSE(qor_srw_paths_isolate_save_data_for(documents(), L""));
}

class GameDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // A value inherited from the environment of the test run would take precedence over the
        // settings file and change the results.
        SetEnvironmentVariableW(L"QOR_SRW_GAME_DIRECTORY", nullptr);
        ASSERT_TRUE(make_folders(dir / L"out"));
        // The installation has GameData while the output folder has none, so the fallback to the
        // executable's folder finds nothing unless a test adds it.
        ASSERT_TRUE(make_folders(dir / L"install\\GameData"));
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QOR_SRW_GAME_DIRECTORY", nullptr);
        clear_policy();
    }

    bool locate() const {
        return qor_srw_paths_locate_game_directory_for(dir / L"out\\qor_x64.exe");
    }
    // The settings file is looked for beside the executable.
    bool write_ini(const std::string& text) const {
        return write_file(dir / L"out\\qor_x64_paths.ini", text);
    }
    std::string utf8(const std::wstring& text) const {
        // Four bytes for each UTF-16 unit is more than UTF-8 needs, so the conversion cannot run
        // out of room. It is then cut to the length written, or to nothing when the call returns
        // 0.
        std::string out(text.size() * 4, '\0');
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
        out.resize(n > 0 ? n : 0);
        return out;
    }
    // The policy that a successful search registers for an installation folder.
    void expect_installation(const std::wstring& install) const {
        const QorSRWPathPolicy policy = qor_srw_win_path_policy();
        // The game asks for GameData beside the executable, and the policy leads from there to the
        // installation. The source side is compared exactly.
        EXPECT_EQ(policy.game_source, dir / L"out\\GameData");
        // The targets are compared without regard to case, since a resolved path may spell its
        // folders differently from the test. On a mismatch the path found is printed.
        EXPECT_EQ(CompareStringOrdinal(policy.game_target.c_str(), -1,
                                       (install + L"\\GameData").c_str(), -1, TRUE),
                  CSTR_EQUAL)
            << narrow(policy.game_target);
        EXPECT_EQ(
            CompareStringOrdinal(policy.protected_root.c_str(), -1, install.c_str(), -1, TRUE),
            CSTR_EQUAL)
            << narrow(policy.protected_root);
    }

    ScratchDir dir{L"game-directory"};
};

TEST_F(GameDirectory, VariableComesFirst) {
    // The file names a valid installation throughout the test. The failure in the second block
    // therefore shows that the variable is final, even when it is wrong.
    ASSERT_TRUE(write_ini("game_dir = " + utf8(dir / L"install") + "\n"));
    {
        EnvVar variable(L"QOR_SRW_GAME_DIRECTORY", dir / L"install");
        ASSERT_TRUE(locate());
        expect_installation(dir / L"install");
    }
    // Without this, the target from the first block would still be set and hide what the second
    // search did.
    clear_policy();
    {
        EnvVar variable(L"QOR_SRW_GAME_DIRECTORY", dir / L"elsewhere");
        EXPECT_FALSE(locate()) << "a variable without GameData does not fall back to the file";
        EXPECT_EQ(qor_srw_win_path_policy().game_target, L"");
    }
    ASSERT_TRUE(locate()) << "with the variable gone the file counts";
    expect_installation(dir / L"install");
}

TEST_F(GameDirectory, SettingsFileValues) {
    // Accented Latin and Japanese letters in one name come through only if the file is read as
    // UTF-8.
    const std::wstring unicode_install = dir / L"Instala\u00e7\u00e3o \u30b2\u30fc\u30e0";
    ASSERT_TRUE(make_folders(unicode_install + L"\\GameData"));
    // This folder does not exist while the table runs. The trailing comment case fails for that
    // reason and succeeds afterwards, once the folder is there.
    const std::wstring commented = dir / L"inst # old";
    struct Case {
        const char* why;
        std::string ini;
        bool found;
        std::wstring install;
    };
    // In the case with two game_dir lines the second one is valid and the first is not, so finding
    // nothing shows that the first line decides.
    const Case cases[] = {
        {"quoted UTF-8 path", "[Paths]\ngame_dir = \"" + utf8(unicode_install) + "\"\r\n", true,
         unicode_install},
        {"a byte-order mark before the key",
         "\xEF\xBB\xBF"
         "game_dir=" +
             utf8(dir / L"install") + "\n",
         true, dir / L"install"},
        {"a trailing comment is part of the path", "game_dir = " + utf8(dir / L"inst") + " # old\n",
         false, L""},
        {"only the first game_dir line counts",
         "game_dir = " + utf8(dir / L"nowhere") + "\ngame_dir = " + utf8(dir / L"install") + "\n",
         false, L""},
        {"no game_dir, no GameData beside the executable", "fps_limit = 60\n", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        clear_policy();
        ASSERT_TRUE(write_ini(c.ini));
        EXPECT_EQ(locate(), c.found);
        if (c.found) expect_installation(c.install);
    }

    ASSERT_TRUE(make_folders(commented + L"\\GameData"));
    // The same text as in the table. Only the folder on disk has changed, which proves that " #
    // old" is taken as part of the name.
    ASSERT_TRUE(write_ini("game_dir = " + utf8(dir / L"inst") + " # old\n"));
    EXPECT_TRUE(locate()) << "a folder with that name exists";
}

TEST_F(GameDirectory, ExecutableFolderAsFallback) {
    EXPECT_FALSE(locate()) << "nothing configured and no GameData beside the executable";
    ASSERT_TRUE(make_folders(dir / L"out\\GameData"));
    ASSERT_TRUE(locate());
    // With the fallback the executable's folder is the installation, so source and target name the
    // same GameData.
    expect_installation(dir / L"out");

    clear_policy();
    // A key without a value counts as not configured, unlike a path that leads nowhere, which
    // fails without a fallback.
    ASSERT_TRUE(write_ini("game_dir =\n"));
    ASSERT_TRUE(locate()) << "an empty game_dir falls back too";
    expect_installation(dir / L"out");

    clear_policy();
    ASSERT_TRUE(make_folders(dir / L"file-install"));
    // GameData exists by name but is a file, so looking for the name alone would wrongly accept
    // it.
    ASSERT_TRUE(write_file(dir / L"file-install\\GameData", "not a folder"));
    ASSERT_TRUE(write_ini("game_dir = " + utf8(dir / L"file-install") + "\n"));
    EXPECT_FALSE(locate()) << "GameData must be a folder";
}

// An installation whose final path the system cannot name (a long folder, as a short one through
// the stand-in query): found by its full path when no link leads to it; every other failure of
// the query still finds nothing.
TEST_F(GameDirectory, InstallationWithoutAFinalPath) {
    // The name is longer than eight characters, so its short form must differ from it.
    const std::wstring install = dir / L"installation-folder";
    ASSERT_TRUE(make_folders(install + L"\\GameData"));
    ASSERT_TRUE(make_symlink(install, dir / L"linked", true));
    ASSERT_TRUE(make_folders(dir / L"data-link"));
    ASSERT_TRUE(make_symlink(install + L"\\GameData", dir / L"data-link\\GameData", true));
    wchar_t short_path[MAX_PATH * 2];
    // The result is the length without the closing zero, which is what the string below is built
    // from. The test needs a volume that keeps short names, and the ASSERT_NE stops it where there
    // are none.
    const DWORD short_length = GetShortPathNameW(install.c_str(), short_path, MAX_PATH * 2);
    ASSERT_GT(short_length, 0u);
    const std::wstring short_install(short_path, short_length);
    ASSERT_NE(short_install, install) << "the folder has a short name of its own";

    struct Case {
        const char* why;
        std::wstring candidate;
        DWORD error;
        bool found;
    };
    // ERROR_MORE_DATA is the one error in the table that lets the full path stand in for the final
    // one, and then only if neither the folder nor its GameData is reached through a link.
    const Case cases[] = {
        {"a folder reached directly", install, ERROR_MORE_DATA, true},
        {"the same by its short name", short_install, ERROR_MORE_DATA, true},
        {"with a trailing backslash", install + L"\\", ERROR_MORE_DATA, true},
        {"through a folder link", dir / L"linked", ERROR_MORE_DATA, false},
        {"GameData itself a link", dir / L"data-link", ERROR_MORE_DATA, false},
        {"another failure of the query", install, ERROR_ACCESS_DENIED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        clear_policy();
        EnvVar variable(L"QOR_SRW_GAME_DIRECTORY", c.candidate);
        // Lives for one case, so the query is refused with that case's error alone.
        FinalPathFailure failing(install, c.error);
        EXPECT_EQ(locate(), c.found);
        // Without this check a case could pass because the query worked as usual and the path
        // under test was never taken.
        EXPECT_GT(failing.refused(), 0) << "the stand-in was asked";
        if (c.found) {
            expect_installation(install);
            // Compared exactly, unlike in expect_installation. The short name and the trailing
            // backslash must both come out as the long, plain path.
            EXPECT_EQ(qor_srw_win_path_policy().game_target, install + L"\\GameData")
                << "long names, as the folder is named";
        } else {
            EXPECT_EQ(qor_srw_win_path_policy().game_target, L"");
        }
    }
}

// Here the query works, so a link is allowed. The policy then names the real folder and not the
// link, and the protected root covers the files themselves.
TEST_F(GameDirectory, LinkedInstallationIsResolved) {
    ASSERT_TRUE(make_symlink(dir / L"install", dir / L"linked", true));
    EnvVar variable(L"QOR_SRW_GAME_DIRECTORY", dir / L"linked");
    ASSERT_TRUE(locate());
    expect_installation(dir / L"install");
}

}  // namespace
