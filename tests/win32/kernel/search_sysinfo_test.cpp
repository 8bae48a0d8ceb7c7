// Directory, file search over the redirects and the 32-bit view of the machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "core/event_hub.h"
#include "core/startup/game_paths.h"
#include "json_check.h"
#include "kernel_test_support.h"
#include "temp_dir.h"
#include "win32/kernel/system_info.h"
#include "win32/path_redirection.h"
#include "win32/verbose_trace.h"

namespace {

// The length of -1 makes the conversion include the terminator, and two bytes per wide character
// leave room for double-byte code pages.
std::string narrow_of(const std::wstring& w) {
    char out[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
}

std::set<std::string> guest_listing(const std::string& pattern, uint32_t* error = nullptr) {
    std::set<std::string> names;
    GuestArena a(0x2000);
    auto* data = a.take<WIN32_FIND_DATAA>(sizeof(WIN32_FIND_DATAA));
    SetLastError(0);
    const uint32_t find =
        guest().call(qor_srw_win_FindFirstFileA, {g32(a.text(pattern.c_str())), g32(data)});
    if (error != nullptr) *error = GetLastError();
    if (find == 0xFFFFFFFF) return names;
    do {
        names.insert(data->cFileName);
    } while (guest().call(qor_srw_win_FindNextFileA, {find, g32(data)}) != 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(guest().call(qor_srw_win_FindClose, {find}), 1u);
    return names;
}

// One redirect for the whole program: a folder that does not exist, led to a real one.
struct Redirected {
    TempDir target{L"kernel-save-target"};
    std::wstring source;
    Redirected() {
        // The target path ends in a separator, so the added ".." leads to a sibling name beside
        // the target folder.
        source = target.path() + L"..\\kernel-save-source-never-made";
        wchar_t full[MAX_PATH];
        // Folds the ".." away by text alone, so it works although the folder does not exist. The
        // redirect then gets a plain absolute path.
        GetFullPathNameW(source.c_str(), MAX_PATH, full, nullptr);
        source = full;
        std::wstring t = target.path();
        // Drops the trailing separator, so that source and target are both registered in the same
        // form.
        t.pop_back();
        qor_srw_win_set_save_data_redirect(source, t);
    }
};

TEST(FileSearch, FindCallsListTheRedirectTarget) {
    Redirected r;
    for (const wchar_t* name : {L"save1.dat", L"save2.dat", L"notes.txt"})
        r.target.write(name, "x");
    const std::string source = narrow_of(r.source);
    EXPECT_EQ(guest_listing(source + "\\*.dat"), (std::set<std::string>{"save1.dat", "save2.dat"}));
    EXPECT_EQ(guest_listing(source + "\\*"),
              (std::set<std::string>{".", "..", "notes.txt", "save1.dat", "save2.dat"}));

    uint32_t error = 0;
    EXPECT_TRUE(guest_listing(source + "\\*.none", &error).empty());
    EXPECT_EQ(error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

    // After changing into the redirected folder, relative names resolve inside the target.
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    GuestArena a(0x1000);
    EXPECT_EQ(guest().call(qor_srw_win_SetCurrentDirectoryA, {g32(a.text(source.c_str()))}), 1u);
    EXPECT_EQ(guest_listing("save1.*"), (std::set<std::string>{"save1.dat"}));
    char* cwd = a.take<char>(MAX_PATH);
    const uint32_t n = guest().call(qor_srw_win_GetCurrentDirectoryA, {MAX_PATH, g32(cwd)});
    std::string expected = narrow_of(r.target.path());
    expected.pop_back();
    EXPECT_EQ(std::string(cwd, n), expected);
    SetCurrentDirectoryW(previous);
}

// The save folder as the start-up isolates it: the guest names the user's saves and lists the
// copy beside the program.
TEST(FileSearch, GuestListsTheIsolatedSaveCopy) {
    TempDir documents(L"kernel-documents");
    TempDir program(L"kernel-program");
    ASSERT_TRUE(documents.make_dir(L"QOR"));
    ASSERT_TRUE(documents.make_dir(L"QOR\\SaveData"));
    ASSERT_TRUE(documents.write(L"QOR\\SaveData\\slot1.sav", "original"));
    std::wstring docs = documents.path();
    docs.pop_back();
    {
        StdoutCapture quiet;  // the isolation's own diagnostic line
        ASSERT_TRUE(qor_srw_paths_isolate_save_data_for(docs, program.path() + L"game.exe"));
    }
    // Only the copy gets this one, so seeing it proves the listing is the copy's.
    ASSERT_TRUE(program.write(L"runtime-data\\SaveData\\slot2.sav", "new"));
    const std::string saves = narrow_of(docs + L"\\QOR\\SaveData");
    EXPECT_EQ(guest_listing(saves + "\\*.sav"), (std::set<std::string>{"slot1.sav", "slot2.sav"}));
    EXPECT_EQ(GetFileAttributesW((docs + L"\\QOR\\SaveData\\slot2.sav").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "the user's own saves are untouched";
    qor_srw_win_set_save_data_redirect(L"", L"");
}

TEST(FileSearch, HandlesCloseOnceAndAreNotKernelHandles) {
    Redirected r;
    r.target.write(L"a.txt", "x");
    GuestArena a(0x2000);
    auto* data = a.take<WIN32_FIND_DATAA>(sizeof(WIN32_FIND_DATAA));
    const std::string pattern = narrow_of(r.target.path()) + "*";
    const uint32_t find =
        guest().call(qor_srw_win_FindFirstFileA, {g32(a.text(pattern.c_str())), g32(data)});
    ASSERT_NE(find, 0xFFFFFFFFu);
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_CloseHandle, {find}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(guest().call(qor_srw_win_FindNextFileA, {find, g32(data)}), 1u) << "still open";
    EXPECT_EQ(guest().call(qor_srw_win_FindClose, {find}), 1u);
    for (GuestThunk op : {qor_srw_win_FindClose, qor_srw_win_FindNextFileA}) {
        SetLastError(0);
        EXPECT_EQ(guest().call(op, {find, g32(data)}), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(FileSearch, RedirectOutsideTheAnsiCodePageIsRefused) {
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "every name fits UTF-8";
    // In a code page without these two characters the target's name has no exact narrow form, so a
    // narrow file call could not reach it.
    TempDir target(L"kernel-\u4e2d\u6587");
    std::wstring t = target.path();
    t.pop_back();
    // Replaces the last path component, giving a sibling of the target whose own last part is
    // plain ASCII.
    const std::wstring source = t.substr(0, t.rfind(L'\\')) + L"\\kernel-ansi-source-never-made";
    qor_srw_win_set_save_data_redirect(source, t);
    uint32_t error = 0;
    EXPECT_TRUE(guest_listing(narrow_of(source) + "\\*", &error).empty());
    // The search must fail with the translation error, not go on with a path in which characters
    // were replaced.
    EXPECT_EQ(error, static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(FileSearch, DirectoryTraceEscapesPathBytes) {
    GuestArena a(0x1000);
    char* path = a.text("C:\\no-such-\xe9\x01-dir");
    StdoutCapture capture;
    qor_srw_win_set_verbose_trace(true);
    EXPECT_EQ(guest().call(qor_srw_win_SetCurrentDirectoryA, {g32(path)}), 0u);
    const DWORD error = GetLastError();
    qor_srw_win_set_verbose_trace(false);
    const auto lines = split_lines(capture.finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_valid_json(lines[0])) << lines[0];
    EXPECT_EQ(lines[0],
              "{\"diagnostic_only\":true,\"event\":\"source-directory-change\",\"result\":0,"
              "\"error\":" +
                  std::to_string(error) + ",\"path\":\"C:\\\\no-such-\\u00e9\\u0001-dir\"}");
}

TEST(FileSearch, DirectoryTraceEscapesControlBytesAsTheFileOpenLineDoes) {
    GuestArena a(0x1000);
    char* path = a.text("C:\\no-such\t-dir\n");
    StdoutCapture capture;
    qor_srw_win_set_verbose_trace(true);
    EXPECT_EQ(guest().call(qor_srw_win_SetCurrentDirectoryA, {g32(path)}), 0u);
    qor_srw_win_set_verbose_trace(false);
    const auto lines = split_lines(capture.finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(",\"path\":\"C:\\\\no-such\\u0009-dir\\u000a\"}"), std::string::npos)
        << lines[0];
}

TEST(FileSearch, FullPathNameWritesTheFilePartAsAGuestPointer) {
    GuestArena a(0x1000);
    char* buffer = a.take<char>(MAX_PATH);
    auto* part = a.take<uint32_t>(4);
    *part = 0xDEADBEEF;
    const uint32_t n =
        guest().call(qor_srw_win_GetFullPathNameA,
                     {g32(a.text("C:\\dir\\file.txt")), MAX_PATH, g32(buffer), g32(part)});
    EXPECT_EQ(n, 15u);
    EXPECT_STREQ(buffer, "C:\\dir\\file.txt");
    EXPECT_EQ(*part, g32(buffer) + 7);
    EXPECT_TRUE(guest().pops_ok());
}

TEST(MachineView, VirtualQueryAcrossFourGiB) {
    const uint64_t ceiling = qor_srw_win_guest_ceiling();
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The last address shown to the guest. With the usual granularity of 0x10000 it is 0xFFFEFFFF.
    ASSERT_EQ(ceiling, 0xFFFFFFFFull - si.dwAllocationGranularity);
    GuestArena a(0x1000);
    auto* info = a.take<QorSRWGuestMemoryInfo>(28);
    // Room across 4 GiB: free here, as Wine leaves it.
    void* probe = reinterpret_cast<void*>(0xFFF00000ull);
    MEMORY_BASIC_INFORMATION native;
    ASSERT_EQ(VirtualQuery(probe, &native, sizeof native), sizeof native);
    ASSERT_EQ(native.State, static_cast<DWORD>(MEM_FREE));
    // The native free region must run past 4 GiB, or the clipping tested next would never happen.
    ASSERT_GT(reinterpret_cast<uint64_t>(native.BaseAddress) + native.RegionSize, 0x100000000ull);

    EXPECT_EQ(guest().call(qor_srw_win_VirtualQuery, {0xFFF00000, g32(info), 28}), 28u);
    EXPECT_EQ(info->state, static_cast<uint32_t>(MEM_FREE));
    // A free region is cut to end exactly at the ceiling: from 0xFFF00000 with a ceiling of
    // 0xFFFEFFFF, its size is 0xF0000.
    EXPECT_EQ(static_cast<uint64_t>(info->base_address) + info->region_size, ceiling + 1);

    // The reservation runs from 0xFFF00000 to 0x100100000, so it crosses 4 GiB. Unlike free space
    // it is one real allocation, and the bridge refuses it instead of reporting a shortened size.
    void* reserved = VirtualAlloc(probe, 0x200000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(reserved, probe);
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_VirtualQuery, {0xFFF00000, g32(info), 28}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW));
    // Releasing the range makes it free again for code that runs after this test.
    VirtualFree(reserved, 0, MEM_RELEASE);

    struct Refusal {
        uint32_t address, buffer, length;
        DWORD error;
    };
    // In turn: a length one byte under the 28-byte structure, a null buffer, and an address just
    // past the ceiling when the granularity is 0x10000.
    for (const Refusal& r : {Refusal{0x10000, g32(info), 27, ERROR_BAD_LENGTH},
                             Refusal{0x10000, 0, 28, ERROR_NOACCESS},
                             Refusal{0xFFFF0000, g32(info), 28, ERROR_INVALID_PARAMETER}}) {
        SetLastError(0);
        EXPECT_EQ(guest().call(qor_srw_win_VirtualQuery, {r.address, r.buffer, r.length}), 0u);
        EXPECT_EQ(GetLastError(), r.error) << std::hex << r.address;
    }
    // A region of the test program itself reads back as the system reports it.
    EXPECT_EQ(guest().call(qor_srw_win_VirtualQuery, {g32(info), g32(info), 28}), 28u);
    VirtualQuery(info, &native, sizeof native);
    EXPECT_EQ(info->base_address, g32(native.BaseAddress));
    EXPECT_EQ(info->region_size, static_cast<uint32_t>(native.RegionSize));
    EXPECT_EQ(info->protect, native.Protect);
}

TEST(MachineView, MemoryInfoConversion) {
    const uint64_t ceiling = 0xFFFEFFFF;
    struct Case {
        uint64_t base, allocation, size;
        DWORD state;
        bool ok;
        uint32_t size_seen;
    };
    // The ceiling is inclusive, so a region may end at 0xFFFF0000. 0xFFFE0000 + 0x10000 ends right
    // there and passes, while one byte more fails. Free space from 0xFFF00000 is clipped to
    // 0xF0000, but the same start as a reservation of 0x200000 fails. A base at 4 GiB fails even
    // when the region is free.
    const Case cases[] = {
        {0xFFF00000, 0, 0x7FFF00100000, MEM_FREE, true, 0xF0000},
        {0xFFF00000, 0xFFF00000, 0x200000, MEM_RESERVE, false, 0},
        {0x10000, 0x10000, 0x1000, MEM_COMMIT, true, 0x1000},
        {0xFFFE0000, 0xFFFE0000, 0x10000, MEM_COMMIT, true, 0x10000},
        {0xFFFE0000, 0xFFFE0000, 0x10001, MEM_COMMIT, false, 0},
        {0x100000000, 0x100000000, 0x1000, MEM_FREE, false, 0},
    };
    for (const Case& c : cases) {
        MEMORY_BASIC_INFORMATION m{};
        m.BaseAddress = reinterpret_cast<void*>(c.base);
        m.AllocationBase = reinterpret_cast<void*>(c.allocation);
        m.RegionSize = c.size;
        m.State = c.state;
        QorSRWGuestMemoryInfo out{};
        EXPECT_EQ(qor_srw_win_guest_memory_info(m, ceiling, &out), c.ok) << std::hex << c.base;
        // The size is compared only after success; a refused conversion promises nothing here
        // about the output.
        if (c.ok) {
            EXPECT_EQ(out.region_size, c.size_seen) << std::hex << c.base;
        }
    }
}

TEST(MachineView, SystemInfoShowsAThirtyTwoBitMachine) {
    SYSTEM_INFO base{};
    base.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    base.dwPageSize = 0x1000;
    base.lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
    base.dwAllocationGranularity = 0x10000;
    base.wProcessorLevel = 6;
    base.wProcessorRevision = 0x9E0A;
    struct Case {
        uint64_t mask;
        DWORD processors;
        bool ok;
        uint32_t mask_seen, processors_seen;
    };
    const Case cases[] = {
        {0xFF, 8, true, 0xFF, 8},
        {0xFFFFFFFF, 32, true, 0xFFFFFFFF, 32},
        {0xFFFFFFFFFFFFFFFFull, 64, true, 0xFFFFFFFF, 32},  // the first 32 of 64
        {0x0000000FFFFFFFFFull, 36, true, 0xFFFFFFFF, 32},
        {0xFFFF0000FFFF0000ull, 48, true, 0xFFFF0000, 16},
    };
    for (const Case& c : cases) {
        SYSTEM_INFO n = base;
        n.dwActiveProcessorMask = c.mask;
        n.dwNumberOfProcessors = c.processors;
        QorSRWGuestSystemInfo out{};
        ASSERT_EQ(qor_srw_win_guest_system_info(n, &out), c.ok) << c.processors;
        EXPECT_EQ(out.active_mask, c.mask_seen) << c.processors;
        EXPECT_EQ(out.processors, c.processors_seen) << c.processors;
        EXPECT_EQ(out.maximum_address, 0xFFFEFFFFu);
        EXPECT_EQ(out.processor_type, 586u);
        EXPECT_EQ(out.architecture, 0u);
        EXPECT_EQ(out.processor_revision, 0x9E0A);
    }
    SYSTEM_INFO arm = base;
    arm.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
    SYSTEM_INFO no_granularity = base;
    no_granularity.dwAllocationGranularity = 0;
    SYSTEM_INFO high_minimum = base;
    high_minimum.lpMinimumApplicationAddress = reinterpret_cast<void*>(0x100000000ull);
    for (const SYSTEM_INFO& n : {arm, no_granularity, high_minimum}) {
        QorSRWGuestSystemInfo out{};
        EXPECT_FALSE(qor_srw_win_guest_system_info(n, &out));
    }

    GuestArena a(0x1000);
    auto* info = a.take<QorSRWGuestSystemInfo>(36);
    SetLastError(555);
    EXPECT_EQ(guest().call(qor_srw_win_GetSystemInfo, {g32(info)}), 0u);
    EXPECT_EQ(GetLastError(), 555u);
    SYSTEM_INFO native;
    GetSystemInfo(&native);
    EXPECT_EQ(info->processor_type, 586u);
    EXPECT_EQ(info->maximum_address, 0xFFFFFFFFu - native.dwAllocationGranularity);
    EXPECT_EQ(info->page_size, native.dwPageSize);
}

TEST(MachineView, LogicalProcessorRecordsShrinkToTwentyFourBytes) {
    DWORD native_size = 0;
    GetLogicalProcessorInformation(nullptr, &native_size);
    ASSERT_EQ(native_size % 32, 0u);
    const uint32_t records = native_size / 32;
    ASSERT_GT(records, 0u);

    GuestArena a(0x10000);
    auto* length = a.take<uint32_t>(4);
    *length = 0;
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_GetLogicalProcessorInformation, {0, g32(length)}), 0u);
    EXPECT_TRUE(guest().pops_ok());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(*length, records * 24);

    auto* buffer = a.take<unsigned char>(records * 24);
    *length = records * 24 - 1;
    EXPECT_EQ(guest().call(qor_srw_win_GetLogicalProcessorInformation, {g32(buffer), g32(length)}),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    *length = records * 24;
    EXPECT_EQ(guest().call(qor_srw_win_GetLogicalProcessorInformation, {g32(buffer), g32(length)}),
              1u);
    EXPECT_EQ(*length, records * 24);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> native(records);
    GetLogicalProcessorInformation(native.data(), &native_size);
    for (uint32_t i = 0; i < records; ++i) {
        uint32_t mask, relationship;
        std::memcpy(&mask, buffer + i * 24, 4);
        std::memcpy(&relationship, buffer + i * 24 + 4, 4);
        EXPECT_EQ(mask, static_cast<uint32_t>(native[i].ProcessorMask)) << i;
        EXPECT_EQ(relationship, static_cast<uint32_t>(native[i].Relationship)) << i;
        EXPECT_EQ(
            std::memcmp(buffer + i * 24 + 8, reinterpret_cast<unsigned char*>(&native[i]) + 16, 16),
            0)
            << i;
    }
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_GetLogicalProcessorInformation, {g32(buffer), 0}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
}

}  // namespace
