/*
 * Lets tests call the file bridges as guest code would and proves that redirected access leaves
 * the original files alone. The fixture builds the folders, sets both redirects and then takes a
 * snapshot of the installation and of the saves; teardown takes both again and compares them. In
 * between, a test opens and reads through helpers that place strings and buffers in the guest
 * arena and go through one call wrapper, which returns the result together with the last error.
 * Folder arguments to the snapshots must end in a backslash, because names are appended directly.
 */
#pragma once
// A game installation with its data behind the game redirect, the user's saves behind the save
// redirect and their isolated copy, in a folder of the test's own; the file bridges are called
// through their entry thunks.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>

#include "kernel_test_support.h"
#include "paths_test_support.h"
#include "win32/files/file_handles.h"
#include "win32/guest_threads.h"
#include "win32/path_redirection.h"

extern "C" {
void ft_completion();
extern uint32_t ft_seen[4];
}

namespace files_test {

struct Call {
    uint32_t result;
    uint32_t error;
};

inline Call call(GuestThunk thunk, std::initializer_list<uint32_t> args) {
    // A returned error of 0xBEEF means the thunk left the last error alone; a value from an
    // earlier call cannot pass for its own.
    SetLastError(0xBEEF);
    const uint32_t result = guest().call(thunk, args);
    // Read before the expectation below, whose own work could change the last error.
    const uint32_t error = GetLastError();
    EXPECT_TRUE(guest().pops_ok());
    return {result, error};
}

inline std::string ansi(const std::wstring& text) {
    char buffer[4 * MAX_PATH];
    // The length of -1 converts the terminator too, so the buffer can be returned as a C string.
    // The text must fit in 1040 bytes (4 x 260) including that terminator.
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// Every file and folder below a folder with its bytes and write time, not following links.
inline void snapshot(const std::wstring& folder, const std::wstring& relative,
                     std::map<std::wstring, std::string>* out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + relative + L"*").c_str(), &found);
    // A folder that cannot be listed adds no entries, so a missing folder and an empty one look
    // the same.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        // Following the folder's own "." entry would recurse without end.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = relative + name;
        // The prefix makes a changed attribute or write time count as a difference even when the
        // bytes are equal.
        std::string value = std::to_string(found.dwFileAttributes) + ":" +
                            std::to_string(found.ftLastWriteTime.dwLowDateTime) + ":" +
                            std::to_string(found.ftLastWriteTime.dwHighDateTime) + ":";
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                snapshot(folder, path + L"\\", out);
        } else {
            HANDLE file = CreateFileW((folder + path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            char chunk[4096];
            DWORD got = 0;
            // At the end of the file ReadFile succeeds with zero bytes, so both conditions are
            // needed to stop.
            while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
                value.append(chunk, got);
            CloseHandle(file);
        }
        (*out)[path] = value;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Starts with an empty relative path, so keys are relative to the folder: the level file appears
// as "data\level.dat" in the installation's map.
inline std::map<std::wstring, std::string> snapshot(const std::wstring& folder) {
    std::map<std::wstring, std::string> out;
    snapshot(folder, L"", &out);
    return out;
}

// A scratch folder of the test's own, with a trailing backslash on its path.
class Root {
public:
    explicit Root(const std::wstring& name) : dir_(name), path_(dir_.path() + L"\\") {}
    const std::wstring& path() const { return path_; }
    bool make_dir(const std::wstring& relative) const { return make_folders(path_ + relative); }
    bool write(const std::wstring& relative, const std::string& bytes) const {
        return write_file(path_ + relative, bytes);
    }
    std::string read(const std::wstring& relative) const {
        std::string bytes;
        read_file(path_ + relative, &bytes);
        return bytes;
    }

private:
    // Must stay declared before path_, which the constructor builds from this member's path.
    ScratchDir dir_;
    std::wstring path_;
};

// A game installation with its data folder behind the game redirect, the user's own saves
// behind the save redirect, and the isolated copy they lead to.
class FileBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.make_dir(L"install"));
        ASSERT_TRUE(root_.make_dir(L"install\\data"));
        ASSERT_TRUE(root_.make_dir(L"saves"));
        ASSERT_TRUE(root_.make_dir(L"copy"));
        // Twenty different bytes, so the text read shows the offset it came from: offset 10 gives
        // "a".
        ASSERT_TRUE(root_.write(L"install\\data\\level.dat", "0123456789abcdefghij"));
        ASSERT_TRUE(root_.write(L"install\\game.cfg", "config"));
        // The two slot1.sav files differ in content, so a read through the redirect shows which
        // one was reached.
        ASSERT_TRUE(root_.write(L"saves\\slot1.sav", "original save"));
        ASSERT_TRUE(root_.write(L"copy\\slot1.sav", "copied save"));
        // No "game" folder is created here, so a path below it leads to a file only through the
        // redirect.
        qor_srw_win_set_game_directory_redirect(root_.path() + L"game",
                                                root_.path() + L"install\\data");
        qor_srw_win_set_save_data_redirect(root_.path() + L"saves", root_.path() + L"copy");
        install_before_ = snapshot(root_.path() + L"install\\");
        saves_before_ = snapshot(root_.path() + L"saves\\");
        // Two empty snapshots would compare equal in teardown and prove nothing.
        ASSERT_FALSE(install_before_.empty());
    }
    void TearDown() override {
        // Expectations rather than assertions, so the settings below are still reset after a
        // mismatch.
        EXPECT_EQ(snapshot(root_.path() + L"install\\"), install_before_) << "installation changed";
        EXPECT_EQ(snapshot(root_.path() + L"saves\\"), saves_before_) << "the user's saves changed";
        qor_srw_win_set_save_data_redirect(L"", L"");
        qor_srw_win_set_game_directory_redirect(L"", L"");
        qor_srw_win_set_file_trace(false);
    }

    uint32_t open_a(const std::wstring& path, uint32_t access, uint32_t disposition,
                    uint32_t flags = 0, uint32_t* error = nullptr) {
        const Call r = call(qor_srw_win_CreateFileA, {g32(arena_.text(ansi(path).c_str())), access,
                                                      FILE_SHARE_READ, 0, disposition, flags, 0});
        if (error != nullptr) *error = r.error;
        return r.result;
    }
    uint32_t open_w(const std::wstring& path, uint32_t access, uint32_t disposition,
                    uint32_t flags = 0, uint32_t* error = nullptr) {
        const Call r = call(qor_srw_win_CreateFileW, {g32(arena_.wtext(path.c_str())), access,
                                                      FILE_SHARE_READ, 0, disposition, flags, 0});
        if (error != nullptr) *error = r.error;
        return r.result;
    }
    // One read of at most `size` bytes from the current file position; a second call continues
    // after it. The length comes from the bridge's count, so zero bytes in the data are kept.
    std::string read_all(uint32_t file, uint32_t size = 64) {
        char* buffer = arena_.take<char>(size);
        uint32_t* done = arena_.take<uint32_t>(4);
        const Call r = call(qor_srw_win_ReadFile, {file, g32(buffer), size, g32(done), 0});
        EXPECT_EQ(r.result, 1u);
        return std::string(buffer, *done);
    }

    Root root_{L"file_bridge"};
    GuestArena arena_;
    std::map<std::wstring, std::string> install_before_, saves_before_;
};

}  // namespace files_test
