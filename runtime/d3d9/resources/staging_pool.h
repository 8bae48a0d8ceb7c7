#pragma once
// Staging buffers below 4 GiB for locks whose native area the guest cannot reach, kept in two
// bounded best-fit pools (textures, buffers), each over its own growable low heap, with their
// blocks below 64 KiB kept for reuse by size class.

#include <cstdint>
#include <vector>

enum class QorSRWStagingKind : uint32_t { kTexture = 0, kBuffer = 1 };

// A block of at least `size` bytes below 4 GiB, 0 when there is no memory.
uint64_t qor_srw_d3d9_staging_alloc(QorSRWStagingKind kind, uint64_t size) noexcept;
// Keeps the block for reuse when the pool's bounds allow it, else frees it.
void qor_srw_d3d9_staging_return(QorSRWStagingKind kind, uint64_t address, uint64_t size) noexcept;

uint64_t qor_srw_d3d9_buffer_staging_alloc(uint64_t size) noexcept;
void qor_srw_d3d9_buffer_staging_return(uint64_t address, uint64_t size) noexcept;
void qor_srw_d3d9_texture_staging_return(uint64_t address, uint64_t size) noexcept;

// Diagnostics and tests: the held entries of 64 KiB and more in pool order, emptying a pool
// (its small blocks too), making the next `count` staging allocations of either pool fail where
// they would take a block from the low heap (a small block kept for reuse fails too), and the
// number of blocks both pools have taken from their low heaps so far.
struct QorSRWStagingEntry {
    uint64_t address;
    uint64_t size;
};
std::vector<QorSRWStagingEntry> qor_srw_d3d9_staging_entries(QorSRWStagingKind kind);
void qor_srw_d3d9_staging_drain(QorSRWStagingKind kind) noexcept;
void qor_srw_d3d9_staging_fail_next(uint32_t count) noexcept;
uint64_t qor_srw_d3d9_staging_heap_allocations() noexcept;
