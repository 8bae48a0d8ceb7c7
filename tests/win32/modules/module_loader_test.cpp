// The guest's module loader, called through its entry thunks as translated code calls it.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <new>
#include <string>

#include "core/event_hub.h"
#include "core/startup/api_table.h"
#include "kernel_test_support.h"
#include "temp_dir.h"
#include "win32/modules/module_handles.h"
#include "win32/path_redirection.h"
#include "win32/verbose_trace.h"

namespace {
// While set, every allocation of this thread fails (the runtime is linked in, so it sees this
// operator new too).
thread_local bool t_refuse_allocations = false;
}  // namespace

void* operator new(std::size_t size) {
    // The flag is tested before malloc, so a refused request never reaches the C heap. It is
    // thread_local, so other threads go on allocating while one thread is refused.
    if (t_refuse_allocations) throw std::bad_alloc();
    // A request for zero bytes must still give a non-null block, but malloc(0) may return null,
    // which would be thrown as bad_alloc here. Asking for one byte avoids that.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
// The matching deletes of the replaced new, which GCC takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
// The sized form, which compilers may call from C++14 on. Both forms must end in free, because the
// blocks come from malloc.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// GetProcAddress answers from the start-up's table of bridged functions, handed over as the
// start-up does.
const bool g_api_table = [] {
    // The lambda runs while the program's globals are set up, so the table is in place before a
    // test body asks GetProcAddress for a name. The bool exists to give the call an initializer to
    // run in.
    size_t count = 0;
    const QorSRWApiEntry* table = qor_srw_startup_api_table(&count);
    qor_srw_win_set_api_table(table, count);
    return true;
}();

// Folder of the running test program, without the last backslash: C:\bin\tests.exe gives C:\bin.
// Callers therefore add the separator themselves, and othertick.dll has to lie beside the program.
std::wstring bin_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text = path;
    return text.substr(0, text.find_last_of(L'\\'));
}

// The guest sees addresses as 32-bit values. The cast keeps the low 32 bits, so the value names
// the thunk as long as the thunk lies in the low 4 GB.
uint32_t thunk_address(GuestThunk thunk) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thunk));
}

// What one guest call gave, with the last error taken at the same moment, so that later checks can
// make system calls without losing it.
struct Call {
    uint32_t result;
    uint32_t error;
};

Call call(GuestThunk thunk, std::initializer_list<uint32_t> args) {
    // A marker value: an error left by an earlier call cannot pass for the answer of this one.
    SetLastError(0xBEEF);
    const uint32_t result = guest().call(thunk, args);
    // Read directly after the call, since the expectation below may itself change the thread's
    // last error.
    const uint32_t error = GetLastError();
    EXPECT_TRUE(guest().pops_ok());
    return {result, error};
}

// Standard output of the verbose trace for the calls inside one scope.
class Trace {
public:
    // capture_ is a member, so it is built before this body runs: output is already captured when
    // the trace goes on. In the same way the destructor turns the trace off before the capture
    // ends. It sets false rather than the former state, so a Trace inside another would silence
    // the outer one.
    Trace() { qor_srw_win_set_verbose_trace(true); }
    ~Trace() { qor_srw_win_set_verbose_trace(false); }
    // Gives the text captured so far. The trace switch itself stays on until the object goes.
    std::string finish() { return capture_.finish(); }

private:
    StdoutCapture capture_;
};

// The shared start of a load line. Tests add loaded, error and name in that order, then the
// closing brace and a newline.
const std::string kLoadHead = "{\"diagnostic_only\":true,\"event\":\"source-library-load\",";
// Ends inside the open quotes of reason, so a test adds the bare reason and then the closing quote
// itself.
const std::string kExportHead =
    "{\"diagnostic_only\":true,\"event\":\"source-export-unavailable\",\"reason\":\"";

TEST(ModuleLoader, RepeatedLoadsShareOneHandleUntilTheLastFree) {
    GuestArena arena;
    const std::wstring dll = bin_folder() + L"\\othertick.dll";
    char ansi[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, dll.c_str(), -1, ansi, MAX_PATH, nullptr, nullptr);
    char* name = arena.text(ansi);
    // The library must not be loaded yet. Otherwise the system would hold a count of its own, and
    // the check after the last free would still find the module.
    ASSERT_EQ(GetModuleHandleW(dll.c_str()), nullptr);

    const Call first = call(qor_srw_win_LoadLibraryA, {g32(name)});
    const Call second = call(qor_srw_win_LoadLibraryA, {g32(name)});
    ASSERT_NE(first.result, 0u);
    EXPECT_EQ(second.result, first.result);
    // The guest gets a token from a high range, not the native module handle.
    // qor_srw_module_to_native leads from the token to the real one.
    EXPECT_GE(first.result, 0x70000000u);
    EXPECT_EQ(qor_srw_module_load_count(first.result), 2u);
    EXPECT_EQ(qor_srw_module_to_native(first.result), GetModuleHandleW(dll.c_str()));

    // The first free takes the count from 2 to 1: the token still resolves and the system still
    // has the library mapped.
    EXPECT_EQ(call(qor_srw_win_FreeLibrary, {first.result}).result, 1u);
    EXPECT_EQ(qor_srw_module_to_native(first.result), GetModuleHandleW(dll.c_str()));
    EXPECT_EQ(qor_srw_module_load_count(first.result), 1u);

    // The second free takes the count to zero. It must unload the native library as well as end
    // the token.
    EXPECT_EQ(call(qor_srw_win_FreeLibrary, {first.result}).result, 1u);
    EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
    // Cleared so that the error read below can only come from the failed translation.
    SetLastError(0);
    EXPECT_EQ(qor_srw_module_to_native(first.result), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A token that has run out is refused like one never given, so one free too many cannot reach
    // the native loader.
    const Call third = call(qor_srw_win_FreeLibrary, {first.result});
    EXPECT_EQ(third.result, 0u);
    EXPECT_EQ(third.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

TEST(ModuleLoader, MainModuleAndHandlesTheGuestNeverLoaded) {
    GuestArena arena;
    // The main module is known to the guest by its own base address, cut to 32 bits, and not by a
    // token. Both lookups with a null name must give that value.
    const uint32_t main =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    EXPECT_EQ(call(qor_srw_win_GetModuleHandleA, {0}).result, main);
    EXPECT_EQ(call(qor_srw_win_GetModuleHandleW, {0}).result, main);

    // The program itself was never loaded by the guest, so there is no load to give back.
    const Call free_main = call(qor_srw_win_FreeLibrary, {main});
    EXPECT_EQ(free_main.result, 0u);
    EXPECT_EQ(free_main.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));

    // A handle only looked up can be used but not freed.
    const uint32_t kernel =
        call(qor_srw_win_GetModuleHandleA, {g32(arena.text("kernel32.dll"))}).result;
    ASSERT_NE(kernel, 0u);
    EXPECT_EQ(qor_srw_module_to_native(kernel), GetModuleHandleW(L"kernel32.dll"));
    // Looking a module up adds no load, so a free has nothing to undo. After the refusal the token
    // must still resolve, as the last check of this group shows.
    const Call free_lookup = call(qor_srw_win_FreeLibrary, {kernel});
    EXPECT_EQ(free_lookup.result, 0u);
    EXPECT_EQ(free_lookup.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(qor_srw_module_to_native(kernel), GetModuleHandleW(L"kernel32.dll"));

    char* buffer = arena.take<char>(MAX_PATH);
    char expected[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, expected, MAX_PATH);
    // Module 0 stands for the program, and the returned length must match the native one, not just
    // the text.
    EXPECT_EQ(call(qor_srw_win_GetModuleFileNameA, {0, g32(buffer), MAX_PATH}).result, length);
    EXPECT_STREQ(buffer, expected);
    // The arena counts bytes: 260 wide characters of two bytes need 520.
    wchar_t* wide = arena.take<wchar_t>(MAX_PATH * 2);
    wchar_t kernel_path[MAX_PATH];
    const DWORD kernel_length =
        GetModuleFileNameW(GetModuleHandleW(L"kernel32.dll"), kernel_path, MAX_PATH);
    EXPECT_EQ(call(qor_srw_win_GetModuleFileNameW, {kernel, g32(wide), MAX_PATH}).result,
              kernel_length);
    EXPECT_STREQ(wide, kernel_path);

    // Two values above the 0x70000000 floor that loaded tokens keep and one below it, so neither a
    // plain range check nor a pass-through to the system would give the right answer for all
    // three.
    for (uint32_t bad : {0x7FFFFFF0u, 0xFFFFFFFFu, 0x12345678u}) {
        for (GuestThunk thunk : {qor_srw_win_GetModuleFileNameA, qor_srw_win_GetModuleFileNameW}) {
            const Call r = call(thunk, {bad, g32(buffer), MAX_PATH});
            EXPECT_EQ(r.result, 0u) << std::hex << bad;
            EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE)) << std::hex << bad;
        }
        const Call proc = call(qor_srw_win_GetProcAddress, {bad, g32(arena.text("GetTickCount"))});
        EXPECT_EQ(proc.result, 0u);
        EXPECT_EQ(proc.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        // The same icon number works with module 0 in the last but one test. Here the bad module
        // alone must make the call fail.
        const Call icon = call(qor_srw_win_LoadIconA, {bad, 32512});
        EXPECT_EQ(icon.result, 0u);
        EXPECT_EQ(icon.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        const Call free_bad = call(qor_srw_win_FreeLibrary, {bad});
        EXPECT_EQ(free_bad.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    }
    // A null name gives zero from both loaders. The error code is left open here.
    EXPECT_EQ(call(qor_srw_win_LoadLibraryA, {0}).result, 0u);
    EXPECT_EQ(call(qor_srw_win_LoadLibraryW, {0}).result, 0u);
}

TEST(ModuleLoader, GetProcAddressAnswersWithTheBridgeOfTheSameSystemFunction) {
    GuestArena arena;
    const uint32_t kernel =
        call(qor_srw_win_LoadLibraryA, {g32(arena.text("kernel32.dll"))}).result;
    const uint32_t user = call(qor_srw_win_LoadLibraryW, {g32(arena.wtext(L"user32.dll"))}).result;
    // The input libraries hold bridged functions too.
    const uint32_t xinput =
        call(qor_srw_win_LoadLibraryA, {g32(arena.text("xinput1_3.dll"))}).result;
    const uint32_t dinput = call(qor_srw_win_LoadLibraryA, {g32(arena.text("dinput8.dll"))}).result;
    ASSERT_NE(kernel, 0u);
    ASSERT_NE(user, 0u);
    ASSERT_NE(xinput, 0u);
    ASSERT_NE(dinput, 0u);
    struct Case {
        uint32_t module;
        const char* name;
        GuestThunk thunk;
    };
    // HeapAlloc is forwarded to another module under some systems: still the same function.
    const Case cases[] = {
        {kernel, "GetProcAddress", qor_srw_win_GetProcAddress},
        {kernel, "HeapAlloc", qor_srw_win_HeapAlloc},
        {kernel, "GetCurrentDirectoryA", qor_srw_win_GetCurrentDirectoryA},
        {kernel, "GetLogicalProcessorInformation", qor_srw_win_GetLogicalProcessorInformation},
        {user, "GetSystemMetrics", qor_srw_win_GetSystemMetrics},
        {xinput, "XInputGetState", qor_srw_win_XInputGetState},
        {xinput, "XInputGetCapabilities", qor_srw_win_XInputGetCapabilities},
        {dinput, "DirectInput8Create", qor_srw_win_DirectInput8Create},
    };
    // Begun after the loads above, because each load writes a trace line of its own and the output
    // is expected to be empty.
    Trace trace;
    for (const Case& c : cases) {
        SetLastError(0);
        const Call r = call(qor_srw_win_GetProcAddress, {c.module, g32(arena.text(c.name))});
        // The answer is the address of the bridge's entry thunk, which translated code can call,
        // and not the address of the native export.
        EXPECT_EQ(r.result, thunk_address(c.thunk)) << c.name;
    }
    EXPECT_EQ(trace.finish(), "");
    for (uint32_t module : {xinput, dinput})
        EXPECT_EQ(call(qor_srw_win_FreeLibrary, {module}).result, 1u);
}

TEST(ModuleLoader, RefusedLookupsGiveZeroAndSayWhy) {
    GuestArena arena;
    const uint32_t kernel =
        call(qor_srw_win_LoadLibraryA, {g32(arena.text("kernel32.dll"))}).result;
    const std::wstring dll = bin_folder() + L"\\othertick.dll";
    const uint32_t other = call(qor_srw_win_LoadLibraryW, {g32(arena.wtext(dll.c_str()))}).result;
    ASSERT_NE(kernel, 0u);
    ASSERT_NE(other, 0u);

    // 600 characters, the first four replaced by ones that JSON text must escape: a byte above
    // 0x7F, a quote, a backslash and a tab.
    std::string long_name(600, 'A');
    long_name[0] = static_cast<char>(0xE9);
    long_name[1] = '"';
    long_name[2] = '\\';
    long_name[3] = '\t';
    // The trace shows the first 512 characters of a name, counted before escaping: the 4 special
    // ones and 508 of the 596 letters A. The last 88 are dropped.
    const std::string long_escaped = "\\u00e9\\\"\\\\\\u0009" + std::string(508, 'A');

    struct Case {
        uint32_t module;
        const char* name;
        const char* reason;
        std::string shown;
    };
    // Three ways to be refused. The system exports GetVersion but no bridge exists for it; the
    // next two names are not exported at all; and othertick.dll has its own GetTickCount, which
    // returns 42. Matching by name alone would give the guest the bridge of the system's function
    // for that last one.
    const Case cases[] = {
        {kernel, "GetVersion", "guest-ABI-bridge-absent", "GetVersion"},
        {kernel, "NoSuchExportHere", "native-export-absent", "NoSuchExportHere"},
        {kernel, long_name.c_str(), "native-export-absent", long_escaped},
        {other, "GetTickCount", "different-native-export", "GetTickCount"},
    };
    for (const Case& c : cases) {
        // A new trace for each case, so the captured text must be exactly one line.
        Trace trace;
        const Call r = call(qor_srw_win_GetProcAddress, {c.module, g32(arena.text(c.name))});
        EXPECT_EQ(r.result, 0u) << c.reason;
        EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_PROC_NOT_FOUND)) << c.reason;
        EXPECT_EQ(trace.finish(), kExportHead + c.reason + "\",\"name\":\"" + c.shown + "\"}\n");
    }
    // Ordinals are never answered, and never traced.
    for (uint32_t ordinal : {0u, 1u, 2u, 0xFFFFu}) {
        // GetProcAddress reads a name value below 0x10000 as an ordinal and not as a pointer, so
        // 0xFFFF is the largest one. The thunk must not read text at such an address.
        Trace trace;
        const Call r = call(qor_srw_win_GetProcAddress, {kernel, ordinal});
        EXPECT_EQ(r.result, 0u) << ordinal;
        EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_PROC_NOT_FOUND)) << ordinal;
        EXPECT_EQ(trace.finish(), "") << ordinal;
    }
    EXPECT_EQ(call(qor_srw_win_FreeLibrary, {other}).result, 1u);
}

TEST(ModuleLoader, WideLibraryPathsFollowThePathPolicy) {
    TempDir root(L"modules_policy");
    ASSERT_TRUE(root.make_dir(L"install"));
    ASSERT_TRUE(root.make_dir(L"install\\data"));
    ASSERT_TRUE(root.make_dir(L"save"));
    const std::wstring install = root.path() + L"install";
    ASSERT_TRUE(CopyFileW((bin_folder() + L"\\othertick.dll").c_str(),
                          (install + L"\\inside.dll").c_str(), FALSE));
    // The second folder is install\data, yet the refusal below hits a file in its parent, install.
    // The first folder, game, is never created.
    qor_srw_win_set_game_directory_redirect(root.path() + L"game", install + L"\\data");
    GuestArena arena;
    const std::wstring inside = install + L"\\inside.dll";
    {
        Trace trace;
        const Call refused = call(qor_srw_win_LoadLibraryW, {g32(arena.wtext(inside.c_str()))});
        EXPECT_EQ(refused.result, 0u);
        // This is the same error the trace line shows as 5.
        EXPECT_EQ(refused.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
        // The refusal must leave nothing mapped: a library that was loaded and then denied would
        // have run its start code already.
        EXPECT_EQ(GetModuleHandleW(inside.c_str()), nullptr);
        // The name as JSON text, with each backslash doubled: C:\a becomes C:\\a. The cast to char
        // suits paths of plain ASCII letters.
        std::string shown;
        for (wchar_t c : inside)
            shown += c == L'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
        EXPECT_EQ(trace.finish(),
                  kLoadHead + "\"loaded\":false,\"error\":5,\"name\":\"" + shown + "\"}\n");
    }
    // Bare names go to the system search even while the current folder is in the installation.
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW((install + L"\\data").c_str()));
    const Call bare = call(qor_srw_win_LoadLibraryW, {g32(arena.wtext(L"xinput1_3.dll"))});
    // The current folder belongs to the whole process, and Windows does not delete a folder that
    // is current, so it is put back before the result is looked at.
    SetCurrentDirectoryW(saved);
    EXPECT_NE(bare.result, 0u) << bare.error;

    // The ANSI loader applies no policy.
    char ansi[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, inside.c_str(), -1, ansi, MAX_PATH, nullptr, nullptr);
    // The very file that was refused above now loads, which shows that the refusal came from the
    // policy and not from the file.
    const Call loaded = call(qor_srw_win_LoadLibraryA, {g32(arena.text(ansi))});
    EXPECT_NE(loaded.result, 0u);
    if (loaded.result != 0) {
        // A mapped library keeps its file locked, so the copy has to be unloaded before its folder
        // can be deleted.
        EXPECT_EQ(call(qor_srw_win_FreeLibrary, {loaded.result}).result, 1u);
    }
    if (bare.result != 0) {
        EXPECT_EQ(call(qor_srw_win_FreeLibrary, {bare.result}).result, 1u);
    }
    qor_srw_win_set_save_data_redirect(L"", L"");
    qor_srw_win_set_game_directory_redirect(L"", L"");
}

TEST(ModuleLoader, TheLoadLineNamesWhatTheGuestPassed) {
    GuestArena arena;
    Trace trace;
    const Call loaded = call(qor_srw_win_LoadLibraryA, {g32(arena.text("kernel32.dll"))});
    const Call missing = call(qor_srw_win_LoadLibraryA, {g32(arena.text("no_such_lib\xE9.dll"))});
    EXPECT_EQ(missing.result, 0u);
    // The lines appear in the order of the calls. Their error numbers are taken from the calls,
    // since the last error after a successful load has no fixed value. This also shows that
    // writing the line leaves the guest's last error as reported.
    EXPECT_EQ(trace.finish(),
              kLoadHead + "\"loaded\":true,\"error\":" + std::to_string(loaded.error) +
                  ",\"name\":\"kernel32.dll\"}\n" + kLoadHead + "\"loaded\":false,\"error\":" +
                  std::to_string(missing.error) + ",\"name\":\"no_such_lib\\u00e9.dll\"}\n");
    EXPECT_EQ(missing.error, static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleLoader, EncodedPointersAndResourceHandles) {
    // Null is encoded like other values and must not give a zero token. Encoding the same value
    // twice gives the same token, and decoding leads back to the value.
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const uint32_t token = call(qor_srw_win_EncodePointer, {value}).result;
        ASSERT_NE(token, 0u) << value;
        EXPECT_EQ(call(qor_srw_win_EncodePointer, {value}).result, token);
        EXPECT_EQ(call(qor_srw_win_DecodePointer, {token}).result, value);
    }
    const uint32_t icon = call(qor_srw_win_LoadIconA, {0, 32512}).result;
    const uint32_t cursor = call(qor_srw_win_LoadCursorA, {0, 32512}).result;
    ASSERT_NE(icon, 0u);
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(call(qor_srw_win_LoadIconA, {0, 32512}).result, icon);
    // Tokens of other kinds, and no token, are not encoded pointers.
    for (uint32_t bad : {0u, icon, cursor, 0xFFFFFFFFu}) {
        const Call r = call(qor_srw_win_DecodePointer, {bad});
        // Zero is also the right answer for an encoded null, so it is the error that tells a
        // refused token apart.
        EXPECT_EQ(r.result, 0u) << std::hex << bad;
        EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << std::hex << bad;
    }
}

}  // namespace

// The path policy builds strings: without memory the body answers, it does not end the process.
TEST(ModuleLoader, WidePathLoadsWithoutMemoryAnswerNotEnoughMemory) {
    // The arena and the name are made while memory can still be had; the guest call alone runs
    // without it.
    GuestArena arena;
    const uint32_t name = g32(arena.wtext((bin_folder() + L"\\othertick.dll").c_str()));
    guest();  // the thread's guest stack, made before allocations fail
    SetLastError(0);
    t_refuse_allocations = true;
    // Called directly and not through call(), whose expectations could allocate while the flag is
    // set.
    const uint32_t result = guest().call(qor_srw_win_LoadLibraryW, {name});
    const DWORD error = GetLastError();
    // Cleared before the expectations and before bin_folder() below, which build strings.
    t_refuse_allocations = false;
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GetModuleHandleW((bin_folder() + L"\\othertick.dll").c_str()), nullptr);
}
