#pragma once
// Decoded texture records kept across runs as `.qortex` files in one folder. Files appear only
// by the rename of a complete, flushed temporary file; a file that fails any check when read is
// deleted, and files that are not `*.qortex` are never touched. No failure here reaches the
// guest: the image is simply decoded again.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "d3d9/textures/memory_cache.h"
#include "d3d9/textures/texture_key.h"
#include "d3d9/textures/texture_record.h"

constexpr uint64_t kQorSRWTexDiskMinRecord = 0x40000;  // 256 KiB: smaller ones stay in memory
constexpr uint32_t kQorSRWTexDiskQueueJobs = 16;
constexpr uint32_t kQorSRWTexDiskTrimEvery = 16;

class QorSRWDiskTextureCache {
public:
    using Record = std::shared_ptr<qor_srw_fast_image::CachedTextureData>;
    QorSRWDiskTextureCache(bool enabled, std::wstring folder, uint64_t limit_bytes) noexcept;

    bool enabled() const noexcept { return enabled_; }
    const std::wstring& folder() const noexcept { return folder_; }
    uint64_t limit() const noexcept { return limit_; }

    // The file the key names, read and checked; false when off, absent or invalid.
    bool load(const QorSRWTextureCacheKey& key, Record& out) noexcept;
    // Queues a record of 256 KiB to 96 MiB for the writer thread, started by the first job.
    void enqueue_write(const QorSRWTextureCacheKey& key, const Record& record) noexcept;
    // Writes the key's file unless it exists; every 16th successful write trims the folder.
    bool write_file(const QorSRWTextureCacheKey& key, const Record& record) noexcept;
    // Deletes the oldest `.qortex` files until the folder is within the limit.
    void trim() noexcept;
    // Starts the preload into `memory` on its thread, once per cache; later calls do nothing.
    void start_preload_once(QorSRWMemoryTextureCache& memory) noexcept;
    // The newest valid files into the memory cache, up to 60 % of its budget.
    void preload() noexcept;
    void preload_into(QorSRWMemoryTextureCache& memory) noexcept;
    // The writer thread's loop; never returns.
    [[noreturn]] void run_writer() noexcept;

    size_t queued() noexcept;
    uint32_t writes() const noexcept { return writes_.load(); }

private:
    struct Job {
        QorSRWTextureCacheKey key;
        Record record;
    };
    const bool enabled_;
    const std::wstring folder_;
    const uint64_t limit_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool writer_started_ = false;
    bool writer_failed_ = false;
    std::atomic<uint32_t> writes_{0};
    std::atomic<bool> preload_started_{false};
    std::atomic<QorSRWMemoryTextureCache*> preload_memory_{nullptr};
};

// A disk cache from QOR_SRW_TEX_DISK_CACHE, _MB and _DIR, given the texture cache switch and
// the sandbox GPU mode. Null only when out of memory.
QorSRWDiskTextureCache* qor_srw_texcache_make_disk_cache(bool texture_cache_on,
                                                         bool sandbox_gpu) noexcept;

// The process's disk cache, made on first use and never destroyed (a detached thread may be
// inside it at exit), and the loader's calls on it.
QorSRWDiskTextureCache* qor_srw_texcache_disk_cache() noexcept;
const std::wstring& qor_srw_texcache_directory() noexcept;
bool qor_srw_texcache_disk_load(
    const QorSRWTextureCacheKey& key,
    std::shared_ptr<qor_srw_fast_image::CachedTextureData>& out) noexcept;
void qor_srw_texcache_enqueue_write(
    const QorSRWTextureCacheKey& key,
    const std::shared_ptr<qor_srw_fast_image::CachedTextureData>& record) noexcept;
// The preload into the process's memory cache, started at most once per process.
void qor_srw_texcache_start_preload() noexcept;

// The background threads' entries; the argument is the QorSRWDiskTextureCache.
void qor_srw_texcache_preload_thread_main(void* disk_cache);
void qor_srw_texcache_writer_thread_main(void* disk_cache);

// A `.qortex` file read and checked, with the key it must carry (or null for any). Every
// failure after the file is open deletes it; a file that cannot be opened stays.
bool qor_srw_texcache_read_file(
    const std::wstring& path, const QorSRWTextureCacheKey* expected, QorSRWTextureCacheKey& key_out,
    std::shared_ptr<qor_srw_fast_image::CachedTextureData>& out) noexcept;
// Creates the folder and its parents, errors ignored.
void qor_srw_texcache_create_directory_tree(const std::wstring& path) noexcept;
// Whole transfers in chunks of at most 64 MiB; a zero-byte read or a short write fails.
bool qor_srw_texcache_read_exact(HANDLE file, void* buffer, uint64_t bytes) noexcept;
bool qor_srw_texcache_write_exact(HANDLE file, const void* buffer, uint64_t bytes) noexcept;
