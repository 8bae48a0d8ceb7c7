// Stored ZIP writer and attachment splitter: what lands where, the size arithmetic, and every
// failure. The large cases and the check by real ZIP readers are in zip_consumer_fixtures.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "thrown_text.h"
#include "scratch_folder.h"
#include "zip_listing.h"
#include "zip_writer.h"

using namespace qor::bugreport;
namespace fs = std::filesystem;

namespace {

// The files, contents and names arrays share one index, so a new case needs an element in each and
// a higher count in the loops.
TEST(ZipPacker, SmallFolderBecomesOneArchiveWithRelativeUtf8Names) {
    ScratchFolder report;
    const fs::path files[] = {
        report / "report.txt",
        report / "Telemetry" / "sessions" / "session_20240101_120000_pid42.jsonl",
        report / "Telemetry" / "latest_events.jsonl",
        report / fs::path(u8"Telemetry/a\u00e7\u00e3o.txt"),
    };
    const std::string contents[] = {"QOR x64 | GitHub Bug Report | schema 2\n",
                                    std::string(70000, 's'), "", "x\n"};
    for (size_t i = 0; i < 4; ++i) write_bytes(files[i], contents[i]);

    const auto archives =
        pack_github_attachments(report.path(), {files[0], files[1], files[2], files[3]});
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0], report / "github-attachment-1.zip");
    const std::string zip = read_bytes(archives[0]);
    const ZipListing l = list_zip(zip);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 4u);
    const char* names[] = {"report.txt", "Telemetry/sessions/session_20240101_120000_pid42.jsonl",
                           "Telemetry/latest_events.jsonl", "Telemetry/a\xC3\xA7\xC3\xA3o.txt"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(l.entries[i].name, names[i]);
        EXPECT_EQ(zip_entry_data(zip, l.entries[i]), contents[i]);
    }
    EXPECT_EQ(l.entries[2].size, 0u);
    // The CRC-32 of no data is 0.
    EXPECT_EQ(l.entries[2].crc, 0u);
    // Every entry: a local header of 30 bytes and its name, the stored data, a 16-byte data
    // descriptor (signature, CRC and both sizes) and a central entry of 46 bytes and its name;
    // then the 22-byte end record.
    uint64_t size = 22;
    // For report.txt, with a name of 10 bytes and 39 bytes of text, this adds 30 + 10 + 39 + 16 +
    // 46 + 10 = 151. strlen counts UTF-8 bytes, so the two accented letters in the last name count
    // twice each.
    for (size_t i = 0; i < 4; ++i)
        size += 30 + std::strlen(names[i]) + contents[i].size() + 16 + 46 + std::strlen(names[i]);
    EXPECT_EQ(zip.size(), size);
}

// No files means no archive at all, not one that holds only an end record.
TEST(ZipPacker, NoFilesNoArchive) {
    ScratchFolder report;
    EXPECT_TRUE(pack_github_attachments(report.path(), {}).empty());
    EXPECT_TRUE(fs::is_empty(report.path()));
}

TEST(ZipPacker, Failures) {
    ScratchFolder report;
    write_bytes(report / "a.txt", "a");
    // The failure comes from asking for the file's size, and the test looks for that call's name
    // in the message instead of comparing the whole text.
    const std::string missing =
        thrown_text([&] { pack_github_attachments(report.path(), {report / "gone.txt"}); });
    EXPECT_NE(missing.find("file_size"), std::string::npos) << missing;

    fs::create_directories(report / "github-attachment-1.zip");  // the archive cannot be created
    EXPECT_EQ(thrown_text([&] { pack_github_attachments(report.path(), {report / "a.txt"}); }),
              "Could not create the GitHub attachment");

    ScratchFolder other;
    // The folder standing in the archive's place is still there, yet the message is about the
    // outside file. So the path is checked before any archive is created.
    write_bytes(other / "b.txt", "b");
    EXPECT_EQ(thrown_text([&] { pack_github_attachments(report.path(), {other / "b.txt"}); }),
              "Attachment outside the report folder");
}

// Offset 3 and length 4 of "0123456789" select "3456". Offset 8 and length 3 would need 11 bytes
// where the source has 10, which must fail instead of storing a short entry.
TEST(ZipWriter, EntryFromAnOffsetAndSourcesThatCannotSupplyIt) {
    ScratchFolder dir;
    write_bytes(dir / "src.bin", "0123456789");
    ZipWriterPtr w(zip_writer_create(dir / "a.zip"));
    ASSERT_TRUE(w);
    zip_add_stored_entry(*w, dir / "src.bin", "mid", 3, 4);
    EXPECT_EQ(thrown_text([&] { zip_add_stored_entry(*w, dir / "src.bin", "past-end", 8, 3); }),
              "Could not read report file for ZIP");
    EXPECT_EQ(thrown_text([&] { zip_add_stored_entry(*w, dir / "gone.bin", "gone", 0, 1); }),
              "Could not read report file for ZIP");

    // A new writer without failed entries is used to check the bytes. zip_finish has to come
    // before the read, because list_zip starts from the end record.
    ZipWriterPtr good(zip_writer_create(dir / "b.zip"));
    zip_add_stored_entry(*good, dir / "src.bin", "mid", 3, 4);
    zip_finish(*good);
    const std::string zip = read_bytes(dir / "b.zip");
    const ZipListing l = list_zip(zip);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(zip_entry_data(zip, l.entries[0]), "3456");
}

// Beyond 65535 entries, 65535 name bytes or 4 GiB the format has no field for the value.
TEST(ZipWriter, RefusesWhatTheFormatCannotHold) {
    ScratchFolder dir;
    write_bytes(dir / "src.bin", "x");
    ZipWriterPtr w(zip_writer_create(dir / "a.zip"));
    // 65536 is one more than a 16-bit length field can hold.
    EXPECT_THROW(zip_add_stored_entry(*w, dir / "src.bin", std::string(65536, 'n'), 0, 1),
                 std::length_error);
    // Sets the entry count directly instead of writing that many entries, so the next one is the
    // first too many.
    w->entries.resize(kMaxZipEntries);
    EXPECT_THROW(zip_add_stored_entry(*w, dir / "src.bin", "one-more", 0, 1), std::length_error);
    // Emptied again so that the position alone can cause the last failure.
    w->entries.clear();
    // Leaves 40 bytes below the 32-bit limit. The entry takes 50: a header of 30, a name of 3, one
    // data byte and a descriptor of 16.
    w->position = 0xFFFFFFFFu - 40;
    EXPECT_THROW(zip_add_stored_entry(*w, dir / "src.bin", "far", 0, 1), std::length_error);
}

TEST(ZipPacker, StartsAnotherArchiveAfter65535Entries) {
    // Planning needs only names and sizes, so no files exist. An empty entry with a one-byte name
    // takes 94 bytes in an archive, and 65535 of them about 6.2 million, far below the size limit.
    // The entry count alone forces the second archive.
    const std::vector<AttachmentFile> files(kMaxZipEntries + 1, AttachmentFile{"e", 0});
    const std::vector<AttachmentChunk> plan = plan_github_attachments(files);
    // An empty file still gets a chunk of its own, so the plan is as long as the list.
    ASSERT_EQ(plan.size(), kMaxZipEntries + 1);
    EXPECT_EQ(plan[kMaxZipEntries - 1].archive, 0u);
    EXPECT_EQ(plan[kMaxZipEntries].archive, 1u);
}

}  // namespace
