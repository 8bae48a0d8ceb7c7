// Mappings and path operations on real files, with the installation and the user's saves
// checked unchanged after every test.

#include "core/guest_memory.h"
#include "files_test_support.h"
#include "paths_test_support.h"
#include "win32/kernel/kernel_handles.h"

namespace {

using namespace files_test;

class PathOperations : public FileBridge {
protected:
    // Thunk arguments are 32-bit numbers, so the path is narrowed, put in arena_ and passed on as
    // the guest address of that text.
    uint32_t a(const std::wstring& path) { return g32(arena_.text(ansi(path).c_str())); }
    // No separator is added between the two parts, so root_.path() has to end in one and the
    // relative name must not start with one.
    std::wstring at(const wchar_t* relative) { return root_.path() + relative; }
};

// Every row must return 0 with ERROR_ACCESS_DENIED. Several rows spell the same protected file
// differently, because a check on the plain text of the path would miss some of them:
// saves\..\install\game.cfg starts in a folder that may be changed but resolves to
// install\game.cfg, and Win32 drops the trailing dot of "game.cfg.".
TEST_F(PathOperations, ChangesReachingTheInstallationOrTheSavesAreRefused) {
    // With this link in the copy, saves\link\game.cfg names install\game.cfg. The link must exist
    // before the calls run, or the two link rows would test a missing path instead.
    ASSERT_TRUE(make_symlink(at(L"install"), at(L"copy\\link"), true));
    struct Case {
        const char* what;
        GuestThunk thunk;
        std::vector<uint32_t> args;
    };
    const std::vector<Case> cases = {
        {"delete through the game redirect", qor_srw_win_DeleteFileA, {a(at(L"game\\level.dat"))}},
        {"delete in the installation", qor_srw_win_DeleteFileA, {a(at(L"install\\game.cfg"))}},
        {"delete out of the copy",
         qor_srw_win_DeleteFileA,
         {a(at(L"saves\\..\\install\\game.cfg"))}},
        {"delete trailing dot", qor_srw_win_DeleteFileA, {a(at(L"install\\game.cfg."))}},
        {"delete device form", qor_srw_win_DeleteFileA, {a(L"\\\\?\\" + at(L"install\\game.cfg"))}},
        {"delete a user save", qor_srw_win_DeleteFileA, {a(L"\\\\?\\" + at(L"saves\\slot1.sav"))}},
        {"move out of the installation",
         qor_srw_win_MoveFileA,
         {a(at(L"install\\game.cfg")), a(at(L"saves\\x"))}},
        {"move into the installation",
         qor_srw_win_MoveFileA,
         {a(at(L"saves\\slot1.sav")), a(at(L"game\\moved"))}},
        {"copy into the installation",
         qor_srw_win_CopyFileA,
         {a(at(L"saves\\slot1.sav")), a(at(L"install\\new.cfg")), 0}},
        {"copy over a game file",
         qor_srw_win_CopyFileA,
         {a(at(L"saves\\slot1.sav")), a(at(L"game\\level.dat")), 0}},
        {"create a folder in the installation",
         qor_srw_win_CreateDirectoryA,
         {a(at(L"install\\made")), 0}},
        {"create a folder through the redirect",
         qor_srw_win_CreateDirectoryA,
         {a(at(L"game\\made")), 0}},
        {"create a folder through a link in the copy",
         qor_srw_win_CreateDirectoryA,
         {a(at(L"saves\\link\\made")), 0}},
        {"delete through a link in the copy",
         qor_srw_win_DeleteFileA,
         {a(at(L"saves\\link\\game.cfg"))}},
        {"remove the data folder", qor_srw_win_RemoveDirectoryA, {a(at(L"install\\data"))}},
        {"remove through the redirect", qor_srw_win_RemoveDirectoryA, {a(at(L"game"))}},
    };
    for (const Case& c : cases) {
        // Clears the error so that a denial left by the row before cannot satisfy the check below.
        SetLastError(0);
        uint32_t result = 0;
        // The call takes a braced list whose length is fixed where it is written, so each argument
        // count needs its own branch. Here deletes and folder removals have one argument, moves
        // and folder creations two, and copies three.
        switch (c.args.size()) {
        case 1:
            result = guest().call(c.thunk, {c.args[0]});
            break;
        case 2:
            result = guest().call(c.thunk, {c.args[0], c.args[1]});
            break;
        default:
            result = guest().call(c.thunk, {c.args[0], c.args[1], c.args[2]});
            break;
        }
        EXPECT_EQ(result, 0u) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        EXPECT_TRUE(guest().pops_ok()) << c.what;
    }
    // A link to a folder is removed with RemoveDirectoryW and a link to a file with DeleteFileW.
    // Both are tried and their results ignored; either one takes away the link itself and leaves
    // its target alone.
    RemoveDirectoryW(at(L"copy\\link").c_str());
    DeleteFileW(at(L"copy\\link").c_str());
}

TEST_F(PathOperations, TheSaveCopyCanBeChangedAndTheInstallationRead) {
    EXPECT_EQ(
        call(qor_srw_win_CopyFileA, {a(at(L"game\\level.dat")), a(at(L"saves\\level.bak")), 1})
            .result,
        1u);
    EXPECT_EQ(root_.read(L"copy\\level.bak"), "0123456789abcdefghij");
    // The last argument, 1, means fail if the destination exists, so repeating the same copy has
    // to stop with ERROR_FILE_EXISTS rather than replace level.bak.
    const Call again =
        call(qor_srw_win_CopyFileA, {a(at(L"game\\level.dat")), a(at(L"saves\\level.bak")), 1});
    EXPECT_EQ(again.result, 0u);
    EXPECT_EQ(again.error, static_cast<uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_EQ(call(qor_srw_win_MoveFileA, {a(at(L"saves\\level.bak")), a(at(L"saves\\level.old"))})
                  .result,
              1u);
    EXPECT_EQ(root_.read(L"copy\\level.old"), "0123456789abcdefghij");
    EXPECT_EQ(call(qor_srw_win_DeleteFileA, {a(at(L"saves\\level.old"))}).result, 1u);
    EXPECT_EQ(GetFileAttributesW(at(L"copy\\level.old").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(call(qor_srw_win_CreateDirectoryA, {a(at(L"saves\\folder")), 0}).result, 1u);
    EXPECT_NE(GetFileAttributesW(at(L"copy\\folder").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(call(qor_srw_win_RemoveDirectoryA, {a(at(L"saves\\folder"))}).result, 1u);
    EXPECT_EQ(GetFileAttributesW(at(L"copy\\folder").c_str()), INVALID_FILE_ATTRIBUTES);
    // A missing file where changes are allowed must give the file system's own error, not the
    // access denied of a refused path.
    const Call missing = call(qor_srw_win_DeleteFileA, {a(at(L"saves\\none.sav"))});
    EXPECT_EQ(missing.result, 0u);
    EXPECT_EQ(missing.error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    // A null guest path must come back as an ordinary failure. Only the result is checked here,
    // not the error code.
    for (uint32_t bad : {0u}) {
        EXPECT_EQ(call(qor_srw_win_DeleteFileA, {bad}).result, 0u);
        EXPECT_EQ(call(qor_srw_win_CopyFileA, {bad, bad, 0}).result, 0u);
    }

    // Tracing is on before the capture starts, and the capture spans just the two attribute
    // queries, so the text compared below holds their lines and nothing else.
    qor_srw_win_set_file_trace(true);
    StdoutCapture capture;
    const Call level = call(qor_srw_win_GetFileAttributesA, {a(at(L"game\\level.dat"))});
    const Call none = call(qor_srw_win_GetFileAttributesA, {a(at(L"game\\none.dat"))});
    const std::string out = capture.finish();
    EXPECT_EQ(level.result, GetFileAttributesW(at(L"install\\data\\level.dat").c_str()));
    EXPECT_EQ(none.result, INVALID_FILE_ATTRIBUTES);
    std::string shown;
    for (char c : ansi(at(L"game\\"))) shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Attribute queries share the event name of file opens and carry neither an access mode nor a
    // creation mode, hence the two zeros.
    const std::string head =
        "{\"diagnostic_only\":true,\"event\":\"source-file-open\",\"access\":0,\"creation\":0,";
    EXPECT_EQ(out, head + "\"opened\":true,\"error\":" + std::to_string(level.error) +
                       ",\"path\":\"" + shown + "level.dat\"}\n" + head +
                       "\"opened\":false,\"error\":" + std::to_string(none.error) + ",\"path\":\"" +
                       shown + "none.dat\"}\n");
}

// A copy onto an existing file writes into it: through another name of a game file (a hard
// link in the save copy) it would rewrite the installation.
TEST_F(PathOperations, CopiesOntoAHardLinkIntoTheInstallationAreRefused) {
    // A hard link is a second name for the same file data, with no target path to follow.
    // Resolving copy\linked.cfg therefore still gives a path inside the copy, although a write to
    // it would change install\game.cfg.
    ASSERT_TRUE(make_hardlink(at(L"install\\game.cfg"), at(L"copy\\linked.cfg")));
    ASSERT_TRUE(make_hardlink(at(L"install\\data\\level.dat"), at(L"copy\\linked.dat")));
    // These bytes differ from those of every destination, so a copy that wrote through a link
    // would show in the reads at the end.
    ASSERT_TRUE(root_.write(L"copy\\from.sav", "fresh bytes"));
    wchar_t short_name[MAX_PATH * 2];
    // On success the returned length leaves out the terminating null, so it can be used as the
    // string length in the table below. On a volume without short names the call may return the
    // long name unchanged, and that row then repeats the one before it.
    const DWORD short_length =
        GetShortPathNameW(at(L"copy\\linked.cfg").c_str(), short_name, MAX_PATH * 2);
    ASSERT_GT(short_length, 0u);
    struct Case {
        const char* what;
        std::wstring to;
        uint32_t fail_if_exists;
        uint32_t error;  // 0: the copy succeeds
    };
    const Case cases[] = {
        {"onto the link through the save redirect", at(L"saves\\linked.cfg"), 0,
         ERROR_ACCESS_DENIED},
        {"onto the link in the copy", at(L"copy\\linked.cfg"), 0, ERROR_ACCESS_DENIED},
        {"onto the link by its short name", std::wstring(short_name, short_length), 0,
         ERROR_ACCESS_DENIED},
        {"onto a link to a data file", at(L"saves\\linked.dat"), 0, ERROR_ACCESS_DENIED},
        // A copy that may not replace never writes into the file: the answer of any existing file.
        {"onto the link, failing if it exists", at(L"saves\\linked.cfg"), 1, ERROR_FILE_EXISTS},
        {"a new destination", at(L"saves\\new.sav"), 0, 0},
        {"an existing file with one link", at(L"saves\\slot1.sav"), 0, 0},
    };
    for (const Case& c : cases) {
        const Call r =
            call(qor_srw_win_CopyFileA, {a(at(L"saves\\from.sav")), a(c.to), c.fail_if_exists});
        EXPECT_EQ(r.result, c.error == 0 ? 1u : 0u) << c.what;
        // The error is compared only for failures, since a successful Win32 call need not reset
        // the last error.
        if (c.error != 0) {
            EXPECT_EQ(r.error, c.error) << c.what;
        }
    }
    // Read after all the copies, to catch one that was reported as refused but had already
    // truncated or written the file. The last two reads show that permitted copies still went
    // through.
    EXPECT_EQ(root_.read(L"install\\game.cfg"), "config");
    EXPECT_EQ(root_.read(L"install\\data\\level.dat"), "0123456789abcdefghij");
    EXPECT_EQ(root_.read(L"copy\\new.sav"), "fresh bytes");
    EXPECT_EQ(root_.read(L"copy\\slot1.sav"), "fresh bytes");
}

// Accepts a non-null view that does not overlap 0x70000000 up to, but not including, 0x80000000.
// The end is exclusive: a view at 0x6FFF0000 with length 0x10000 ends exactly at 0x70000000 and
// passes, while length 0x10001 fails. A view starting at 0x80000000 passes too.
bool low_and_outside_handles(uint32_t view, uint32_t length) {
    return view != 0 && !(view < 0x80000000u && view + length > 0x70000000u);
}

TEST_F(PathOperations, ViewsLieBelowFourGiBWithTheFilesBytes) {
    const uint32_t file = open_a(at(L"game\\level.dat"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, 0xFFFFFFFFu);
    // Both size arguments are 0, so the mapping takes the current size of the file, 20 bytes.
    const Call mapping = call(qor_srw_win_CreateFileMappingA, {file, 0, PAGE_READONLY, 0, 0, 0});
    ASSERT_NE(mapping.result, 0u) << mapping.error;
    for (uint32_t size : {0u, 7u, 20u}) {
        const Call view =
            call(qor_srw_win_MapViewOfFile, {mapping.result, FILE_MAP_READ, 0, 0, size});
        ASSERT_TRUE(low_and_outside_handles(view.result, size))
            << std::hex << view.result << " " << view.error;
        // A view size of 0 maps from the offset to the end of the mapping, so all 20 bytes are
        // compared in that case; for 7 only "0123456" is.
        const size_t compared = size == 0 ? 20 : size;
        EXPECT_EQ(
            std::string(static_cast<const char*>(qor_srw_guest_pointer(view.result)), compared),
            std::string("0123456789abcdefghij").substr(0, compared));
        EXPECT_EQ(call(qor_srw_win_UnmapViewOfFile, {view.result}).result, 1u);
    }
    // A view offset must be a multiple of the allocation granularity, 64 KiB on Windows, so 100 is
    // rejected for its alignment before its range matters.
    const Call misaligned =
        call(qor_srw_win_MapViewOfFile, {mapping.result, FILE_MAP_READ, 0, 100, 4});
    EXPECT_EQ(misaligned.result, 0u);
    EXPECT_EQ(misaligned.error, static_cast<uint32_t>(ERROR_MAPPED_ALIGNMENT));
    // 0x10000 is correctly aligned, so this call can fail only because the offset lies beyond the
    // 20-byte mapping.
    const Call past_end =
        call(qor_srw_win_MapViewOfFile, {mapping.result, FILE_MAP_READ, 0, 0x10000, 4});
    EXPECT_EQ(past_end.result, 0u);
    // Writing needs write access the read-only handle does not give.
    const Call writable = call(qor_srw_win_CreateFileMappingA, {file, 0, PAGE_READWRITE, 0, 0, 0});
    EXPECT_EQ(writable.result, 0u);
    EXPECT_EQ(writable.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    // The mapping was created with PAGE_READONLY, so a write view of it has to be denied even
    // though the handle itself is valid.
    const Call write_view =
        call(qor_srw_win_MapViewOfFile, {mapping.result, FILE_MAP_WRITE, 0, 0, 0});
    EXPECT_EQ(write_view.result, 0u);
    EXPECT_EQ(write_view.error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(call(qor_srw_win_CloseHandle, {mapping.result}).result, 1u);
    EXPECT_EQ(call(qor_srw_win_CloseHandle, {file}).result, 1u);

    // The value in file was closed just above and stands for a stale handle, next to a null one
    // and a number that was never given out. None of them may resolve to an open file or mapping.
    for (uint32_t bad : {0u, 0x12345678u, file}) {
        const Call m = call(qor_srw_win_CreateFileMappingA, {bad, 0, PAGE_READONLY, 0, 0, 0});
        EXPECT_EQ(m.result, 0u);
        const Call v = call(qor_srw_win_MapViewOfFile, {bad, FILE_MAP_READ, 0, 0, 0});
        EXPECT_EQ(v.result, 0u);
        EXPECT_EQ(v.error, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    }
    // Address 0 is never a mapped view, so unmapping it must fail with an error instead of passing
    // as a harmless no-op.
    const Call unmap_null = call(qor_srw_win_UnmapViewOfFile, {0});
    EXPECT_EQ(unmap_null.result, 0u);
    EXPECT_EQ(unmap_null.error, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST_F(PathOperations, WritableViewsOfTheSaveCopyAndThePagingFile) {
    const uint32_t file =
        open_a(at(L"saves\\slot1.sav"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, 0xFFFFFFFFu);
    const Call mapping = call(qor_srw_win_CreateFileMappingA, {file, 0, PAGE_READWRITE, 0, 0, 0});
    ASSERT_NE(mapping.result, 0u);
    const Call view = call(qor_srw_win_MapViewOfFile, {mapping.result, FILE_MAP_WRITE, 0, 0, 0});
    // 11 is the length of slot1.sav: the 7 bytes overwritten below plus the 4 bytes "save" that
    // stay.
    ASSERT_TRUE(low_and_outside_handles(view.result, 11));
    // Copies 7 bytes without the terminating null, which would otherwise overwrite the "s" of
    // "save".
    std::memcpy(qor_srw_guest_pointer(view.result), "CHANGED", 7);
    EXPECT_EQ(call(qor_srw_win_UnmapViewOfFile, {view.result}).result, 1u);
    call(qor_srw_win_CloseHandle, {mapping.result});
    call(qor_srw_win_CloseHandle, {file});
    // Read only after the view is unmapped and both handles are closed, so no open handle can get
    // in the way of the host's read.
    EXPECT_EQ(root_.read(L"copy\\slot1.sav"), "CHANGEDsave");

    // 0xFFFFFFFF is INVALID_HANDLE_VALUE in 32 bits and asks for memory backed by the paging file.
    // With no file to take a size from, the size must be given; 0x12345 is not a whole number of
    // pages.
    const Call paging =
        call(qor_srw_win_CreateFileMappingA, {0xFFFFFFFF, 0, PAGE_READWRITE, 0, 0x12345, 0});
    ASSERT_NE(paging.result, 0u);
    const Call first =
        call(qor_srw_win_MapViewOfFile, {paging.result, FILE_MAP_WRITE, 0, 0, 0x12345});
    // Size 0 maps the whole section again. Both views are alive at once, so they must have
    // different addresses.
    const Call second = call(qor_srw_win_MapViewOfFile, {paging.result, FILE_MAP_READ, 0, 0, 0});
    ASSERT_TRUE(low_and_outside_handles(first.result, 0x12345));
    ASSERT_TRUE(low_and_outside_handles(second.result, 0x12345));
    EXPECT_NE(first.result, second.result);
    // 0x12344 is the last byte of the section, 0x12345 - 1. Writing it through one view and
    // reading it through the other shows that both cover the full length and share the same
    // memory.
    static_cast<char*>(qor_srw_guest_pointer(first.result))[0x12344] = 'Q';
    EXPECT_EQ(static_cast<char*>(qor_srw_guest_pointer(second.result))[0x12344], 'Q');
    EXPECT_EQ(call(qor_srw_win_UnmapViewOfFile, {first.result}).result, 1u);
    EXPECT_EQ(call(qor_srw_win_UnmapViewOfFile, {second.result}).result, 1u);
    call(qor_srw_win_CloseHandle, {paging.result});
}

}  // namespace

namespace {

using namespace files_test;

// Names no file can have: each call fails with an error and nothing is touched.
TEST_F(PathOperations, EmptyAndOverlongNamesFailCleanly) {
    // Longer than the roughly 32,767 characters that Win32 allows even for extended paths, so no
    // spelling of the name can be accepted.
    const std::string longest(33000, 'a');
    const std::wstring longest_w = root_.path() + std::wstring(33000, L'a');
    // The three names are an empty one, an overlong relative one and an overlong one below saves\,
    // so that the redirected case is covered as well.
    const uint32_t names[] = {g32(arena_.text("")), g32(arena_.text(longest.c_str())),
                              g32(arena_.text((ansi(root_.path()) + "saves\\" + longest).c_str()))};
    for (uint32_t name : names) {
        for (uint32_t access :
             {static_cast<uint32_t>(GENERIC_READ), static_cast<uint32_t>(GENERIC_WRITE)}) {
            // OPEN_ALWAYS creates a file that is missing, so a failure here must come from the
            // name and not from the file's absence.
            const Call open =
                call(qor_srw_win_CreateFileA, {name, access, 0, 0, OPEN_ALWAYS, 0, 0});
            EXPECT_EQ(open.result, 0xFFFFFFFFu);
            EXPECT_NE(open.error, 0u);
        }
        for (GuestThunk thunk : {qor_srw_win_DeleteFileA, qor_srw_win_RemoveDirectoryA}) {
            const Call r = call(thunk, {name});
            EXPECT_EQ(r.result, 0u);
            EXPECT_NE(r.error, 0u);
        }
        EXPECT_EQ(call(qor_srw_win_CreateDirectoryA, {name, 0}).result, 0u);
        EXPECT_EQ(call(qor_srw_win_MoveFileA, {name, name}).result, 0u);
        EXPECT_EQ(call(qor_srw_win_GetFileAttributesA, {name}).result, INVALID_FILE_ATTRIBUTES);
    }
    // The wide entry points take the text without an ANSI conversion, so they need their own
    // overlong case.
    const Call wide = call(qor_srw_win_CreateFileW, {g32(arena_.wtext(longest_w.c_str())),
                                                     GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0});
    EXPECT_EQ(wide.result, 0xFFFFFFFFu);
    const Call library = call(qor_srw_win_LoadLibraryW, {g32(arena_.wtext(longest_w.c_str()))});
    EXPECT_EQ(library.result, 0u);
    EXPECT_NE(library.error, 0u);
}

}  // namespace

namespace {

using namespace files_test;

// Every bridge converts each guest path to wide text once at most, whether the path is
// redirected or not, and a change outside the managed folders still reaches the file system.
TEST_F(PathOperations, EachGuestPathIsConvertedOnceAtMost) {
    ASSERT_TRUE(root_.make_dir(L"other"));
    ASSERT_TRUE(root_.write(L"other\\a.txt", "a"));
    ASSERT_TRUE(root_.write(L"other\\b.txt", "b"));
    ASSERT_TRUE(root_.write(L"other\\c.txt", "c"));
    struct Case {
        const char* what;
        GuestThunk thunk;
        std::vector<uint32_t> args;
        // The most conversions the call may make, one for each path argument: 2 for copies and
        // moves, 1 for the others.
        uint64_t paths;
        bool succeeds;
    };
    const uint32_t write = GENERIC_WRITE, read = GENERIC_READ;
    // The order of the rows matters, as later ones use up what earlier ones make: moved.txt and
    // a.sav are deleted after the move and the copy that create them, and other\made is removed
    // after it is created.
    const std::vector<Case> cases = {
        {"read open, redirected",
         qor_srw_win_CreateFileA,
         {a(at(L"game\\level.dat")), read, 1, 0, OPEN_EXISTING, 0, 0},
         1,
         true},
        {"write open, redirected",
         qor_srw_win_CreateFileA,
         {a(at(L"saves\\w.sav")), write, 0, 0, CREATE_ALWAYS, 0, 0},
         1,
         true},
        {"write open, not redirected",
         qor_srw_win_CreateFileA,
         {a(at(L"other\\w.txt")), write, 0, 0, CREATE_ALWAYS, 0, 0},
         1,
         true},
        {"read open, not redirected",
         qor_srw_win_CreateFileA,
         {a(at(L"other\\a.txt")), read, 1, 0, OPEN_EXISTING, 0, 0},
         1,
         true},
        {"refused write open",
         qor_srw_win_CreateFileA,
         {a(at(L"install\\game.cfg")), write, 0, 0, OPEN_EXISTING, 0, 0},
         1,
         false},
        {"attributes", qor_srw_win_GetFileAttributesA, {a(at(L"other\\a.txt"))}, 1, true},
        {"copy, not redirected",
         qor_srw_win_CopyFileA,
         {a(at(L"other\\a.txt")), a(at(L"other\\copy.txt")), 1},
         2,
         true},
        {"copy into the save copy",
         qor_srw_win_CopyFileA,
         {a(at(L"other\\a.txt")), a(at(L"saves\\a.sav")), 1},
         2,
         true},
        {"move, not redirected",
         qor_srw_win_MoveFileA,
         {a(at(L"other\\b.txt")), a(at(L"other\\moved.txt"))},
         2,
         true},
        {"move into the save copy",
         qor_srw_win_MoveFileA,
         {a(at(L"other\\c.txt")), a(at(L"saves\\c.sav"))},
         2,
         true},
        {"delete, not redirected", qor_srw_win_DeleteFileA, {a(at(L"other\\moved.txt"))}, 1, true},
        {"delete in the save copy", qor_srw_win_DeleteFileA, {a(at(L"saves\\a.sav"))}, 1, true},
        {"refused delete", qor_srw_win_DeleteFileA, {a(at(L"install\\game.cfg"))}, 1, false},
        {"folder, not redirected",
         qor_srw_win_CreateDirectoryA,
         {a(at(L"other\\made")), 0},
         1,
         true},
        {"folder removed, not redirected",
         qor_srw_win_RemoveDirectoryA,
         {a(at(L"other\\made"))},
         1,
         true},
    };
    for (const Case& c : cases) {
        // The counter keeps running across calls, so only its growth during this one call is
        // compared with the limit.
        const uint64_t before = qor_srw_win_ansi_path_conversions();
        uint32_t result = 0;
        switch (c.args.size()) {
        case 1:
            result = guest().call(c.thunk, {c.args[0]});
            break;
        case 2:
            result = guest().call(c.thunk, {c.args[0], c.args[1]});
            break;
        case 3:
            result = guest().call(c.thunk, {c.args[0], c.args[1], c.args[2]});
            break;
        // The rows left over are the CreateFileA ones, with seven arguments.
        default:
            result = guest().call(c.thunk, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                                            c.args[5], c.args[6]});
            break;
        }
        EXPECT_LE(qor_srw_win_ansi_path_conversions() - before, c.paths) << c.what;
        EXPECT_TRUE(guest().pops_ok()) << c.what;
        // Opens and attribute queries report failure as 0xFFFFFFFF, the other calls as 0. Testing
        // every result against 0 would count a failed open as a success.
        const bool opens =
            c.thunk == qor_srw_win_CreateFileA || c.thunk == qor_srw_win_GetFileAttributesA;
        EXPECT_EQ(opens ? result != 0xFFFFFFFFu : result != 0, c.succeeds) << c.what;
        // Only CreateFileA returns a handle; an attribute result is a set of flags and must not be
        // closed. An open handle could also block later changes to the file.
        if (c.thunk == qor_srw_win_CreateFileA && c.succeeds)
            call(qor_srw_win_CloseHandle, {result});
    }
    // The remaining files prove that the calls had their effect and did not merely return success.
    EXPECT_EQ(root_.read(L"other\\copy.txt"), "a");
    EXPECT_EQ(root_.read(L"copy\\c.sav"), "c");
    EXPECT_EQ(GetFileAttributesW(at(L"other\\moved.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(at(L"copy\\a.sav").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(at(L"other\\made").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
