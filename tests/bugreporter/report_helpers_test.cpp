// The bug reporter's file helpers: session file listing, redacted copy, SHA-256 through CNG.

#include <gtest/gtest.h>

#include <stdexcept>

#include "report_helpers.h"
#include "scratch_folder.h"

using namespace qor::bugreport;
namespace fs = std::filesystem;

namespace {

// The whole name has to fit: session_, eight digits, an underscore, six digits, _pid, at least one
// digit and .jsonl, all in this letter case. The refused names each break one part of that, such
// as nine digits in the date, five in the time or no digit after pid.
TEST(BugReporterHelpers, SessionLogNames) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"session_20240101_120000_pid42.jsonl", true},
        {L"session_20240101_120000_pid1234567890.jsonl", true},
        {L"session_2024_x.jsonl", false},
        {L"Session_20240101_120000_pid42.jsonl", false},
        {L"session_20240101_120000_pid.jsonl", false},
        {L"session_202401011_120000_pid42.jsonl", false},
        {L"session_20240101_12000_pid42.jsonl", false},
        {L"session_20240101_120000_pid42.jsonl.tmp", false},
        {L"session_20240101_120000_pid42.JSONL", false},
        {L"session_20240101_120000_PID42.jsonl", false},
        {L"session_2024010\u0661_120000_pid42.jsonl", false},  // a non-ASCII digit
        {L"latest_events.jsonl", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_session_log_name(name), expected) << fs::path(name).string();
    }
}

// The later session is written first, so the expected order cannot come from the order of
// creation.
TEST(BugReporterHelpers, ListsMatchingPlainFilesInOrder) {
    ScratchFolder dir;
    for (const char* name :
         {"session_20240102_000000_pid7.jsonl", "session_20240101_120000_pid42.jsonl",
          "session_2024_x.jsonl", "latest_events.jsonl"}) {
        write_bytes(dir / name, "{}\n");
    }
    // A folder whose name fits the pattern must still be left out, because only plain files count.
    fs::create_directories(dir / "session_20240103_000000_pid1.jsonl");
    const std::vector<fs::path> expected = {dir / "session_20240101_120000_pid42.jsonl",
                                            dir / "session_20240102_000000_pid7.jsonl"};
    EXPECT_EQ(list_session_logs(dir.path()), expected);
    // A missing folder, or a file where a folder is expected, gives an empty list and not an
    // exception.
    EXPECT_TRUE(list_session_logs(dir / "missing").empty());
    EXPECT_TRUE(list_session_logs(dir / "latest_events.jsonl").empty());
}

TEST(BugReporterHelpers, RedactedCopy) {
    ScratchFolder dir;
    // One complete line that ends in CRLF and holds a path with JSON-escaped backslashes, then a
    // line cut off before its end.
    const std::string unfinished = "{\"exe\":\"C:\\\\Users\\\\bob\\\\x.exe\"}\r\n{\"event\":\"half";
    write_bytes(dir / "latest_events.jsonl", unfinished);
    // The same bytes under two extensions show that the source's name decides about the unfinished
    // line: .jsonl drops it, since half a JSON object cannot be parsed, while .txt keeps it and
    // closes it with LF. In both the CRLF becomes LF and the whole path is replaced.
    write_bytes(dir / "dx12_frame_dump.txt", unfinished);
    write_bytes(dir / "empty.jsonl", "");
    ASSERT_TRUE(copy_redacted_text_file(dir / "latest_events.jsonl", dir / "a.copy"));
    EXPECT_EQ(read_bytes(dir / "a.copy"), "{\"exe\":\"[local path]\"}\n");
    ASSERT_TRUE(copy_redacted_text_file(dir / "dx12_frame_dump.txt", dir / "b.copy"));
    EXPECT_EQ(read_bytes(dir / "b.copy"), "{\"exe\":\"[local path]\"}\n{\"event\":\"half\n");

    // A source that is empty, missing or a folder returns false and leaves no destination file
    // behind.
    EXPECT_FALSE(copy_redacted_text_file(dir / "empty.jsonl", dir / "c.copy"));
    EXPECT_FALSE(copy_redacted_text_file(dir / "missing.txt", dir / "c.copy"));
    EXPECT_FALSE(copy_redacted_text_file(dir.path(), dir / "c.copy"));
    EXPECT_FALSE(fs::exists(dir / "c.copy"));
    // A destination that cannot be created throws instead, so a caller can tell "nothing to copy"
    // from "could not write".
    EXPECT_THROW(copy_redacted_text_file(dir / "dx12_frame_dump.txt", dir / "no" / "c.copy"),
                 std::runtime_error);
}

TEST(BugReporterHelpers, Sha256) {
    ScratchFolder dir;
    write_bytes(dir / "empty", "");
    write_bytes(dir / "abc", "abc");
    // Past the 1 MiB read block: values from an independent SHA-256 tool (sha256sum).
    write_bytes(dir / "a-million", std::string(1000000, 'a'));
    // One byte more than 1 MiB, so the digest is right only if the state carries over from a full
    // block to a last block of one byte. The million bytes above stay just under 1 MiB.
    write_bytes(dir / "block-and-one", std::string(1048577, 'a'));
    EXPECT_EQ(sha256_file_hex(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file_hex(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file_hex(dir / "a-million"),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256_file_hex(dir / "block-and-one"),
              "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");
    // What cannot be read gives an empty string, which differs from the digest of an empty file
    // checked first.
    EXPECT_EQ(sha256_file_hex(dir / "missing"), "");
    EXPECT_EQ(sha256_file_hex(dir.path()), "");
}

}  // namespace
