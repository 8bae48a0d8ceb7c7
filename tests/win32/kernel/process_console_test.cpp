// Command line, environment copies, standard handles and the console handle translation.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "kernel_test_support.h"

namespace {

TEST(ProcessStrings, CommandLineIsOneLowCopy) {
    const uint32_t first = guest().call(qor_srw_win_GetCommandLineA, {});
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(guest().pops_ok());
    // Asking twice must give the same address, so a guest may keep the pointer; a fresh copy per
    // call would fail here.
    EXPECT_EQ(guest().call(qor_srw_win_GetCommandLineA, {}), first);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(first)), GetCommandLineA());
}

TEST(ProcessStrings, EnvironmentCopiesAreFreedOnceEach) {
    SetEnvironmentVariableW(L"QOR_KERNEL_TEST_VAR", L"v\u00e9");
    const uint32_t a = guest().call(qor_srw_win_GetEnvironmentStringsW, {});
    const uint32_t b = guest().call(qor_srw_win_GetEnvironmentStringsW, {});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The copy holds the whole block up to its double NUL.
    wchar_t* native = GetEnvironmentStringsW();
    size_t n = 0;
    while (native[n] != 0 || native[n + 1] != 0) ++n;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(a)), native,
                          (n + 2) * sizeof(wchar_t)),
              0);
    bool found = false;
    for (const wchar_t* p = native; *p != 0; p += std::wcslen(p) + 1) {
        if (std::wcscmp(p, L"QOR_KERNEL_TEST_VAR=v\u00e9") == 0) found = true;
    }
    EXPECT_TRUE(found);
    FreeEnvironmentStringsW(native);

    for (uint32_t block : {a, b}) {
        EXPECT_EQ(guest().call(qor_srw_win_FreeEnvironmentStringsW, {block}), 1u);
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_FreeEnvironmentStringsW, {block}), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_FreeEnvironmentStringsW, {0x10000}), 0u)
        << "never handed out";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    GuestArena arena(0x1000);
    EXPECT_EQ(guest().call(qor_srw_win_SetEnvironmentVariableA,
                           {g32(arena.text("QOR_KERNEL_TEST_VAR")), g32(arena.text("plain"))}),
              1u);
    wchar_t value[16] = {};
    GetEnvironmentVariableW(L"QOR_KERNEL_TEST_VAR", value, 16);
    EXPECT_STREQ(value, L"plain");
}

TEST(ProcessHandles, StandardHandlesAndConsoleTranslation) {
    // A real file as standard output, so that the handle is a kernel handle under any runner.
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"std", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    const uint32_t first = guest().call(qor_srw_win_GetStdHandle, {STD_OUTPUT_HANDLE});
    const uint32_t second = guest().call(qor_srw_win_GetStdHandle, {STD_OUTPUT_HANDLE});
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, 0xFFFFFFFFu);
    EXPECT_EQ(first, second);
    EXPECT_EQ(guest().call(qor_srw_win_GetFileType, {first}),
              static_cast<uint32_t>(FILE_TYPE_DISK));
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    EXPECT_EQ(guest().call(qor_srw_win_GetStdHandle, {STD_OUTPUT_HANDLE}), 0u);
    EXPECT_EQ(guest().call(qor_srw_win_SetStdHandle, {STD_OUTPUT_HANDLE, first}), 1u);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), file);
    SetStdHandle(STD_OUTPUT_HANDLE, saved);

    for (uint32_t bad : {0x7FFFFFF0u, 0xFFFFFFFEu}) {
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_GetFileType, {bad}), 0u) << std::hex << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        GuestArena a(0x1000);
        auto* mode = a.take<uint32_t>(4);
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_GetConsoleMode, {bad, g32(mode)}), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // 0 and -1 reach the native function as NULL and INVALID_HANDLE_VALUE.
    SetLastError(0);
    const uint32_t bridged = guest().call(qor_srw_win_GetFileType, {0xFFFFFFFF});
    const DWORD bridged_error = GetLastError();
    SetLastError(0);
    EXPECT_EQ(bridged, GetFileType(INVALID_HANDLE_VALUE));
    EXPECT_EQ(bridged_error, GetLastError());
    EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {first}), 1u);
}

TEST(ProcessHandles, ExitCodeOfTheRunningProcess) {
    GuestArena a(0x1000);
    auto* code = a.take<uint32_t>(4);
    // 0xFFFFFFFF is the 32-bit form of the current-process pseudo handle, -1. The process is still
    // running, so its code reads as STILL_ACTIVE.
    EXPECT_EQ(guest().call(qor_srw_win_GetExitCodeProcess, {0xFFFFFFFF, g32(code)}), 1u);
    EXPECT_EQ(*code, static_cast<uint32_t>(STILL_ACTIVE));
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_GetExitCodeProcess, {0, g32(code)}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null handler with FALSE restores normal Ctrl+C handling; the bridge must return what the
    // native call returns.
    EXPECT_EQ(guest().call(qor_srw_win_SetConsoleCtrlHandler, {0, 0}),
              static_cast<uint32_t>(SetConsoleCtrlHandler(nullptr, FALSE)));
}

}  // namespace
