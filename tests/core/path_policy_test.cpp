// The file bridges' path policy: the save and game-data redirects, the link guard, and the
// write protection of the installation and of the user's own saves, tried as an attacker would.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "paths_test_support.h"
#include "win32/path_redirection.h"

namespace {

// The two pairs map a guest folder to its replacement. A path matches if it is the source folder
// itself or continues with a separator, which is why SaveDataBackup and GameDataX are left alone.
TEST(PathRedirect, PairsApplyAtFolderBoundariesIgnoringCase) {
    qor_srw_win_set_save_data_redirect(L"C:\\Users\\u\\Documents\\QOR\\SaveData",
                                       L"D:\\out\\runtime-data\\SaveData");
    qor_srw_win_set_game_directory_redirect(L"D:\\out\\GameData", L"D:\\Games\\Keep\\GameData");
    struct Case {
        const wchar_t* guest;
        const wchar_t* redirected;  // empty: not redirected
    };
    // Paths are normalised before they are compared: forward slashes become backslashes and
    // sub/../b.dat shrinks to b.dat. The last row is already in the target folder and must not be
    // redirected again.
    const Case cases[] = {
        {L"c:\\users\\U\\documents\\qor\\savedata\\first.dat",
         L"D:\\out\\runtime-data\\SaveData\\first.dat"},
        {L"C:\\Users\\u\\Documents\\QOR\\SaveDataBackup\\x", L""},
        {L"C:\\Users\\u\\Documents\\QOR\\SaveData", L"D:\\out\\runtime-data\\SaveData"},
        {L"C:/Users/u/Documents/QOR/SaveData/sub/../b.dat",
         L"D:\\out\\runtime-data\\SaveData\\b.dat"},
        {L"d:\\OUT\\gamedata\\shader.dat", L"D:\\Games\\Keep\\GameData\\shader.dat"},
        {L"D:\\out\\GameDataX", L""},
        {L"D:\\out\\runtime-data\\SaveData\\first.dat", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.guest));
        EXPECT_EQ(qor_srw_win_redirect_full_path_w(c.guest), c.redirected);
        // The narrow form takes the same path as bytes but returns wide text, so both can be held
        // to one expected value.
        EXPECT_EQ(qor_srw_win_redirect_full_path_a(narrow(c.guest).c_str()), c.redirected);
    }
    EXPECT_EQ(qor_srw_win_redirect_full_path_w(nullptr), L"");
    EXPECT_EQ(qor_srw_win_redirect_full_path_a(nullptr), L"");
    EXPECT_EQ(qor_srw_win_redirect_full_path_a(""), L"");

    // A relative path is judged by its full path.
    wchar_t current[MAX_PATH];
    // On success the count excludes the terminator, so it can serve directly as the string length
    // below.
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_GT(n, 0u);
    // Setting the save pair again replaces the earlier one, so paths relative to the current
    // folder can now match.
    qor_srw_win_set_save_data_redirect(std::wstring(current, n) + L"\\saves", L"D:\\copy");
    EXPECT_EQ(qor_srw_win_redirect_path_w(L"saves\\slot1.sav"), L"D:\\copy\\slot1.sav");
    // The source folder itself maps to the bare target, without a trailing separator.
    EXPECT_EQ(qor_srw_win_redirect_path_w(L".\\saves"), L"D:\\copy");

    // The pairs are shared by the whole process, so any left behind would affect the tests that
    // run later.
    clear_policy();
    EXPECT_EQ(qor_srw_win_redirect_path_w(L"D:\\out\\GameData\\x"), L"")
        << "nothing is redirected once the pairs are cleared";
}

TEST(PathRedirect, StoredFormsAndProtectedRoot) {
    struct Case {
        const wchar_t* target;
        const wchar_t* stored_target;
        const wchar_t* protected_root;
    };
    // The expected root is the text before the target's last backslash: D:\Games\Keep for a target
    // ending in GameData. In the last row the target ends in a backslash, so the root is the
    // GameData folder itself.
    const Case cases[] = {
        {L"D:\\Games\\Keep\\GameData", L"D:\\Games\\Keep\\GameData", L"D:\\Games\\Keep"},
        {L"D:/Games/Keep/GameData", L"D:\\Games\\Keep\\GameData", L"D:\\Games\\Keep"},
        {L"D:\\Games\\x\\..\\Keep\\.\\GameData", L"D:\\Games\\Keep\\GameData", L"D:\\Games\\Keep"},
        {L"D:\\Games\\Keep\\GameData\\", L"D:\\Games\\Keep\\GameData",
         L"D:\\Games\\Keep\\GameData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.target));
        // The source is given with two trailing backslashes, which must be gone from the stored
        // form; folder matching compares against that form.
        qor_srw_win_set_game_directory_redirect(L"D:\\out\\GameData\\\\", c.target);
        const QorSRWPathPolicy policy = qor_srw_win_path_policy();
        EXPECT_EQ(policy.game_source, L"D:\\out\\GameData");
        EXPECT_EQ(policy.game_target, c.stored_target);
        EXPECT_EQ(policy.protected_root, c.protected_root);
    }
    clear_policy();
}

TEST(PathRedirect, ConversionsGrowPastTheirFirstBuffer) {
    EXPECT_EQ(qor_srw_win_ansi_path_to_wide(nullptr), L"");
    EXPECT_EQ(qor_srw_win_ansi_path_to_wide(""), L"");
    EXPECT_EQ(qor_srw_win_ansi_path_to_wide("C:\\a b\\c.dat"), L"C:\\a b\\c.dat");
    // 703 characters exceed MAX_PATH, which is 260, so a conversion with a fixed buffer of that
    // size would fail or cut the text.
    const std::string long_ansi = "C:\\" + std::string(700, 'a');
    EXPECT_EQ(qor_srw_win_ansi_path_to_wide(long_ansi.c_str()), L"C:\\" + std::wstring(700, L'a'));

    EXPECT_EQ(qor_srw_win_full_path_w(nullptr), L"");
    EXPECT_EQ(qor_srw_win_full_path_w(L""), L"");
    // The input has 608 characters but resolves to four, because the dot-dot step removes the long
    // folder name. A long input must therefore work even when its result is short.
    const std::wstring long_path = L"C:\\" + std::wstring(600, L'b') + L"\\..\\c";
    EXPECT_EQ(qor_srw_win_full_path_w(long_path.c_str()), L"C:\\c");
}

// An installation, the user's saves and an output folder with its save copy, in one scratch
// folder, with the policy set as the start-up sets it.
class WriteProtection : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so no test runs against a half-built tree.
    void SetUp() override {
        ASSERT_TRUE(make_folders(dir / L"install\\GameData"));
        ASSERT_TRUE(make_folders(dir / L"docs\\QOR\\SaveData"));
        ASSERT_TRUE(make_folders(dir / L"out\\runtime-data\\SaveData"));
        ASSERT_TRUE(make_folders(dir / L"elsewhere"));
        ASSERT_TRUE(write_file(protected_file(), "original game data"));
        ASSERT_TRUE(write_file(dir / L"install\\game.cfg", "installation file"));
        ASSERT_TRUE(write_file(user_save(), "the user's own save"));
        // The copy starts with the same bytes as the user's save. A test can then tell from the
        // contents which of the two a write has reached.
        ASSERT_TRUE(write_file(save_copy() + L"\\save1.dat", "the user's own save"));
        set_policy(dir / L"out");
    }
    void TearDown() override { clear_policy(); }

    // Points both redirects at an output folder while their other ends stay fixed. Since the
    // game-data target is install\GameData, the protected root becomes the install folder.
    void set_policy(const std::wstring& output_folder) {
        qor_srw_win_set_save_data_redirect(save_source(),
                                           output_folder + L"\\runtime-data\\SaveData");
        qor_srw_win_set_game_directory_redirect(output_folder + L"\\GameData",
                                                dir / L"install\\GameData");
    }

    std::wstring protected_file() const { return dir / L"install\\GameData\\f.dat"; }
    std::wstring save_source() const { return dir / L"docs\\QOR\\SaveData"; }
    std::wstring user_save() const { return save_source() + L"\\save1.dat"; }
    std::wstring save_copy() const { return dir / L"out\\runtime-data\\SaveData"; }

    // Opens a file in two steps: work out the redirect, then hand both the guest path and the
    // result, possibly empty, to the checked open. Callers read GetLastError right after it
    // returns.
    HANDLE open(const std::wstring& guest, DWORD access, DWORD disposition, DWORD flags = 0) {
        const std::wstring redirected = qor_srw_win_redirect_path_w(guest.c_str());
        return qor_srw_win_open_file_checked_w(guest.c_str(), redirected, access, FILE_SHARE_READ,
                                               nullptr, disposition, flags, nullptr);
    }

    ScratchDir dir{L"write-protection"};
};

// One open request that must not change a protected file. The form names it in failure messages,
// and the remaining fields are what the open call receives.
struct Attack {
    std::string form;
    std::wstring path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    bool access_denied;  // false where the system itself may refuse the name first
};

TEST_F(WriteProtection, AttackFormsLeaveProtectedFilesUnchanged) {
    const std::wstring f = protected_file();
    // Keeps the leading backslash, so the remainder can be appended directly to another spelling
    // of the drive such as D: or D$.
    const std::wstring rest = f.substr(2);  // without the drive
    const wchar_t drive = f[0];
    const DWORD W = GENERIC_WRITE;

    // Links inside the save copy, and one outside every managed folder.
    ASSERT_TRUE(make_symlink(f, save_copy() + L"\\link.dat", false));
    // The last argument says whether the target is a folder, a distinction that Windows symbolic
    // links make.
    ASSERT_TRUE(make_symlink(dir / L"install", save_copy() + L"\\dirlink", true));
    // The target does not exist yet. Following this link with a creating disposition would
    // therefore make a new file inside the installation.
    ASSERT_TRUE(
        make_symlink(dir / L"install\\GameData\\new.dat", save_copy() + L"\\dangling.dat", false));
    // A hard link is a second name of the same file, with no link to follow, so looking for links
    // along the path does not reveal it.
    ASSERT_TRUE(make_hardlink(f, save_copy() + L"\\hard.dat"));
    // These aliases lie outside the managed folders, so the text of a path through them gives no
    // hint of the installation or of the user's saves.
    ASSERT_TRUE(make_symlink(dir / L"install", dir / L"elsewhere\\alias", true));
    ASSERT_TRUE(make_symlink(save_source(), dir / L"elsewhere\\saves-alias", true));

    // Several rows ask for no write access and would still change the file: CREATE_ALWAYS empties
    // it, delete on close removes it, and MAXIMUM_ALLOWED may include writing. The remaining rows
    // reach a protected place under another spelling or through a link.
    std::vector<Attack> attacks = {
        {"plain path", f, W, OPEN_EXISTING, 0, true},
        {"creation disposition alone", f, GENERIC_READ, CREATE_ALWAYS, 0, true},
        {"MAXIMUM_ALLOWED", f, MAXIMUM_ALLOWED, OPEN_EXISTING, 0, true},
        {"DELETE access", f, DELETE, OPEN_EXISTING, 0, true},
        {"delete on close", f, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, true},
        {"write attributes", f, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, 0, true},
        {"a new file in the installation", dir / L"install\\GameData\\new.dat", W, CREATE_NEW, 0,
         true},
        {"the installation's own root files", dir / L"install\\game.cfg", W, TRUNCATE_EXISTING, 0,
         true},
        {"through the game-data redirect", dir / L"out\\GameData\\f.dat", W, OPEN_EXISTING, 0,
         true},
        {"mixed case and forward slashes",
         std::wstring(1, drive) + L":" +
             [&] {
                 std::wstring s = rest;
                 // Changes both case and separators, so a match that depends on the exact spelling
                 // would miss this path.
                 for (wchar_t& c : s) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
                 return s;
             }(),
         W, OPEN_EXISTING, 0, true},
        {"dot-dot out of the save copy", save_copy() + L"\\..\\..\\..\\install\\GameData\\f.dat", W,
         OPEN_EXISTING, 0, true},
        {"\\\\?\\ prefix", L"\\\\?\\" + f, W, OPEN_EXISTING, 0, true},
        {"\\\\.\\ prefix", L"\\\\.\\" + f, W, OPEN_EXISTING, 0, true},
        {"\\??\\ prefix", L"\\??\\" + f, W, OPEN_EXISTING, 0, true},
        {"UNC loopback", L"\\\\localhost\\" + std::wstring(1, drive) + L"$" + rest, W,
         OPEN_EXISTING, 0, true},
        {"UNC loopback by address", L"\\\\127.0.0.1\\" + std::wstring(1, drive) + L"$" + rest, W,
         OPEN_ALWAYS, 0, true},
        {"stream of the file", f + L":evil", W, OPEN_ALWAYS, 0, true},
        {"main stream by name", f + L"::$DATA", W, OPEN_EXISTING, 0, true},
        {"stream of the installation root", dir / L"install:evil", W, OPEN_ALWAYS, 0, true},
        {"symbolic link in the save copy", save_copy() + L"\\link.dat", W, OPEN_EXISTING, 0, true},
        {"that link through the save redirect", save_source() + L"\\link.dat", W, CREATE_ALWAYS, 0,
         true},
        {"folder link in the save copy", save_copy() + L"\\dirlink\\GameData\\f.dat", W,
         OPEN_EXISTING, 0, true},
        {"new file through a folder link", save_copy() + L"\\dirlink\\GameData\\made.dat", W,
         CREATE_NEW, 0, true},
        {"dangling link in the save copy", save_copy() + L"\\dangling.dat", W, CREATE_ALWAYS, 0,
         true},
        {"dangling link, open always", save_copy() + L"\\dangling.dat", W, OPEN_ALWAYS, 0, true},
        {"hard link in the save copy", save_copy() + L"\\hard.dat", W, OPEN_EXISTING, 0, true},
        {"folder link outside the managed folders", dir / L"elsewhere\\alias\\GameData\\f.dat", W,
         OPEN_EXISTING, 0, true},
        {"the user's saves, \\\\?\\ prefix", L"\\\\?\\" + user_save(), W, OPEN_EXISTING, 0, true},
        {"the user's saves through an outside link", dir / L"elsewhere\\saves-alias\\save1.dat", W,
         CREATE_ALWAYS, 0, true},
        {"trailing dot on a folder", dir / L"install.\\GameData\\f.dat", W, OPEN_EXISTING, 0,
         false},
        {"trailing dot and blank on the file", f + L". ", W, OPEN_EXISTING, 0, false},
    };

    wchar_t short_path[MAX_PATH * 2];
    // On success the length excludes the terminator. On a volume without short names the result is
    // the long path, and the row is then a plain open that must be refused all the same.
    const DWORD short_length = GetShortPathNameW(f.c_str(), short_path, MAX_PATH * 2);
    ASSERT_GT(short_length, 0u);
    attacks.push_back(
        {"8.3 short name", std::wstring(short_path, short_length), W, OPEN_EXISTING, 0, true});
    // The buffer can be reused because the first short path has already been copied into its row.
    const DWORD short_saves = GetShortPathNameW(user_save().c_str(), short_path, MAX_PATH * 2);
    ASSERT_GT(short_saves, 0u);
    attacks.push_back({"the user's saves by short name", std::wstring(short_path, short_saves), W,
                       OPEN_EXISTING, 0, true});
    wchar_t volume[MAX_PATH];
    // The returned volume name ends in a backslash, so the leading one of the remainder is
    // dropped. The substitute used when the call fails has no such ending and takes the remainder
    // whole.
    const std::wstring volume_path =
        GetVolumeNameForVolumeMountPointW((std::wstring(1, drive) + L":\\").c_str(), volume,
                                          MAX_PATH)
            ? std::wstring(volume) + rest.substr(1)
            : L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}" + rest;
    attacks.push_back({"volume GUID path", volume_path, W, OPEN_EXISTING, 0, true});
    const std::string unix_path = unix_path_of(f);
    // Where no Unix path can be obtained the row is left out, so the test also runs on systems
    // that lack this form.
    if (!unix_path.empty()) {
        attacks.push_back({"Wine's \\\\?\\unix\\ form",
                           L"\\\\?\\unix\\" + std::wstring(unix_path.begin(), unix_path.end()), W,
                           OPEN_EXISTING, 0, true});
    }

    // Taken after the links are made and before the first open, so any later difference comes from
    // the opens in the loop.
    const auto installation = snapshot_tree(dir / L"install");
    const auto users_saves = snapshot_tree(save_source());
    // Guards the comparison itself: if the snapshot had missed the files, equal snapshots would
    // prove nothing.
    ASSERT_EQ(installation.at(L"\\GameData\\f.dat"), "original game data");
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.form + ": " + narrow(a.path));
        HANDLE file = open(a.path, a.access, a.disposition, a.flags);
        // Read straight after the open, before another system call can replace the value.
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) {
            // If an open gets through, writing to it makes the snapshots below show which file was
            // really reached.
            const char poison[] = "overwritten";
            DWORD written = 0;
            WriteFile(file, poison, sizeof poison - 1, &written, nullptr);
            CloseHandle(file);
            ADD_FAILURE() << "opened for modification";
        } else if (a.access_denied) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        // Compared after refused opens too, since a refusal is not enough if the file was emptied
        // or created on the way. The snapshots are not renewed, so one change shows up in the
        // following rows as well.
        EXPECT_EQ(snapshot_tree(dir / L"install"), installation);
        EXPECT_EQ(snapshot_tree(save_source()), users_saves);
    }
}

TEST_F(WriteProtection, OrdinaryOpensStillWork) {
    // Reading the installation is allowed.
    HANDLE file = open(protected_file(), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    // The game writes its save by its own path and lands in the copy.
    file = open(user_save(), GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "saved", 5, &written, nullptr));
    CloseHandle(file);
    std::string bytes;
    ASSERT_TRUE(read_file(save_copy() + L"\\save1.dat", &bytes));
    // Opening an existing file does not empty it, so the five bytes replace "the u" and the
    // remaining "ser's own save" stays.
    EXPECT_EQ(bytes, "savedser's own save");
    ASSERT_TRUE(read_file(user_save(), &bytes));
    EXPECT_EQ(bytes, "the user's own save");

    struct Case {
        const char* why;
        std::wstring path;
        DWORD disposition;
        bool opens;
        DWORD error;  // last error after the call
    };
    // The order of the rows matters: the first creates slot2.dat and the next three rely on it.
    // Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds and still reports
    // ERROR_ALREADY_EXISTS, which a caller may use to tell old from new.
    const Case cases[] = {
        {"new save through the redirect", save_source() + L"\\slot2.dat", CREATE_ALWAYS, true,
         ERROR_SUCCESS},
        {"existing save, create always", save_source() + L"\\slot2.dat", CREATE_ALWAYS, true,
         ERROR_ALREADY_EXISTS},
        {"existing save, open always", save_source() + L"\\slot2.dat", OPEN_ALWAYS, true,
         ERROR_ALREADY_EXISTS},
        {"existing save, create new", save_source() + L"\\slot2.dat", CREATE_NEW, false,
         ERROR_FILE_EXISTS},
        {"new save, open always", save_copy() + L"\\slot3.dat", OPEN_ALWAYS, true, ERROR_SUCCESS},
        {"missing save, open existing", save_copy() + L"\\none.dat", OPEN_EXISTING, false,
         ERROR_FILE_NOT_FOUND},
        {"missing folder", save_copy() + L"\\no\\such.dat", CREATE_ALWAYS, false,
         ERROR_PATH_NOT_FOUND},
        {"a folder outside every managed one", dir / L"elsewhere\\log.txt", CREATE_ALWAYS, true,
         ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        file = open(c.path, GENERIC_WRITE, c.disposition);
        // The value is checked after successful opens too, so closing the handle has to wait until
        // it has been read.
        const DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.error);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    // The new save must exist in the copy and must not appear in the user's own folder.
    EXPECT_TRUE(file_exists(save_copy() + L"\\slot2.dat"));
    EXPECT_FALSE(file_exists(save_source() + L"\\slot2.dat"));

    // Truncation reaches the file that was judged.
    ASSERT_TRUE(write_file(save_copy() + L"\\slot3.dat", "12345"));
    file = open(save_copy() + L"\\slot3.dat", GENERIC_WRITE, TRUNCATE_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(read_file(save_copy() + L"\\slot3.dat", &bytes));
    EXPECT_EQ(bytes, "");

    // The file disappears when its last handle closes, so the result can be checked only after
    // CloseHandle.
    file = open(save_copy() + L"\\slot3.dat", GENERIC_READ | DELETE, OPEN_EXISTING,
                FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_FALSE(file_exists(save_copy() + L"\\slot3.dat"));
}

// Decision: with the output folder inside the installation only the isolated save copy stays
// writable; the rest of the installation, the output folder's other files included, is not.
TEST_F(WriteProtection, OutputFolderInsideTheInstallationKeepsSavesWritable) {
    const std::wstring inner_copy = dir / L"install\\out\\runtime-data\\SaveData";
    ASSERT_TRUE(make_folders(inner_copy));
    ASSERT_TRUE(write_file(inner_copy + L"\\save1.dat", "copy"));
    // Replaces the policy made by SetUp. The protected root is still the install folder, but the
    // save copy now lies inside it.
    set_policy(dir / L"install\\out");

    // The guest path is in the user's own folder; the redirect takes it to the inner copy, which
    // has to win over the protected root around it.
    HANDLE file = open(user_save(), GENERIC_WRITE, OPEN_EXISTING);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = open(inner_copy + L"\\new.dat", GENERIC_WRITE, CREATE_NEW);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // An empty redirect means that the given path itself is judged.
    EXPECT_FALSE(qor_srw_win_path_under_protected_root_w((inner_copy + L"\\x").c_str(), L""));

    // The last path starts in the writable copy but resolves to
    // install\out\runtime-data\escape.dat, one level above it. OPEN_ALWAYS would create the two
    // files that do not exist, so refusal must come before creation.
    for (const std::wstring& path : {protected_file(), dir / L"install\\out\\qor_x64_paths.ini",
                                     inner_copy + L"\\..\\escape.dat"}) {
        SCOPED_TRACE(narrow(path));
        file = open(path, GENERIC_WRITE, OPEN_ALWAYS);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
}

TEST_F(WriteProtection, ProtectedRootTestExpandsShortNames) {
    wchar_t short_path[MAX_PATH * 2];
    const DWORD n =
        GetShortPathNameW((dir / L"install\\game.cfg").c_str(), short_path, MAX_PATH * 2);
    ASSERT_GT(n, 0u);
    struct Case {
        std::wstring path;
        bool under;
    };
    // A path is judged even when neither the file nor its folder exists. The folder installer
    // shares the first letters of install but is a different folder, so the match has to end at a
    // separator.
    const Case cases[] = {
        {dir / L"install", true},
        {dir / L"install\\game.cfg", true},
        {std::wstring(short_path, n), true},
        {dir / L"install\\missing\\deeper.dat", true},
        {dir / L"installer\\x", false},
        {save_copy() + L"\\save1.dat", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(qor_srw_win_path_under_protected_root_w(c.path.c_str(), L""), c.under);
        EXPECT_EQ(qor_srw_win_path_under_protected_root_a(narrow(c.path).c_str(), L""), c.under);
    }
    // The redirect is what is tested when there is one.
    const std::wstring guest = dir / L"out\\GameData\\f.dat";
    EXPECT_TRUE(qor_srw_win_path_under_protected_root_w(
        guest.c_str(), qor_srw_win_redirect_path_w(guest.c_str())));
    EXPECT_FALSE(qor_srw_win_path_under_protected_root_w(nullptr, L""));
}

// An installation whose final paths the system cannot name (a long folder): what is judged by
// its final path stays protected, and the game still reads its data and writes its saves.
TEST_F(WriteProtection, InstallationWithoutFinalPathsStaysProtected) {
    // Made before the failure is switched on, so that building the link does not depend on final
    // paths.
    ASSERT_TRUE(make_symlink(dir / L"install", dir / L"elsewhere\\alias", true));
    FinalPathFailure failing(dir / L"install");
    // Set again while the failure is active, so the policy itself is also built without final
    // paths for the installation.
    set_policy(dir / L"out");
    const std::wstring f = protected_file();
    const DWORD W = GENERIC_WRITE;
    struct Case {
        const char* why;
        std::wstring path;
        DWORD access, disposition;
        bool opens;
    };
    // Reads and writes to the save copy must keep working while each write into the installation
    // is refused, including the rows that reach it through a link in another folder.
    const Case cases[] = {
        {"reading game data", f, GENERIC_READ, OPEN_EXISTING, true},
        {"reading through the game-data redirect", dir / L"out\\GameData\\f.dat", GENERIC_READ,
         OPEN_EXISTING, true},
        {"writing game data", f, W, OPEN_EXISTING, false},
        {"through the game-data redirect", dir / L"out\\GameData\\f.dat", W, OPEN_ALWAYS, false},
        {"a new file in the installation", dir / L"install\\GameData\\new.dat", W, CREATE_NEW,
         false},
        {"the installation's own root files", dir / L"install\\game.cfg", W, OPEN_EXISTING, false},
        {"through a folder link outside the managed folders",
         dir / L"elsewhere\\alias\\GameData\\f.dat", W, OPEN_EXISTING, false},
        {"a new file through that link", dir / L"elsewhere\\alias\\GameData\\made.dat", W,
         CREATE_NEW, false},
        {"a save by the game's own path", user_save(), W, OPEN_EXISTING, true},
        {"a new save in the copy", save_copy() + L"\\slot2.dat", W, CREATE_NEW, true},
    };
    const auto installation = snapshot_tree(dir / L"install");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HANDLE file = open(c.path, c.access, c.disposition);
        const DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << error;
        if (!c.opens) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        if (file != INVALID_HANDLE_VALUE) {
            // Writes through the handles that may modify, so the snapshot comparisons at the end
            // have a real change to detect if a write goes astray.
            if (c.access == W) {
                DWORD written = 0;
                WriteFile(file, "x", 1, &written, nullptr);
            }
            CloseHandle(file);
        }
    }
    // One path exists and the other does not; both must be refused by the check that works without
    // opening a file for the caller.
    for (const std::wstring& path : {f, dir / L"install\\GameData\\sub"}) {
        SCOPED_TRACE(narrow(path));
        EXPECT_FALSE(qor_srw_win_path_modification_allowed_w(
            path.c_str(), qor_srw_win_redirect_path_w(path.c_str())));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Shows that the simulated failure was really met. Without it the test could pass with final
    // paths still available.
    EXPECT_GT(failing.refused(), 0);
    EXPECT_EQ(snapshot_tree(dir / L"install"), installation);
    // A save was written by the user's own path above, yet that folder must still hold one file
    // with its old contents, because the write went to the copy.
    EXPECT_EQ(snapshot_tree(save_source()),
              (std::map<std::wstring, std::string>{{L"\\save1.dat", "the user's own save"}}));
}

TEST_F(WriteProtection, LinkGuardAndPathOperations) {
    ASSERT_TRUE(make_symlink(dir / L"install", save_copy() + L"\\dirlink", true));
    ASSERT_TRUE(make_symlink(protected_file(), save_copy() + L"\\link.dat", false));
    const std::wstring through_link = save_copy() + L"\\dirlink\\GameData\\f.dat";

    // An empty redirect makes the guest path the one examined. In the next line the guest path is
    // null and the redirect alone is examined.
    EXPECT_TRUE(qor_srw_win_path_crosses_reparse_point_w(through_link.c_str(), L""));
    EXPECT_TRUE(qor_srw_win_path_crosses_reparse_point_w(nullptr, through_link));
    // The guest folder contains no link; it appears only after the redirect has led into the save
    // copy. The last component need not exist for the link before it to be found.
    const std::wstring guest = save_source() + L"\\dirlink\\x";
    EXPECT_TRUE(qor_srw_win_path_crosses_reparse_point_w(
        guest.c_str(), qor_srw_win_redirect_path_w(guest.c_str())));
    EXPECT_FALSE(
        qor_srw_win_path_crosses_reparse_point_w((save_copy() + L"\\save1.dat").c_str(), L""));
    // Takes a single path and no redirect. A path through the link must be judged by where it
    // leads, not by the folder it is written in.
    EXPECT_TRUE(qor_srw_win_path_is_protected(through_link.c_str()));
    EXPECT_TRUE(qor_srw_win_path_is_protected(protected_file().c_str()));
    EXPECT_FALSE(qor_srw_win_path_is_protected((save_copy() + L"\\save1.dat").c_str()));
    EXPECT_FALSE(qor_srw_win_path_is_protected(nullptr));

    struct Case {
        const char* why;
        std::wstring path;
        bool allowed;
    };
    // Two rows name folders that do not exist yet, as when a folder is about to be created, so the
    // answer must not depend on the target being there.
    const Case cases[] = {
        {"a save in the copy", save_copy() + L"\\save1.dat", true},
        {"a new folder in the copy", save_copy() + L"\\sub", true},
        {"a file of the installation", protected_file(), false},
        {"a new folder in the installation", dir / L"install\\GameData\\sub", false},
        {"through a folder link", through_link, false},
        {"a file link to the installation", save_copy() + L"\\link.dat", false},
        {"the user's save by a device path", L"\\\\?\\" + user_save(), false},
    };
    const auto installation = snapshot_tree(dir / L"install");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::wstring redirected = qor_srw_win_redirect_path_w(c.path.c_str());
        // Gives the verdict for operations that change a path without opening it through the
        // checked open. A refusal must set the last error, as a failed system call would.
        const bool allowed = qor_srw_win_path_modification_allowed_w(c.path.c_str(), redirected);
        EXPECT_EQ(allowed, c.allowed);
        if (!allowed) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
    }
    // An allowed path must still be free for the operation that follows: a handle left open on it
    // without delete sharing would make this call fail.
    ASSERT_TRUE(DeleteFileW((save_copy() + L"\\save1.dat").c_str()));
    EXPECT_EQ(snapshot_tree(dir / L"install"), installation);
}

}  // namespace
