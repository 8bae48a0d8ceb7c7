/*
 * Stores texture records as files named after their keys and reads them back through a chain of
 * checks. A record goes from enqueue_write through a bounded queue, guarded by lock_, to one
 * writer thread, which writes a temporary file, renames it and at intervals trims the folder.
 * Loads run on the caller's thread and share only the folder with the writer, so the rename is
 * what keeps a reader from meeting a half-written file. A second thread can fill the memory cache
 * from the newest files. The free functions at the end route calls to one cache per process.
 */
#include "d3d9/textures/disk_cache.h"

#include "core/env_switches.h"
#include "core/sandbox_mode.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <new>
#include <utility>
#include <vector>

#include "d3d9/sandbox.h"
#include "d3d9/textures/cache_threads.h"
#include "d3d9/textures/disk_cache_settings.h"
#include "d3d9/textures/qortex_format.h"
#include "d3d9/textures/texture_caches.h"

namespace fi = qor_srw_fast_image;

namespace {

constexpr uint64_t kChunk = 0x4000000;  // 64 MiB

struct CacheFile {
    std::wstring name;
    uint64_t size;
    uint64_t written;  // last-write time
};

// The comparison ignores case. Requiring n > e rejects a bare ".qortex" and keeps name + n - e
// inside the string.
bool has_cache_extension(const wchar_t* name) {
    static const wchar_t kExtension[] = L".qortex";
    const size_t n = std::wcslen(name), e = std::wcslen(kExtension);
    return n > e && _wcsicmp(name + n - e, kExtension) == 0;
}

// Every `*.qortex` file of the folder (directories skipped).
std::vector<CacheFile> list_cache_files(const std::wstring& folder) {
    std::vector<CacheFile> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder + L"\\*.qortex").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    // A missing folder ends here too, so callers see it as an empty one.
    if (search == INVALID_HANDLE_VALUE) return files;
    // Running out of memory ends the listing early but still reaches FindClose; the caller then
    // works with the files gathered so far.
    try {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                !has_cache_extension(found.cFileName))
                continue;
            // Size and time arrive as two 32-bit halves. The joined time is only compared with
            // other files' times, so its unit does not matter.
            files.push_back({found.cFileName,
                             (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
                             (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                 found.ftLastWriteTime.dwLowDateTime});
        } while (FindNextFileW(search, &found));
    } catch (const std::bad_alloc&) {}
    FindClose(search);
    return files;
}

// Turns each byte into one wide character, which is right for ASCII only.
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Sharing delete access lets trim remove a file while a load has it open. Write access is not
// shared, so the open fails while anyone holds the file for writing.
HANDLE open_for_reading(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool file_size(HANDLE file, uint64_t& size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file, &length) || length.QuadPart < 0) return false;
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

// The handle must go first: write_file opens its temporary file without any sharing, and such a
// file cannot be deleted while it is open.
void close_and_delete(HANDLE file, const std::wstring& path) {
    CloseHandle(file);
    DeleteFileW(path.c_str());
}

}  // namespace

bool qor_srw_texcache_read_exact(HANDLE file, void* buffer, uint64_t bytes) noexcept {
    auto* at = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        // ReadFile takes a 32-bit count, so a 64-bit length is cut into chunks: 150 MiB is asked
        // for as 64, 64 and 22.
        const DWORD ask = static_cast<DWORD>(std::min(bytes, kChunk));
        DWORD got = 0;
        // A read may return less than asked and the loop carries on from there; zero bytes means
        // the end of the file came before the buffer was full.
        if (!ReadFile(file, at, ask, &got, nullptr) || got == 0) return false;
        at += got;
        bytes -= got;
    }
    return true;
}

bool qor_srw_texcache_write_exact(HANDLE file, const void* buffer, uint64_t bytes) noexcept {
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (bytes > 0) {
        const DWORD ask = static_cast<DWORD>(std::min(bytes, kChunk));
        DWORD put = 0;
        if (!WriteFile(file, at, ask, &put, nullptr) || put != ask) return false;
        at += put;
        bytes -= put;
    }
    return true;
}

// For "C:\a\b" this creates "C:\a" in the loop and "C:\a\b" after it. Folders that already exist
// simply make the call fail, which is why no result is looked at.
void qor_srw_texcache_create_directory_tree(const std::wstring& path) noexcept {
    try {
        std::wstring p = path;
        std::replace(p.begin(), p.end(), L'/', L'\\');
        size_t start = 0;
        // Skips the drive root or the leading "\\" of a network path, so no attempt is made to
        // create a folder from the prefix alone.
        if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') {
            start = 3;
        } else if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
            start = 2;
        }
        for (size_t i = start; i < p.size(); ++i) {
            if (p[i] == L'\\' && i > start) CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
        }
        CreateDirectoryW(p.c_str(), nullptr);
    } catch (const std::bad_alloc&) {}
}

bool qor_srw_texcache_read_file(const std::wstring& path, const QorSRWTextureCacheKey* expected,
                                QorSRWTextureCacheKey& key_out,
                                std::shared_ptr<fi::CachedTextureData>& out) noexcept {
    HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    uint64_t size = 0;
    uint8_t bytes[kQorTexCacheHeaderBytes];
    QorSRWTexCacheFileHeader header;
    std::shared_ptr<fi::CachedTextureData> record;
    // The order matters, since each test relies on those before it: the size bounds come before
    // any read, the header is decoded before it is judged, and the record is made only from a
    // header that passed. The comma expression exists to fit the decoding step into the chain.
    const bool ok = file_size(file, size) && size >= kQorTexCacheHeaderBytes &&
                    size <= kQorTexCacheHeaderBytes + kQorTexCacheMaxDataBytes &&
                    qor_srw_texcache_read_exact(file, bytes, sizeof bytes) &&
                    (qor_srw_texcache_decode_header(bytes, header),
                     qor_srw_texcache_header_valid(header, expected)) &&
                    qor_srw_texcache_record_for_header(header, size, record) &&
                    qor_srw_texcache_read_exact(file, record->pixels.data(), record->pixels.size());
    if (!ok) {
        close_and_delete(file, path);
        return false;
    }
    CloseHandle(file);
    // The outputs are set only here, so a failed call leaves the caller's key and record as they
    // were.
    key_out = header.key;
    out = std::move(record);
    return true;
}

// An empty folder turns the cache off. The test reads the parameter before it is moved from,
// because enabled_ is declared ahead of folder_ and members are initialised in declaration order.
QorSRWDiskTextureCache::QorSRWDiskTextureCache(bool enabled, std::wstring folder,
                                               uint64_t limit_bytes) noexcept
    : enabled_(enabled && !folder.empty()), folder_(std::move(folder)), limit_(limit_bytes) {}

bool QorSRWDiskTextureCache::load(const QorSRWTextureCacheKey& key, Record& out) noexcept {
    if (!enabled_) return false;
    try {
        const std::wstring path = folder_ + L"\\" + widen(qor_srw_texcache_file_name(key));
        QorSRWTextureCacheKey found;
        return qor_srw_texcache_read_file(path, &key, found, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The queue shares the record instead of copying its pixels, so they must not change until the
// writer is done. A full queue, a key already waiting or a failed allocation drops the job
// silently.
void QorSRWDiskTextureCache::enqueue_write(const QorSRWTextureCacheKey& key,
                                           const Record& record) noexcept {
    if (!enabled_ || record == nullptr) return;
    const uint64_t bytes = record->pixels.size();
    if (bytes < kQorSRWTexDiskMinRecord || bytes > kQorTexCacheMaxDataBytes) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (writer_failed_ || queue_.size() >= kQorSRWTexDiskQueueJobs) return;
        // Only waiting jobs are compared. A key the writer has already taken can be queued again,
        // and write_file then finds the finished file and skips it.
        for (const Job& job : queue_) {
            if (job.key == key) return;
        }
        try {
            queue_.push_back(Job{key, record});
        } catch (const std::bad_alloc&) {
            return;
        }
        if (!writer_started_) {
            // One attempt only: without a writer nothing is written, and nothing is kept.
            writer_started_ = true;
            // The thread starts while lock_ is held and the job is already queued, so its first
            // wait sees the job as soon as this function lets go of the lock.
            if (!qor_srw_texcache_start_thread(qor_srw_texcache_writer_thread_main, this)) {
                writer_failed_ = true;
                queue_.clear();
                return;
            }
        }
    }
    wake_.notify_one();
}

// Counts waiting jobs only; the one being written has already left the queue.
size_t QorSRWDiskTextureCache::queued() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size();
}

void QorSRWDiskTextureCache::run_writer() noexcept {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The predicate is tested under the lock before sleeping, so a notification sent while
            // the writer was busy is not lost.
            wake_.wait(hold, [this] { return !queue_.empty(); });
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Written with the lock released, so enqueue_write never waits for the disk. The job dies
        // at the end of each round, which drops its hold on the record before the next wait.
        write_file(job.key, job.record);
    }
}

// Returns true only when this call put a new file in place; a file that is already there gives
// false and does not count as a write.
bool QorSRWDiskTextureCache::write_file(const QorSRWTextureCacheKey& key,
                                        const Record& record) noexcept {
    if (folder_.empty() || record == nullptr) return false;
    try {
        qor_srw_texcache_create_directory_tree(folder_);
        const std::wstring final_path = folder_ + L"\\" + widen(qor_srw_texcache_file_name(key));
        if (GetFileAttributesW(final_path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        wchar_t suffix[40];
        // The process and thread ids keep two processes sharing a folder off each other's
        // temporary files. The name no longer ends in ".qortex", so listing, trimming and
        // preloading pass it by. The longest suffix is 26 characters, well within 40.
        std::swprintf(suffix, 40, L".tmp.%lu.%lu", GetCurrentProcessId(), GetCurrentThreadId());
        const std::wstring temporary = final_path + suffix;
        HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        uint8_t header[kQorTexCacheHeaderBytes];
        qor_srw_texcache_encode_header(key, *record, header);
        // Flushed before the rename: a renamed file whose data never reached the disk would
        // serve a black texture on every later run.
        if (!qor_srw_texcache_write_exact(file, header, sizeof header) ||
            !qor_srw_texcache_write_exact(file, record->pixels.data(), record->pixels.size()) ||
            !FlushFileBuffers(file)) {
            close_and_delete(file, temporary);
            return false;
        }
        // The file was opened without sharing, so it has to be closed before it can be renamed.
        CloseHandle(file);
        // Replacing is allowed because another process may have written the same key since the
        // check above.
        if (!MoveFileExW(temporary.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileW(temporary.c_str());
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // fetch_add returns the old count, so adding one makes the 16th, 32nd and later multiples
    // trigger the trim.
    if ((writes_.fetch_add(1) + 1) % kQorSRWTexDiskTrimEvery == 0) trim();
    return true;
}

void QorSRWDiskTextureCache::trim() noexcept {
    try {
        std::vector<CacheFile> files = list_cache_files(folder_);
        uint64_t total = 0;
        for (const CacheFile& f : files) total += f.size;
        if (total <= limit_) return;
        // Age is counted from writing, not from use, as a load does not update the time. With a
        // limit of 1024 MiB and files of 500, 400 and 300 MiB from oldest to newest, deleting the
        // first leaves 700 and the loop stops.
        std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
            return a.written < b.written;
        });
        for (const CacheFile& f : files) {
            if (total <= limit_) break;
            // A file that cannot be deleted stays in the total, so the next oldest is tried in its
            // place.
            if (DeleteFileW((folder_ + L"\\" + f.name).c_str())) total -= std::min(total, f.size);
        }
    } catch (const std::bad_alloc&) {}
}

void QorSRWDiskTextureCache::start_preload_once(QorSRWMemoryTextureCache& memory) noexcept {
    // The exchange lets exactly one caller through. A disabled cache returns before touching the
    // flag.
    if (!enabled_ || preload_started_.exchange(true)) return;
    // Stored before the thread starts, because preload reads the pointer from there. The memory
    // cache must outlive that thread.
    preload_memory_.store(&memory);
    // A thread that cannot start only means no preload.
    qor_srw_texcache_start_thread(qor_srw_texcache_preload_thread_main, this);
}

void QorSRWDiskTextureCache::preload() noexcept {
    QorSRWMemoryTextureCache* memory = preload_memory_.load();
    if (memory != nullptr) preload_into(*memory);
}

void QorSRWDiskTextureCache::preload_into(QorSRWMemoryTextureCache& memory) noexcept {
    try {
        std::vector<CacheFile> files = list_cache_files(folder_);
        std::stable_sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
            return a.written > b.written;
        });
        // Stopping at 60 % leaves the rest of the budget for textures loaded later: a budget of
        // 1000 MiB is preloaded up to 600.
        const uint64_t target = memory.budget() * 60 / 100;
        for (const CacheFile& f : files) {
            // Read again for each file so that records inserted meanwhile by other threads count
            // towards the target.
            const uint64_t total = memory.total();
            if (total >= target) break;
            const std::wstring path = folder_ + L"\\" + f.name;
            HANDLE file = open_for_reading(path);
            if (file == INVALID_HANDLE_VALUE) continue;
            uint64_t size = 0;
            uint8_t bytes[kQorTexCacheHeaderBytes];
            if (!file_size(file, size) || size < kQorTexCacheHeaderBytes ||
                !qor_srw_texcache_read_exact(file, bytes, sizeof bytes)) {
                CloseHandle(file);
                continue;
            }
            QorSRWTexCacheFileHeader header;
            qor_srw_texcache_decode_header(bytes, header);
            // A file whose name does not match the key in its header could never be found by load,
            // which builds the name from the key, so it is removed along with invalid ones.
            if (!qor_srw_texcache_header_valid(header, nullptr) ||
                _wcsicmp(widen(qor_srw_texcache_file_name(header.key)).c_str(), f.name.c_str()) !=
                    0) {
                close_and_delete(file, path);
                continue;
            }
            CloseHandle(file);
            // Decided from the header alone, before any pixels are read. A file too big for the
            // remaining room is skipped rather than ending the loop: at 500 of 600 MiB, one of 150
            // is passed over but an older one of 80 still fits.
            if (memory.contains(header.key) || header.data_size > kQorTexCacheMaxDataBytes ||
                total + header.data_size > target)
                continue;
            QorSRWTextureCacheKey key;
            Record record;
            // The file was closed in between and may have changed or gone, so it is opened and
            // checked again in full against the key just seen.
            if (qor_srw_texcache_read_file(path, &header.key, key, record))
                memory.insert(key, record);
        }
    } catch (const std::bad_alloc&) {}
}

QorSRWDiskTextureCache* qor_srw_texcache_make_disk_cache(bool texture_cache_on,
                                                         bool sandbox_gpu) noexcept {
    bool on = texture_cache_on && !sandbox_gpu;
    if (on) {
        wchar_t value[16] = {};
        const DWORD n = GetEnvironmentVariableW(qor::env::kTextureDiskCache.wide, value, 16);
        // Only the exact value "0" turns the cache off; an unset variable or any other text leaves
        // it on.
        on = !(n == 1 && value[0] == L'0');
    }
    try {
        std::wstring folder;
        uint64_t limit = kQorSRWTexDiskCacheDefaultMiB << 20;
        if (on) {
            wchar_t mb[32] = {};
            const DWORD mb_n = GetEnvironmentVariableW(qor::env::kTextureDiskCacheMiB.wide, mb, 32);
            // When the buffer is too small the call returns the size it needs, which is 32 or more
            // here, so the range test rejects both unset and overlong values. The two paths below
            // are tested the same way against 1040.
            limit = qor_srw_texcache_limit_bytes(mb_n >= 1 && mb_n < 32 ? mb : nullptr);
            std::vector<wchar_t> dir(1040, 0), module(1040, 0);
            const DWORD dir_n =
                GetEnvironmentVariableW(qor::env::kTextureDiskCacheDir.wide, dir.data(), 1040);
            const DWORD module_n = GetModuleFileNameW(nullptr, module.data(), 1040);
            folder = qor_srw_texcache_folder_for(
                dir_n >= 1 && dir_n < 1040 ? dir.data() : nullptr,
                module_n >= 1 && module_n < 1040 ? module.data() : nullptr);
        }
        return new QorSRWDiskTextureCache(on, std::move(folder), limit);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

QorSRWDiskTextureCache* qor_srw_texcache_disk_cache() noexcept {
    // Initialised once even when several threads arrive together. The settings are therefore read
    // a single time, and a null result stays for the rest of the process.
    static QorSRWDiskTextureCache* cache = qor_srw_texcache_make_disk_cache(
        qor_srw_texcache_enabled(), qor_srw_sandbox_gpu_mode_enabled());
    return cache;
}

// The reference stays valid for the life of the process. It names an empty string when the cache
// is off or could not be made.
const std::wstring& qor_srw_texcache_directory() noexcept {
    static const std::wstring none;
    QorSRWDiskTextureCache* cache = qor_srw_texcache_disk_cache();
    return cache != nullptr ? cache->folder() : none;
}

bool qor_srw_texcache_disk_load(const QorSRWTextureCacheKey& key,
                                std::shared_ptr<fi::CachedTextureData>& out) noexcept {
    QorSRWDiskTextureCache* cache = qor_srw_texcache_disk_cache();
    return cache != nullptr && cache->load(key, out);
}

void qor_srw_texcache_enqueue_write(const QorSRWTextureCacheKey& key,
                                    const std::shared_ptr<fi::CachedTextureData>& record) noexcept {
    if (QorSRWDiskTextureCache* cache = qor_srw_texcache_disk_cache())
        cache->enqueue_write(key, record);
}

void qor_srw_texcache_start_preload() noexcept {
    QorSRWDiskTextureCache* cache = qor_srw_texcache_disk_cache();
    QorSRWMemoryTextureCache* memory = qor_srw_texcache_memory_cache();
    if (cache != nullptr && memory != nullptr) cache->start_preload_once(*memory);
}

// The cast is valid because start_preload_once passes its own this pointer as the argument;
// enqueue_write does the same for the writer.
void qor_srw_texcache_preload_thread_main(void* disk_cache) {
    static_cast<QorSRWDiskTextureCache*>(disk_cache)->preload();
}

void qor_srw_texcache_writer_thread_main(void* disk_cache) {
    static_cast<QorSRWDiskTextureCache*>(disk_cache)->run_writer();
}
