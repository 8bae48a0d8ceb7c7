// The disk texture cache on real files: what it writes, what it refuses and deletes when
// reading, the preload into the memory cache, the trim by age, and the writer queue with its
// thread started (or not) through the starter seam.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "d3d9/textures/cache_threads.h"
#include "d3d9/textures/disk_cache.h"
#include "d3d9/textures/qortex_format.h"
#include "temp_dir.h"

namespace {

namespace fi = qor_srw_fast_image;
using Record = std::shared_ptr<fi::CachedTextureData>;
constexpr uint64_t kMiB = 1ull << 20;

// Different n give different keys. For n = 1 the last two members are 0x1111 and 0x2229, so the
// file name starts with 0000000000001111_0000000000002229.
QorSRWTextureCacheKey key_of(uint64_t n) {
    return QorSRWTextureCacheKey{5000, 0, 0x1111 * n, 0x2222 * n + 7};
}

// Makes a square record with its whole mip chain, or null on failure. Side 16 gives 4 * (256 + 64
// + 16 + 4 + 1) = 1364 bytes. Two records of one size with different seeds differ in every byte,
// so a mix-up shows in any comparison.
Record record_of(uint32_t side, uint8_t seed) {
    Record r;
    if (!fi::qor_srw_fast_image_make_cached_texture(side, side, fi::kFormatA8R8G8B8, fi::kImagePng,
                                                    r))
        return nullptr;
    for (size_t i = 0; i < r->pixels.size(); ++i)
        r->pixels[i] = static_cast<uint8_t>(i * 13 + seed);
    return r;
}

// Widening char by char is enough because the name holds only hex digits, underscores and an ASCII
// extension.
std::wstring name_of(const QorSRWTextureCacheKey& key) {
    const std::string n = qor_srw_texcache_file_name(key);
    return std::wstring(n.begin(), n.end());
}

// The bytes of a valid file: the 64-byte header, then the pixels of all levels. r must not be
// null.
std::string file_bytes(const QorSRWTextureCacheKey& key, const Record& r) {
    uint8_t header[64];
    qor_srw_texcache_encode_header(key, *r, header);
    std::string bytes(reinterpret_cast<char*>(header), 64);
    bytes.append(reinterpret_cast<const char*>(r->pixels.data()), r->pixels.size());
    return bytes;
}

// Any failure to read the attributes counts as absent, and a folder of that name counts as
// present.
bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file of `size` bytes (sparse beyond `start`) with its last-write time `age` hours back.
bool make_file(const std::wstring& path, const std::string& start, uint64_t size, int age_hours) {
    // CREATE_ALWAYS replaces an existing file, so a test can reuse one name for case after case.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // WriteFile's success alone is not enough; the count shows whether all bytes went out. With an
    // empty start there is nothing to write.
    bool ok = start.empty() ||
              (WriteFile(f, start.data(), static_cast<DWORD>(start.size()), &put, nullptr) &&
               put == start.size());
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Sets the length without passing the bytes through WriteFile, which keeps the files of 10 to
    // 200 MiB cheap.
    ok = ok && SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    // File times count units of 100 ns: 3600 seconds times 10,000,000 units is 36,000,000,000 an
    // hour.
    t.QuadPart -= static_cast<uint64_t>(age_hours) * 36000000000ull;
    const FILETIME when{t.LowPart, t.HighPart};
    // The null arguments leave the creation and access times alone. After an earlier failure this
    // is skipped, but the handle is still closed.
    ok = ok && SetFileTime(f, nullptr, nullptr, &when);
    CloseHandle(f);
    return ok;
}

// Shared by the three starters below and emptied by StarterSeam, so its size counts the start
// attempts within one test.
std::vector<QorSRWTexCacheThreadEntry> g_started;
// Reports success without running anything, so queued records stay put and can be counted.
bool capture_start(QorSRWTexCacheThreadEntry entry, void*) {
    g_started.push_back(entry);
    return true;
}
// Records the attempt, then reports failure, so a test can tell one refused attempt from repeated
// ones.
bool refuse_start(QorSRWTexCacheThreadEntry entry, void*) {
    g_started.push_back(entry);
    return false;
}
// Runs the entry to its end before returning, so its effects can be checked straight after the
// call that started it.
bool run_inline(QorSRWTexCacheThreadEntry entry, void* argument) {
    g_started.push_back(entry);
    entry(argument);
    return true;
}

// Installs a starter for the enclosing scope. The null set at the end brings back the real one,
// which the writer thread test needs since it installs no seam.
class StarterSeam {
public:
    explicit StarterSeam(QorSRWTexCacheThreadStarter s) {
        g_started.clear(), qor_srw_texcache_set_thread_starter(s);
    }
    ~StarterSeam() { qor_srw_texcache_set_thread_starter(nullptr); }
};

// Caches outlive the test: a detached writer may still wait inside one.
QorSRWDiskTextureCache& cache_in(const std::wstring& folder, uint64_t limit = 1024 * kMiB) {
    return *new QorSRWDiskTextureCache(true, folder, limit);
}

TEST(DiskTextureCache, WritesAFlushedFileUnderTheKeysNameAndReadsItBack) {
    TempDir dir(L"texdisk");
    // None of these folders exists yet and the separators are mixed, so the write has to create
    // the whole path.
    const std::wstring folder = dir.path() + L"a\\b/c";
    QorSRWDiskTextureCache& cache = cache_in(folder);
    // The name puts the two 64-bit values first, then the first two members as eight hex digits
    // each: 1234 is 000004d2 and 21 is 00000015.
    const QorSRWTextureCacheKey key{1234, 21, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    const Record record = record_of(16, 3);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(cache.write_file(key, record));
    EXPECT_EQ(cache.writes(), 1u);
    const std::wstring path =
        dir.path() + L"a\\b\\c\\0123456789abcdef_fedcba9876543210_000004d2_00000015.qortex";
    const std::string bytes = read_file_bytes(path);
    ASSERT_EQ(bytes.size(), 64 + record->pixels.size());
    // The magic, then little-endian 32-bit numbers: version 1 and the two sides of 16.
    const uint8_t head[16] = {'Q', 'O', 'R', 'T', 1, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), head, 16), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 64, record->pixels.data(), record->pixels.size()), 0);
    EXPECT_EQ(dir.list(L"a\\b\\c").size(), 1u) << "no temporary file is left";
    // An existing file is not written again.
    EXPECT_FALSE(cache.write_file(key, record_of(16, 9)));
    // The refused record had another seed, so an overwrite would show in the bytes.
    EXPECT_EQ(read_file_bytes(path), bytes);

    Record back;
    ASSERT_TRUE(cache.load(key, back));
    EXPECT_EQ(back->width, 16u);
    // The levels have sides 16, 8, 4, 2 and 1.
    EXPECT_EQ(back->level_count, 5u);
    EXPECT_EQ(back->format, fi::kFormatA8R8G8B8);
    EXPECT_EQ(back->image_file_format, fi::kImagePng);
    EXPECT_EQ(back->pixels, record->pixels);
    EXPECT_EQ(back->level_offset[4], record->level_offset[4]);
    EXPECT_TRUE(exists(path));
    // The file is there and valid, so only the cache being switched off can make this load fail.
    QorSRWDiskTextureCache off(false, folder, 1024 * kMiB);
    EXPECT_FALSE(off.load(key, back));
}

TEST(DiskTextureCache, BadFilesAreDeletedWhenReadAndOthersLeftAlone) {
    TempDir dir(L"texbad");
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"cache");
    dir.make_dir(L"cache");
    const std::wstring folder = dir.path() + L"cache\\";
    const QorSRWTextureCacheKey key = key_of(1);
    const Record record = record_of(16, 1);
    const std::string good = file_bytes(key, record);
    // Copies the good file with one byte changed. The offsets used are 0 for the magic, 4 version,
    // 8 width, 16 level count, 20 format and 56 data size.
    auto with = [&](size_t at, uint8_t value) {
        std::string b = good;
        b[at] = static_cast<char>(value);
        return b;
    };
    // The size 1364 is 0x554, so adding 4 to its low byte 0x54 carries nothing. Four more bytes
    // are appended so that the header and the file length agree, and only the comparison with the
    // mip chain can refuse the file.
    std::string bigger_size = with(56, static_cast<uint8_t>(good[56] + 4));
    bigger_size += std::string(4, '\0');
    // The oversized case keeps a good header and good pixels but is one byte longer than the
    // header plus 96 MiB. The file of another key is intact, and fails only because its header
    // does not match the key asked for.
    const struct {
        const char* what;
        std::string bytes;
        uint64_t size;  // 0: as long as the bytes
    } cases[] = {
        {"bad magic", with(0, 'X'), 0},
        {"version 2", with(4, 2), 0},
        {"short header", good.substr(0, 40), 0},
        {"empty", std::string(), 0},
        {"pixels cut short", good.substr(0, good.size() - 1), 0},
        {"one byte too many", good + "x", 0},
        {"data size not the chain's", bigger_size, 0},
        {"oversized", good, 64 + 0x6000000 + 1},
        {"another key's file", file_bytes(key_of(2), record), 0},
        {"width 24", with(8, 24), 0},
        {"level count 4", with(16, 4), 0},
        {"format 23", with(20, 23), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            make_file(folder + name_of(key), c.bytes, c.size != 0 ? c.size : c.bytes.size(), 0));
        Record out;
        EXPECT_FALSE(cache.load(key, out));
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(exists(folder + name_of(key)));
    }
    // A file that cannot be opened stays; files of other kinds are never touched.
    ASSERT_TRUE(make_file(folder + name_of(key), good.substr(0, 10), 10, 0));
    // Share mode 0 keeps others from opening the file while this handle lives. Ten bytes would
    // otherwise be deleted as a short header, so the file's survival shows that a failed open does
    // not delete.
    HANDLE held = CreateFileW((folder + name_of(key)).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Record out;
    EXPECT_FALSE(cache.load(key, out));
    // Must come before the next make_file, which could not replace the file while it is held.
    CloseHandle(held);
    EXPECT_TRUE(exists(folder + name_of(key)));
    ASSERT_TRUE(make_file(folder + name_of(key), good, good.size(), 0));
    EXPECT_TRUE(cache.load(key, out));
}

TEST(DiskTextureCache, PreloadTakesTheNewestValidFilesAndDeletesMisnamedOnes) {
    TempDir dir(L"texpre");
    dir.make_dir(L"c");
    const std::wstring folder = dir.path() + L"c\\";
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"c");
    // Two large records come to 699048 bytes, over the 629145 at which the preload stops. One
    // large and one small come to 350888 and fit.
    const Record small = record_of(16, 5), large = record_of(256, 6);
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(large->pixels.size(), 349524u);
    // Budget 1 MiB: the preload stops at 629145 bytes, so of two large files only the newer fits.
    const struct {
        uint64_t n;
        const Record* record;
        int age;
        std::wstring name;  // empty: the key's own
        bool valid;
    } files[] = {
        {1, &large, 1, L"", true},                 // newest large: taken
        {2, &large, 2, L"", true},                 // older large: beyond the target, kept on disk
        {3, &small, 3, L"", true},                 // small: fits after the first
        {4, &small, 4, name_of(key_of(9)), true},  // header of key 4 under key 9's name
        {5, &small, 0, L"", false},                // bad magic
    };
    for (const auto& f : files) {
        std::string bytes = file_bytes(key_of(f.n), *f.record);
        if (!f.valid) bytes[0] = 'X';
        ASSERT_TRUE(make_file(folder + (f.name.empty() ? name_of(key_of(f.n)) : f.name), bytes,
                              bytes.size(), f.age));
    }
    ASSERT_TRUE(make_file(folder + name_of(key_of(6)), "QORT", 4, 0));  // too short to judge: kept
    // The content starts with the magic, so only the name keeps this file out of the preload and
    // its deletions.
    ASSERT_TRUE(make_file(folder + L"notes.txt", "QORTjunk", 8, 0));
    // 629145 is 60 percent of this 1048576-byte budget, rounded down.
    QorSRWMemoryTextureCache memory(1 * kMiB);
    cache.preload_into(memory);
    EXPECT_TRUE(memory.contains(key_of(1)));
    EXPECT_FALSE(memory.contains(key_of(2)));
    EXPECT_TRUE(memory.contains(key_of(3)));
    EXPECT_FALSE(memory.contains(key_of(4)));
    EXPECT_FALSE(memory.contains(key_of(9)));
    // The total counts pixel bytes only, without the 64-byte headers.
    EXPECT_EQ(memory.total(), large->pixels.size() + small->pixels.size());
    // A valid file that did not fit stays for a later load; the misnamed and the damaged one are
    // removed.
    EXPECT_TRUE(exists(folder + name_of(key_of(2))));
    EXPECT_FALSE(exists(folder + name_of(key_of(9))));
    EXPECT_FALSE(exists(folder + name_of(key_of(5))));
    EXPECT_TRUE(exists(folder + name_of(key_of(6))));
    EXPECT_TRUE(exists(folder + L"notes.txt"));
    const Record found = memory.find(key_of(1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pixels, large->pixels);
}

TEST(DiskTextureCache, TheSixteenthWriteTrimsTheOldestFilesToTheLimit) {
    TempDir dir(L"textrim");
    dir.make_dir(L"c");
    const std::wstring folder = dir.path() + L"c\\";
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"c", 64 * kMiB);
    // Ten files of 10 MiB, file i dated 10 + i hours back, and a large file of another kind.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            make_file(folder + L"old" + std::to_wstring(i) + L".qortex", "", 10 * kMiB, 10 + i));
    }
    // Counted by mistake, these 200 MiB would keep the total above the limit and cost all the old
    // files.
    ASSERT_TRUE(make_file(folder + L"other.bin", "", 200 * kMiB, 100));
    // The name contains .qortex but does not end in it. Dated older than the ten files, it would
    // be among the first to go if the match were loose.
    ASSERT_TRUE(make_file(folder + L"old.qortex.tmp.1.2", "", 10 * kMiB, 100));
    const Record r = record_of(16, 0);
    // Each key is new, as an existing file would make write_file return false.
    for (uint64_t n = 1; n <= 15; ++n) ASSERT_TRUE(cache.write_file(key_of(n), r));
    EXPECT_EQ(dir.list(L"c", L"old*.qortex").size(), 10u) << "no trim before the 16th write";
    ASSERT_TRUE(cache.write_file(key_of(16), r));
    // 100 MiB plus the new files: the four oldest go, which leaves 60 MiB and change.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // A higher i is older. Without files 9, 8 and 7 there are still 70 MiB, above the limit of
        // 64, so file 6 goes as well. The 16 new files add only 16 * 1428 = 22848 bytes.
        EXPECT_EQ(exists(folder + L"old" + std::to_wstring(i) + L".qortex"), i < 6);
    }
    for (uint64_t n = 1; n <= 16; ++n) EXPECT_TRUE(exists(folder + name_of(key_of(n))));
    EXPECT_TRUE(exists(folder + L"other.bin"));
    EXPECT_TRUE(exists(folder + L"old.qortex.tmp.1.2"));
}

TEST(DiskTextureCache, TheQueueTakesLargeRecordsOnceAndAtMostSixteen) {
    TempDir dir(L"texq");
    StarterSeam seam(capture_start);
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"c");
    const Record at_200k = record_of(16, 0);
    // Exactly 200 KiB is still too small to be queued, while the 349524 bytes of the large record
    // are enough.
    at_200k->pixels.resize(200 * 1024);
    const Record large = record_of(256, 0);
    cache.enqueue_write(key_of(1), at_200k);
    cache.enqueue_write(key_of(1), nullptr);
    EXPECT_EQ(cache.queued(), 0u);
    EXPECT_TRUE(g_started.empty());
    cache.enqueue_write(key_of(1), large);
    // The key is already waiting, so the second request is dropped.
    cache.enqueue_write(key_of(1), large);
    EXPECT_EQ(cache.queued(), 1u);
    // With key 1 waiting there is room for 15 of these 19; the other four are dropped, not waited
    // for.
    for (uint64_t n = 2; n <= 20; ++n) cache.enqueue_write(key_of(n), large);
    EXPECT_EQ(cache.queued(), 16u);
    // One writer serves the whole queue, so later requests start no further thread.
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0], &qor_srw_texcache_writer_thread_main);

    QorSRWDiskTextureCache off(false, dir.path() + L"c", 1024 * kMiB);
    off.enqueue_write(key_of(1), large);
    EXPECT_EQ(off.queued(), 0u);
}

TEST(DiskTextureCache, AThreadThatCannotStartOnlyMeansNoWritingOrPreload) {
    TempDir dir(L"texnothread");
    StarterSeam seam(refuse_start);
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"c");
    const Record large = record_of(256, 0);
    // The refused start empties the queue again, and the second request neither queues nor
    // retries.
    cache.enqueue_write(key_of(1), large);
    cache.enqueue_write(key_of(2), large);
    EXPECT_EQ(cache.queued(), 0u) << "nothing is held for a writer that never runs";
    QorSRWMemoryTextureCache memory(128 * kMiB);
    cache.start_preload_once(memory);
    cache.start_preload_once(memory);
    ASSERT_EQ(g_started.size(), 2u) << "one attempt each";
    EXPECT_EQ(g_started[0], &qor_srw_texcache_writer_thread_main);
    EXPECT_EQ(g_started[1], &qor_srw_texcache_preload_thread_main);
    // The loader's own path still works: files are written and read directly.
    EXPECT_TRUE(cache.write_file(key_of(3), large));
    Record back;
    EXPECT_TRUE(cache.load(key_of(3), back));
}

TEST(DiskTextureCache, ThePreloadRunsOnceIntoTheGivenMemoryCache) {
    TempDir dir(L"texonce");
    dir.make_dir(L"c");
    QorSRWDiskTextureCache& cache = cache_in(dir.path() + L"c");
    ASSERT_TRUE(cache.write_file(key_of(1), record_of(16, 1)));
    StarterSeam seam(run_inline);
    QorSRWMemoryTextureCache memory(128 * kMiB);
    cache.start_preload_once(memory);
    // run_inline ran the entry on this thread, so without the reset the tests that follow would
    // run at the lowered priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);  // the entry lowered it
    EXPECT_TRUE(memory.contains(key_of(1)));
    // A file that appears after the first preload: were the second call to scan the folder again,
    // key 2 would turn up in memory.
    ASSERT_TRUE(cache.write_file(key_of(2), record_of(16, 2)));
    cache.start_preload_once(memory);
    EXPECT_FALSE(memory.contains(key_of(2)));
    EXPECT_EQ(g_started.size(), 1u);
}

TEST(DiskTextureCache, TheWriterThreadWritesQueuedRecords) {
    TempDir dir(L"texwriter");
    dir.make_dir(L"c");
    const std::wstring folder = dir.path() + L"c";
    QorSRWDiskTextureCache& cache = cache_in(folder);
    // Registered before anything is queued, so that a file written at once still signals the
    // handle.
    HANDLE change =
        FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    const Record large = record_of(256, 4);
    cache.enqueue_write(key_of(1), large);
    cache.enqueue_write(key_of(2), large);
    const ULONGLONG until = GetTickCount64() + 20000;
    while (cache.writes() < 2 && GetTickCount64() < until) {
        // The result is ignored on purpose: the loop goes by writes(), and a missed signal costs
        // at most a second. A temporary file may signal too, which only means one more turn.
        WaitForSingleObject(change, 1000);
        FindNextChangeNotification(change);
    }
    FindCloseChangeNotification(change);
    // Fatal, so a timeout is reported here and not as failed loads below.
    ASSERT_EQ(cache.writes(), 2u);
    for (uint64_t n : {1, 2}) {
        Record back;
        ASSERT_TRUE(cache.load(key_of(n), back));
        EXPECT_EQ(back->pixels, large->pixels);
    }
}

}  // namespace
