// The file bridges on real files: opens, reads and writes, and their completions.

#include "files_test_support.h"

extern "C" {
// Drives the file bridges with guest-style calls on a small directory tree in which game paths
// lead to an installation and save paths to a separate copy. Tests open through the bridge, then
// read the tree directly to see where the data went. The extended reads and writes add a guest
// completion routine, which has to be registered before the call and runs just when the thread
// sleeps alertably. Its arguments are left in a shared array that tests clear first and read
// afterwards.
void ft_completion();
// Written by ft_completion: the error, the bytes transferred, the guest address of the OVERLAPPED
// and, last, a mark that is 1 after one completion. It is shared by the tests, so it must be
// cleared before each request.
extern uint32_t ft_seen[4];
}

namespace {

using namespace files_test;

TEST_F(FileBridge, ReadsComeFromTheInstallationAndWritesGoToTheSaveCopy) {
    for (bool wide : {false, true}) {
        const std::wstring level = root_.path() + L"game\\level.dat";
        const uint32_t file = wide ? open_w(level, GENERIC_READ, OPEN_EXISTING)
                                   : open_a(level, GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(file, 0xFFFFFFFFu);
        EXPECT_EQ(read_all(file), "0123456789abcdefghij");
        // Set to 7 so that the check for 0 proves the high half was written, and not just left
        // alone.
        uint32_t* high = arena_.take<uint32_t>(4);
        *high = 7;
        EXPECT_EQ(call(qor_srw_win_GetFileSize, {file, g32(high)}).result, 20u);
        EXPECT_EQ(*high, 0u);
        EXPECT_EQ(call(qor_srw_win_SetFilePointer, {file, 4, 0, FILE_BEGIN}).result, 4u);
        // Offset 4 in a file that begins with the ten digits, so three bytes give "456".
        EXPECT_EQ(read_all(file, 3), "456");
        auto* info = arena_.take<BY_HANDLE_FILE_INFORMATION>(sizeof(BY_HANDLE_FILE_INFORMATION));
        EXPECT_EQ(call(qor_srw_win_GetFileInformationByHandle, {file, g32(info)}).result, 1u);
        EXPECT_EQ(info->nFileSizeLow, 20u);
        EXPECT_EQ(call(qor_srw_win_CloseHandle, {file}).result, 1u);

        // Reading a save gives the isolated copy.
        const uint32_t save =
            wide ? open_w(root_.path() + L"saves\\slot1.sav", GENERIC_READ, OPEN_EXISTING)
                 : open_a(root_.path() + L"saves\\slot1.sav", GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(save, 0xFFFFFFFFu);
        EXPECT_EQ(read_all(save), "copied save");
        call(qor_srw_win_CloseHandle, {save});
    }

    // CREATE_ALWAYS would alter the folder it lands in, which makes this the case that shows where
    // writes go.
    const uint32_t save =
        open_a(root_.path() + L"saves\\slot2.sav", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(save, 0xFFFFFFFFu);
    char* text = arena_.text("new save data");
    uint32_t* done = arena_.take<uint32_t>(4);
    EXPECT_EQ(call(qor_srw_win_WriteFile, {save, g32(text), 13, g32(done), 0}).result, 1u);
    EXPECT_EQ(*done, 13u);
    EXPECT_EQ(call(qor_srw_win_FlushFileBuffers, {save}).result, 1u);
    // Truncation works at the file pointer: moving it to 3 and setting the end there cuts "new
    // save data" down to "new", the content checked below.
    EXPECT_EQ(call(qor_srw_win_SetFilePointer, {save, 3, 0, FILE_BEGIN}).result, 3u);
    EXPECT_EQ(call(qor_srw_win_SetEndOfFile, {save}).result, 1u);
    // Nothing is pending on this handle, and the call must still report success.
    EXPECT_EQ(call(qor_srw_win_CancelIo, {save}).result, 1u);
    EXPECT_EQ(call(qor_srw_win_CloseHandle, {save}).result, 1u);
    EXPECT_EQ(root_.read(L"copy\\slot2.sav"), "new");
    // The other half of the redirect: the file is in the copy, and the path the guest named must
    // not have come into being.
    EXPECT_EQ(GetFileAttributesW((root_.path() + L"saves\\slot2.sav").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// Crosses every target with every kind of open that could modify something, in both the ANSI and
// the wide form. Each must fail with ERROR_ACCESS_DENIED, whichever spelling of the path is used.
TEST_F(FileBridge, OpensThatCouldChangeTheInstallationOrTheSavesAreRefused) {
    const std::wstring targets[] = {
        root_.path() + L"game\\level.dat",              // through the game redirect
        root_.path() + L"install\\game.cfg",            // the installation itself
        root_.path() + L"copy\\..\\install\\game.cfg",  // out of the save copy
        root_.path() + L"install\\data\\new.dat",       // a new file in the installation
        root_.path() + L"install\\game.cfg. ",          // trailing dot and space
        root_.path() + L"install/data\\level.dat",      // mixed separators
        L"\\\\?\\" + root_.path() + L"install\\game.cfg",
    };
    struct Open {
        uint32_t access, disposition, flags;
    };
    std::vector<Open> opens;
    // Adds one open for each bit set in the mask, nine in all, so that each right has to be
    // refused on its own and not just in company with another.
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (0x500D0116u & (1u << bit)) opens.push_back({1u << bit, OPEN_EXISTING, 0});
    opens.push_back({MAXIMUM_ALLOWED, OPEN_EXISTING, 0});
    // The access is read-only here; the disposition alone could create or empty a file. With the
    // entries before and after, this makes 15 opens, or 210 attempts over 7 targets and two forms.
    for (uint32_t disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING})
        opens.push_back({GENERIC_READ, disposition, 0});
    // Asks for no more than reading an existing file, yet closing the handle would delete it, so
    // the flag alone must be enough for a refusal.
    opens.push_back({GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE});
    for (const std::wstring& target : targets) {
        for (const Open& o : opens) {
            for (bool wide : {false, true}) {
                uint32_t error = 0;
                const uint32_t file =
                    wide ? open_w(target, o.access, o.disposition, o.flags, &error)
                         : open_a(target, o.access, o.disposition, o.flags, &error);
                EXPECT_EQ(file, 0xFFFFFFFFu)
                    << ansi(target) << " " << std::hex << o.access << " " << o.disposition;
                EXPECT_EQ(error, static_cast<uint32_t>(ERROR_ACCESS_DENIED))
                    << ansi(target) << " " << std::hex << o.access << " " << o.disposition;
                // If an open does succeed, its handle is closed so that it cannot disturb the
                // attempts that follow.
                if (file != 0xFFFFFFFFu) call(qor_srw_win_CloseHandle, {file});
            }
        }
    }
}

// Compares the trace text exactly, since the path comes from the guest and must not be able to
// break the JSON line it is put in.
TEST_F(FileBridge, TheOpenLineShowsTheGuestPath) {
    qor_srw_win_set_file_trace(true);
    // Has one of each awkward character: a quote, a backslash, a control byte and a byte above
    // 0x7E.
    std::string odd = ansi(root_.path()) + "n\"o\\pe\x01\xE9";
    std::string expected_path;
    for (unsigned char c : odd) {
        if (c == '\\' || c == '"')
            expected_path += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            expected_path += hex;
        } else
            expected_path += static_cast<char>(c);
    }
    const std::string level = ansi(root_.path()) + "game\\level.dat";
    std::string level_escaped;
    for (char c : level) level_escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string long_name(700, 'x');

    // Just the bridge calls run while stdout is captured. The checks wait until finish(), because
    // a failure message printed earlier would end up in the text under comparison.
    StdoutCapture capture;
    const Call missing = call(qor_srw_win_CreateFileA, {g32(arena_.text(odd.c_str())), GENERIC_READ,
                                                        0, 0, OPEN_EXISTING, 0, 0});
    const Call found = call(qor_srw_win_CreateFileA, {g32(arena_.text(level.c_str())), GENERIC_READ,
                                                      0, 0, OPEN_EXISTING, 0, 0});
    const Call refused = call(qor_srw_win_CreateFileA, {g32(arena_.text(level.c_str())),
                                                        GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0});
    // A null name must still give a trace line, with an empty path, and a failed open instead of a
    // crash.
    const Call null_name =
        call(qor_srw_win_CreateFileA, {0, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0});
    const Call long_call =
        call(qor_srw_win_CreateFileW, {g32(arena_.wtext(std::wstring(700, L'x').c_str())),
                                       GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0});
    const std::string out = capture.finish();
    EXPECT_EQ(missing.result, 0xFFFFFFFFu);
    EXPECT_NE(found.result, 0xFFFFFFFFu);
    EXPECT_EQ(refused.error, 5u);
    EXPECT_EQ(null_name.result, 0xFFFFFFFFu);
    EXPECT_EQ(long_call.result, 0xFFFFFFFFu);
    const std::string head = "{\"diagnostic_only\":true,\"event\":\"source-file-open\",";
    // One line for each open, in call order. Where the test does not fix the error code it is
    // taken from the call's own result, so the line must agree with what the guest was told. The
    // 700-character name shows just its first 512 characters.
    const std::string expected =
        head + "\"access\":2147483648,\"creation\":3,\"opened\":false,\"error\":" +
        std::to_string(missing.error) + ",\"path\":\"" + expected_path + "\"}\n" + head +
        "\"access\":2147483648,\"creation\":3,\"opened\":true,\"error\":" +
        std::to_string(found.error) + ",\"path\":\"" + level_escaped + "\"}\n" + head +
        "\"access\":1073741824,\"creation\":3,\"opened\":false,\"error\":5,\"path\":\"" +
        level_escaped + "\"}\n" + head +
        "\"access\":2147483648,\"creation\":3,\"opened\":false,\"error\":" +
        std::to_string(null_name.error) + ",\"path\":\"\"}\n" + head +
        "\"access\":2147483648,\"creation\":3,\"opened\":false,\"error\":" +
        std::to_string(long_call.error) + ",\"path\":\"" + std::string(512, 'x') + "\"}\n";
    EXPECT_EQ(out, expected);
    call(qor_srw_win_CloseHandle, {found.result});
}

TEST_F(FileBridge, HandleAndOverlappedFailures) {
    const uint32_t file = open_a(root_.path() + L"game\\level.dat", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, 0xFFFFFFFFu);
    char* buffer = arena_.take<char>(64);
    uint32_t* done = arena_.take<uint32_t>(4);
    uint32_t* overlapped = arena_.take<uint32_t>(20);
    std::memset(overlapped, 0, 20);
    // The file was opened without FILE_FLAG_OVERLAPPED, and a plain read or write that passes an
    // OVERLAPPED is refused with ERROR_NOT_SUPPORTED.
    for (GuestThunk thunk : {qor_srw_win_ReadFile, qor_srw_win_WriteFile}) {
        const Call r = call(thunk, {file, g32(buffer), 4, g32(done), g32(overlapped)});
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
    }
    // Closed on purpose: from here on its value serves as a stale handle.
    ASSERT_EQ(call(qor_srw_win_CloseHandle, {file}).result, 1u);
    const uint32_t heap = call(qor_srw_win_GetProcessHeap, {}).result;
    // Four kinds of bad handle: one already closed, null, the invalid value, and a live heap
    // handle that is no file.
    for (uint32_t bad : {file, 0u, 0xFFFFFFFFu, heap}) {
        const Call size = call(qor_srw_win_GetFileSize, {bad, 0});
        EXPECT_EQ(size.result, 0xFFFFFFFFu);
        EXPECT_EQ(size.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        // Failure is 0xFFFFFFFF here and for the size, but 0 for the calls below, so each needs
        // its own check.
        const Call seek = call(qor_srw_win_SetFilePointer, {bad, 0, 0, FILE_BEGIN});
        EXPECT_EQ(seek.result, 0xFFFFFFFFu);
        EXPECT_EQ(seek.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        const Call read = call(qor_srw_win_ReadFile, {bad, g32(buffer), 4, g32(done), 0});
        EXPECT_EQ(read.result, 0u);
        EXPECT_EQ(read.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        for (GuestThunk thunk :
             {qor_srw_win_FlushFileBuffers, qor_srw_win_SetEndOfFile, qor_srw_win_CancelIo}) {
            const Call r = call(thunk, {bad});
            EXPECT_EQ(r.result, 0u);
            EXPECT_EQ(r.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
        }
    }
    // Registered first, so that the failures below come from the handle and the OVERLAPPED and not
    // from an unknown routine.
    qor_srw_win_register_io_completion(guest_address_of(&ft_completion));
    const Call ex = call(qor_srw_win_ReadFileEx,
                         {file, g32(buffer), 4, g32(overlapped), guest_address_of(&ft_completion)});
    EXPECT_EQ(ex.result, 0u);
    EXPECT_EQ(ex.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    // The handle is closed as well, so this error also shows that a null OVERLAPPED is noticed
    // before the bad handle.
    const Call no_overlapped =
        call(qor_srw_win_ReadFileEx, {file, g32(buffer), 4, 0, guest_address_of(&ft_completion)});
    EXPECT_EQ(no_overlapped.error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileBridge, ExtendedReadsAndWritesCompleteThroughTheGuestRoutine) {
    qor_srw_win_register_io_completion(guest_address_of(&ft_completion));
    // The completion runs guest code on this thread, so the thread's guest block is set for the
    // length of the test and put back to 0 at the end.
    qor_srw_guest_set_thread_teb(guest().fs_base());
    struct Case {
        bool write;
        bool close_first;
    };
    // Reading and writing, each with the handle closed after and before the completion is
    // delivered.
    for (const Case c :
         {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        const uint32_t file = c.write ? open_a(root_.path() + L"saves\\slot1.sav", GENERIC_WRITE,
                                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED)
                                      : open_a(root_.path() + L"game\\level.dat", GENERIC_READ,
                                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        ASSERT_NE(file, 0xFFFFFFFFu);
        char* buffer = arena_.take<char>(16);
        // The data for a write. For a read it is filler that the file's bytes must replace.
        std::memcpy(buffer, "WXYZ", 4);
        uint32_t* overlapped = arena_.take<uint32_t>(20);
        // The first two words start as junk so that the final status 0 and length 4 can be seen to
        // come from the completion.
        overlapped[0] = 0xAAAA;
        overlapped[1] = 0xBBBB;
        overlapped[2] = 6;  // Offset
        overlapped[3] = 0;  // OffsetHigh
        overlapped[4] = 0;
        std::memset(ft_seen, 0, sizeof(uint32_t) * 4);
        const Call started =
            call(c.write ? qor_srw_win_WriteFileEx : qor_srw_win_ReadFileEx,
                 {file, g32(buffer), 4, g32(overlapped), guest_address_of(&ft_completion)});
        ASSERT_EQ(started.result, 1u) << started.error;
        // Closing the handle must not lose the completion: the routine still has to run, with the
        // same arguments.
        if (c.close_first) {
            EXPECT_EQ(call(qor_srw_win_CloseHandle, {file}).result, 1u);
        }
        // The routine can run just during an alertable wait, hence TRUE. The return value says
        // that a completion ended the sleep, and with INFINITE nothing else would.
        EXPECT_EQ(call(qor_srw_win_SleepEx, {INFINITE, TRUE}).result,
                  static_cast<uint32_t>(WAIT_IO_COMPLETION));
        EXPECT_EQ(ft_seen[3], 1u);
        EXPECT_EQ(ft_seen[0], 0u);
        EXPECT_EQ(ft_seen[1], 4u);
        EXPECT_EQ(ft_seen[2], g32(overlapped));
        EXPECT_EQ(overlapped[0], 0u);
        EXPECT_EQ(overlapped[1], 4u);
        if (c.write) {
            // "copied save" with four bytes replaced from offset 6: " sav" becomes "WXYZ" and the
            // final "e" stays.
            EXPECT_EQ(root_.read(L"copy\\slot1.sav"), "copiedWXYZe");
        } else {
            // Offset 6 of the level file, which begins with the digits, gives "6789".
            EXPECT_EQ(std::string(buffer, 4), "6789");
        }
        if (!c.close_first) call(qor_srw_win_CloseHandle, {file});
        // Restores the save, because both write cases expect to start from the same text.
        ASSERT_TRUE(root_.write(L"copy\\slot1.sav", "copied save"));
    }
    qor_srw_guest_set_thread_teb(0);
}

// Shows that a cancelled request still completes, through the same routine and with an error, so
// that the guest gets its buffer and OVERLAPPED back.
TEST_F(FileBridge, CancelIoEndsAPendingExtendedRead) {
    qor_srw_win_register_io_completion(guest_address_of(&ft_completion));
    qor_srw_guest_set_thread_teb(guest().fs_base());
    // A pipe with nothing written keeps a read pending.
    const std::wstring name = L"\\\\.\\pipe\\qor_cancel_" + std::to_wstring(GetCurrentProcessId());
    // The process id in the name keeps test processes running side by side from meeting on one
    // pipe. This server end belongs to the test and is opened and closed with native calls.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const uint32_t client = open_w(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(client, 0xFFFFFFFFu);
    char* buffer = arena_.take<char>(16);
    uint32_t* overlapped = arena_.take<uint32_t>(20);
    std::memset(overlapped, 0, 20);
    std::memset(ft_seen, 0, sizeof(uint32_t) * 4);
    const Call started = call(qor_srw_win_ReadFileEx, {client, g32(buffer), 4, g32(overlapped),
                                                       guest_address_of(&ft_completion)});
    ASSERT_EQ(started.result, 1u) << started.error;
    // A zero-length alertable sleep would deliver a completion that was ready; returning 0 shows
    // there was none.
    EXPECT_EQ(call(qor_srw_win_SleepEx, {0, TRUE}).result, 0u) << "the read is still pending";
    EXPECT_EQ(ft_seen[3], 0u);
    // CancelIo affects requests issued by the calling thread, so it has to be called on the thread
    // that started the read.
    EXPECT_EQ(call(qor_srw_win_CancelIo, {client}).result, 1u);
    // The time limit turns a completion that never comes into a failed check and not a hang.
    EXPECT_EQ(call(qor_srw_win_SleepEx, {5000, TRUE}).result,
              static_cast<uint32_t>(WAIT_IO_COMPLETION));
    EXPECT_EQ(ft_seen[3], 1u);
    // The aborted read reports ERROR_OPERATION_ABORTED with no bytes, but still names the
    // OVERLAPPED it belongs to.
    EXPECT_EQ(ft_seen[0], static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(ft_seen[1], 0u);
    EXPECT_EQ(ft_seen[2], g32(overlapped));
    call(qor_srw_win_CloseHandle, {client});
    CloseHandle(server);
    qor_srw_guest_set_thread_teb(0);
}

TEST_F(FileBridge, ATemplateFileIsLentToTheOpenOnly) {
    const uint32_t templ = open_a(root_.path() + L"saves\\slot1.sav", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(templ, 0xFFFFFFFFu);
    // Creates a save with the given guest handle as the template, the last argument of
    // CreateFileA.
    const auto create = [&](const wchar_t* name, uint32_t template_file) {
        return call(qor_srw_win_CreateFileA,
                    {g32(arena_.text(ansi(root_.path() + L"saves\\" + name).c_str())),
                     GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, template_file});
    };
    const Call made = create(L"made.sav", templ);
    ASSERT_NE(made.result, 0xFFFFFFFFu) << made.error;
    EXPECT_EQ(call(qor_srw_win_CloseHandle, {made.result}).result, 1u);
    EXPECT_NE(GetFileAttributesW((root_.path() + L"copy\\made.sav").c_str()),
              INVALID_FILE_ATTRIBUTES);
    // Reading the full text shows that the open neither closed the template's handle nor moved its
    // position.
    EXPECT_EQ(read_all(templ), "copied save") << "the guest's template is still its own";
    EXPECT_EQ(call(qor_srw_win_CloseHandle, {templ}).result, 1u);
    // A template that is no open file of the guest fails the open, which creates nothing.
    for (uint32_t bad : {templ, 0x12345u}) {
        const Call refused = create(L"never.sav", bad);
        EXPECT_EQ(refused.result, 0xFFFFFFFFu) << bad;
        EXPECT_EQ(refused.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE)) << bad;
    }
    // The template has to be checked before the file is created, since CREATE_ALWAYS would
    // otherwise leave an empty file behind a failed call.
    EXPECT_EQ(GetFileAttributesW((root_.path() + L"copy\\never.sav").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

}  // namespace
