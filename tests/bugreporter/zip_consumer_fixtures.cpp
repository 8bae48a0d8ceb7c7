// Packs report folders of every size class into attachments under zip-consumer/<scenario>/ and
// checks where each entry landed. Each scenario leaves a manifest.json (the packed files and the
// archives, in order) for check_zip_consumers.py, which runs unzip and Python's zipfile on them.

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "zip_listing.h"
#include "zip_writer.h"

using namespace qor::bugreport;
namespace fs = std::filesystem;

namespace {

// `files` holds full paths in packing order. `archives` stays empty until pack_and_describe fills
// it, and contents reads it after that.
struct Scenario {
    fs::path folder;
    std::vector<fs::path> files;
    std::vector<fs::path> archives;
};

Scenario scenario(const char* name) {
    Scenario s;
    s.folder = fs::absolute(fs::path("zip-consumer") / name);
    // Clears what an earlier run left, so old archives cannot mix with new ones. Nothing is
    // deleted after the test, because the consumer check reads the folder later. Each test needs a
    // name of its own.
    fs::remove_all(s.folder);
    fs::create_directories(s.folder);
    return s;
}

// Text-like diagnostics that differ everywhere, so a misplaced byte changes a CRC.
void write_diagnostics(const fs::path& path, uint64_t size, uint32_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    uint64_t written = 0, line = 0;
    while (written < size) {
        block.clear();
        // Fills whole lines until the block passes 1 MiB. The seed must not be 0, which this
        // generator would keep at 0 for good.
        while (block.size() < (1u << 20)) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            block +=
                "{\"n\":" + std::to_string(line++) + ",\"v\":\"" + std::to_string(seed) + "\"}\n";
        }
        // Cuts the last block to the exact size, usually in the middle of a line. For 300000 bytes
        // one block of just over 1 MiB is made and its first 300000 bytes are written.
        const uint64_t take = std::min<uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

std::string relative_utf8(const fs::path& base, const fs::path& p) {
    // The generic form uses forward slashes, as ZIP entry names do, and the UTF-8 bytes are copied
    // unchanged, so the manifest does not depend on the code page.
    const std::u8string s = p.lexically_relative(base).generic_u8string();
    return std::string(s.begin(), s.end());
}

// Has to run before contents, since it sets s.archives. The manifest goes into the same folder but
// is not in s.files, so it is not packed. Names are written without JSON escaping, so a scenario
// must not use quotes or control characters in them.
void pack_and_describe(Scenario& s) {
    s.archives = pack_github_attachments(s.folder, s.files);
    std::ofstream m(s.folder / "manifest.json", std::ios::binary);
    m << "{\"files\":[";
    for (size_t i = 0; i < s.files.size(); ++i)
        m << (i ? "," : "") << '"' << relative_utf8(s.folder, s.files[i]) << '"';
    m << "],\"archives\":[";
    for (size_t i = 0; i < s.archives.size(); ++i) {
        m << (i ? "," : "") << '"' << relative_utf8(s.folder, s.archives[i]) << '"';
    }
    m << "]}\n";
}

// Entry names and sizes of each archive, in order.
std::vector<std::vector<std::pair<std::string, uint32_t>>> contents(const Scenario& s) {
    std::vector<std::vector<std::pair<std::string, uint32_t>>> all;
    for (const fs::path& a : s.archives) {
        const std::string bytes = read_bytes(a);
        const ZipListing l = list_zip(bytes);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(l.ok) << a.string();
        EXPECT_LE(bytes.size(), kAttachmentLimit) << a.string();
        auto& names = all.emplace_back();
        for (const auto& e : l.entries) names.emplace_back(e.name, e.size);
    }
    return all;
}

using Archives = std::vector<std::vector<std::pair<std::string, uint32_t>>>;

// Covers an empty file, a name outside ASCII and nested folders in one archive. The empty file
// still gets an entry, so four listed files and the frame dump make five.
TEST(ZipConsumerFixtures, SmallReportFolder) {
    Scenario s = scenario("small");
    const std::pair<const char8_t*, const char*> files[] = {
        {u8"report.txt", "QOR x64 | GitHub Bug Report | schema 2\n"},
        {u8"Telemetry/sessions/session_20240101_120000_pid42.jsonl",
         "{\"category\":\"lifecycle\"}\n"},
        {u8"Telemetry/latest_events.jsonl", ""},
        {u8"Telemetry/relat\u00f3rio-\u30ed\u30b0.txt", "utf-8 name\n"},
    };
    for (const auto& [name, text] : files) {
        s.files.push_back(s.folder / fs::path(name));
        write_bytes(s.files.back(), text);
    }
    write_diagnostics(s.folder / "Telemetry" / "dx12_frame_dump.txt", 300000, 7);
    s.files.push_back(s.folder / "Telemetry" / "dx12_frame_dump.txt");
    pack_and_describe(s);
    const Archives got = contents(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 5u);
}

// The algorithm keeps the 1-byte second part in the same archive: the first archive's running
// total after part 1 is far below 24,500,000, so part 2 fits.
TEST(ZipConsumerFixtures, FileOf23500001BytesSplitsIntoTwoPartsInOneArchive) {
    Scenario s = scenario("split_23500001");
    write_bytes(s.folder / "report.txt", "QOR x64 | GitHub Bug Report | schema 2\n");
    write_diagnostics(s.folder / "Telemetry" / "sessions" / "session_20240101_120000_pid42.jsonl",
                      23500001, 11);
    s.files = {s.folder / "report.txt",
               s.folder / "Telemetry" / "sessions" / "session_20240101_120000_pid42.jsonl"};
    pack_and_describe(s);
    const std::string big = "Telemetry/sessions/session_20240101_120000_pid42.jsonl";
    // 23500001 bytes are one full part of 23500000 and a remainder of 1. The 39 is the length of
    // the report.txt line with its LF.
    const Archives expected = {
        {{"report.txt", 39}, {big + ".part-1", 23500000}, {big + ".part-2", 1}}};
    EXPECT_EQ(contents(s), expected);
}

// The limit itself still counts as whole: one byte fewer than the case above, and neither a split
// nor a .part-1 suffix.
TEST(ZipConsumerFixtures, FileOfExactly23500000BytesKeepsItsName) {
    Scenario s = scenario("exact_23500000");
    write_diagnostics(s.folder / "latest_events.jsonl", 23500000, 13);
    s.files = {s.folder / "latest_events.jsonl"};
    pack_and_describe(s);
    EXPECT_EQ(contents(s), (Archives{{{"latest_events.jsonl", 23500000}}}));
}

// Together the files need 30000000 bytes, more than one archive takes. Each is below the part
// size, so the second moves on whole instead of being split to fill the 9.5 million bytes left in
// the first archive.
TEST(ZipConsumerFixtures, TwoFilesOf15000000BytesTakeTwoArchives) {
    Scenario s = scenario("two_15000000");
    write_diagnostics(s.folder / "a.jsonl", 15000000, 17);
    write_diagnostics(s.folder / "b.jsonl", 15000000, 19);
    s.files = {s.folder / "a.jsonl", s.folder / "b.jsonl"};
    pack_and_describe(s);
    EXPECT_EQ(contents(s), (Archives{{{"a.jsonl", 15000000}}, {{"b.jsonl", 15000000}}}));
}

// 100 MB: parts of one file spread over archives, and every archive starts when the next entry
// would not fit (worked out by hand from the entry costs).
TEST(ZipConsumerFixtures, HundredMegabytesOfDiagnostics) {
    Scenario s = scenario("diagnostics_100mb");
    write_bytes(s.folder / "report.txt", "QOR x64 | GitHub Bug Report | schema 2\n");
    const std::pair<const char*, uint64_t> files[] = {
        {"Telemetry/sessions/session_20240101_120000_pid1.jsonl", 40000000},
        {"Telemetry/sessions/session_20240102_120000_pid2.jsonl", 30000000},
        {"Telemetry/latest_events.jsonl", 20000000},
        {"Telemetry/dx12_frame_dump.txt", 10000000 - 39},
    };
    s.files.push_back(s.folder / "report.txt");
    uint32_t seed = 23;
    for (const auto& [name, size] : files) {
        s.files.push_back(s.folder / name);
        write_diagnostics(s.files.back(), size, seed++);
    }
    pack_and_describe(s);
    const std::string s1 = files[0].first, s2 = files[1].first;
    // Entries stay in order and a closed archive is not opened again. The fourth holds 6500000
    // bytes, and 20000000 more would make 26500000, so latest_events.jsonl starts the fifth. The
    // frame dump would have fitted into the fourth, but it comes after the fifth was begun and
    // gets a sixth.
    const Archives expected = {
        {{"report.txt", 39}, {s1 + ".part-1", 23500000}},
        {{s1 + ".part-2", 16500000}},
        {{s2 + ".part-1", 23500000}},
        {{s2 + ".part-2", 6500000}},
        {{"Telemetry/latest_events.jsonl", 20000000}},
        {{"Telemetry/dx12_frame_dump.txt", 10000000 - 39}},
    };
    EXPECT_EQ(contents(s), expected);
}

}  // namespace
