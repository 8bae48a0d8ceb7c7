// The window's Steam auto-detection, at start and on its button. Runs in the Steam tests' own
// Wine prefix: it writes the current user's Steam registry value and a library on C:.

#include <windows.h>

#include <gtest/gtest.h>

#include "frontend_test_util.h"
#include "ui_text.h"
#include "window_driver.h"

using namespace fe_test;
using namespace fe_window;

namespace {

const wchar_t kLibrary[] = L"C:\\SteamWindowTest";
const wchar_t kInstall[] = L"C:\\SteamWindowTest\\steamapps\\common\\VORANTH KELDRIX";

// A null value deletes the entry but leaves the key, which is created when absent. A failed
// assertion here ends only this helper, not the test that called it.
void set_steam_path(const wchar_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value != nullptr) {
        RegSetValueExW(key, L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, L"SteamPath");
    }
    RegCloseKey(key);
}

// Both the library and the registry value outlive the process, so they are removed on each side of
// a test.
class SteamWindow : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        remove_tree(kLibrary);
        set_steam_path(nullptr);
    }
};

const std::wstring kStartLine =
    L"QOR x64 Static Recompiler \u2014 ALPHA TEST BUILD (DirectX 9 Only, Portable LLVM "
    L"lld-link)\r\n";

}  // namespace

TEST_F(SteamWindow, FindsTheGameAtStartAndOnTheButton) {
    // Parents come first because each call creates a single level; the game folder itself is left
    // to copy_tree.
    for (const std::wstring& folder :
         {std::wstring(kLibrary), std::wstring(kLibrary) + L"\\steamapps",
          std::wstring(kLibrary) + L"\\steamapps\\common"}) {
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    copy_tree(fixture_game(), kInstall);
    // Has to be in place before the program starts, since the first detection runs at start.
    set_steam_path(kLibrary);

    FrontEnd fe(fixture_package() + L"\\QOR_x64_Recompiler.exe", L"");
    ASSERT_TRUE(fe.started());
    ASSERT_NE(fe.wait_window(), nullptr);
    ASSERT_TRUE(fe.sync());
    EXPECT_EQ(fe.text(1002), kInstall);
    EXPECT_EQ(fe.text(1015), qor::frontend::ui_text(false, 19));
    // The expected log grows along with the test, so each comparison also proves that earlier
    // lines stayed and nothing else was added.
    std::wstring log =
        kStartLine + L"[AUTO-DETECT] Legal Steam installation found automatically.\r\n";
    EXPECT_EQ(fe.text(1014), log);

    // Overwrites the box first; otherwise the check after the click would pass even if the button
    // did nothing.
    ASSERT_TRUE(fe.set_text(1002, L"somewhere else"));
    fe.click(1027);
    // The click is only posted, so the box and the log may be read once sync has returned.
    ASSERT_TRUE(fe.sync());
    EXPECT_EQ(fe.text(1002), kInstall);
    log += L"[AUTO-DETECT] Found Steam QOR:K folder.\r\n";
    EXPECT_EQ(fe.text(1014), log);

    // Uninstalled: the box keeps what the user typed.
    remove_tree(kLibrary);
    // The registry value still points at the deleted library, so this covers a stale Steam path as
    // well.
    ASSERT_TRUE(fe.set_text(1002, L"typed by hand"));
    fe.click(1027);
    ASSERT_TRUE(fe.sync());
    EXPECT_EQ(fe.text(1002), L"typed by hand");
    log += L"[AUTO-DETECT] Steam QOR:K folder not found automatically. Click Browse...\r\n";
    EXPECT_EQ(fe.text(1014), log);

    // Closes the window the way a user would and expects a clean exit code, before the destructor
    // would have to end the process.
    PostMessageW(fe.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(fe.wait_exit(), 0u);
}
