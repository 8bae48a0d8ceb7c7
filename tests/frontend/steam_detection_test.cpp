// Steam library detection, run in a Wine prefix of its own (steam_prefix.sh): the tests write
// the current user's Steam registry value and folders on its C: drive.

#include "preflight.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace qor::frontend;

namespace {

const wchar_t kSteamKey[] = L"Software\\Valve\\Steam";

void make_dirs(const std::wstring& path) {
    // Starts after the drive prefix and creates each level in turn, since CreateDirectoryW makes
    // only one. For "C:\a\b" it creates "C:\a" at i = 4 and "C:\a\b" at i = 6. Levels that exist
    // already fail harmlessly.
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\')
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
}

void write_file(const std::wstring& path, const std::string& bytes) {
    make_dirs(path.substr(0, path.find_last_of(L'\\')));
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW e;
    // A missing folder yields no search handle, so cleaning up something that was never created
    // does nothing.
    HANDLE f = FindFirstFileW((path + L"\\*").c_str(), &e);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = e.cFileName;
            // Following these two entries would recurse into the same folder or climb to its
            // parent.
            if (n == L"." || n == L"..") continue;
            if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path + L"\\" + n);
            else
                DeleteFileW((path + L"\\" + n).c_str());
        } while (FindNextFileW(f, &e));
        // The search handle has to be closed before the folder is removed, because an open handle
        // can keep the folder in place.
        FindClose(f);
    }
    RemoveDirectoryW(path.c_str());
}

// A complete installation below a library folder.
std::wstring install_game(const std::wstring& library, bool game_data = true, bool exe = true) {
    // The two flags leave out one half of an installation, so a test can build a folder that looks
    // right but must be rejected. The path is returned with the library spelled as the caller gave
    // it.
    const std::wstring game = library + L"\\steamapps\\common\\VORANTH KELDRIX";
    make_dirs(game);
    if (game_data) make_dirs(game + L"\\GameData");
    if (exe) write_file(game + L"\\VORANTH KELDRIX.exe", "MZ");
    return game;
}

void set_steam_path(const wchar_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSteamKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    if (value) {
        // The registry wants the size in bytes with the terminator included: a 3-character value
        // is stored as 8 bytes.
        RegSetValueExW(key, L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, L"SteamPath");
    }
    RegCloseKey(key);
}

// Cleans before as well as after each test, so that leftovers of an aborted run cannot satisfy a
// search.
class SteamDetection : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        for (const wchar_t* dir :
             {L"C:\\SteamReg", L"C:\\Libraries", L"C:\\Program Files (x86)\\Steam",
              L"C:\\Program Files\\Steam"}) {
            remove_tree(dir);
        }
        set_steam_path(nullptr);
    }
};

}  // namespace

TEST_F(SteamDetection, RegistryRootThenItsLibraryFolders) {
    // The value differs from the folder on disk in case and slashes; Windows accepts both
    // spellings.
    set_steam_path(L"c:/steamreg");
    // Libraries listed with doubled backslashes and a UTF-8 name; the first lacks the game.
    write_file(
        L"C:\\SteamReg\\steamapps\\libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Libraries\\\\Empty\"\n\t}\n"
        "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Libraries\\\\Biblioth\xC3\xA8que\"\n\t}\n}\n");
    make_dirs(L"C:\\Libraries\\Empty\\steamapps\\common");
    const std::wstring game = install_game(L"C:\\Libraries\\Biblioth\u00e8que");
    // Matching this path requires undoing the doubled backslashes and decoding the UTF-8 name from
    // the list.
    EXPECT_EQ(detect_steam_game_folder(), game);

    // The root itself is a library too, searched before its list.
    const std::wstring in_root = install_game(L"c:/steamreg");
    // The root's spelling is kept, so the expected result begins with "c:/steamreg" and goes on
    // with backslashes.
    EXPECT_EQ(detect_steam_game_folder(), in_root);
}

TEST_F(SteamDetection, DefaultRootsWithoutTheRegistryValue) {
    const std::wstring game = install_game(L"C:\\Program Files\\Steam");
    EXPECT_EQ(detect_steam_game_folder(), game);
    // The 64-bit folder still holds a game here, which proves that the x86 folder is tried first.
    const std::wstring x86 = install_game(L"C:\\Program Files (x86)\\Steam");
    EXPECT_EQ(detect_steam_game_folder(), x86);
}

TEST_F(SteamDetection, CandidatesNeedGameDataAndTheExecutable) {
    set_steam_path(L"C:\\SteamReg");
    install_game(L"C:\\SteamReg", /*game_data=*/false, /*exe=*/true);
    write_file(
        L"C:\\SteamReg\\steamapps\\libraryfolders.vdf",
        "\t\"path\"\t\"C:\\\\Libraries\\\\NoExe\"\n\t\"path\"\t\"C:\\\\Libraries\\\\Good\"\n");
    install_game(L"C:\\Libraries\\NoExe", /*game_data=*/true, /*exe=*/false);
    // The root lacks GameData, the first listed library lacks the executable and the second does
    // not exist yet, so nothing qualifies. Adding the good library shows that the search goes on
    // past incomplete candidates.
    EXPECT_EQ(detect_steam_game_folder(), L"");
    const std::wstring good = install_game(L"C:\\Libraries\\Good");
    EXPECT_EQ(detect_steam_game_folder(), good);
}
