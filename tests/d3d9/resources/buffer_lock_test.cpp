// Buffer locks on fake native buffers: staging when the native range lies above 4 GiB, the
// copies each flag skips, failures, a Release of a locked buffer, and the zero-flag report.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/staging_pool.h"
#include "d3d9_test_support.h"
#include "guest_memory.h"
#include "resource_fakes.h"

namespace {

// Each case wraps a fake native buffer, locks it through the guest-facing entry points and reads
// the 32-bit pointer the lock leaves in a guest cell. When the native memory is high, that pointer
// names a staging copy, which Unlock or the last Release writes back before the native unlock. The
// staging blocks come from a pool whose contents outlive a lock and a test, so cases that depend
// on them drain it first. The StagingPool cases call that pool directly to pin down which blocks
// it keeps and which one it hands out.
constexpr uint32_t kOk = 0, kOutOfMemory = 0x8007000E, kInvalidCall = 0x8876086C;
constexpr DWORD kDynamicWriteOnly = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

// Fixture for cases that need both address ranges: high backs the native buffers, low holds the
// cell where Lock stores its 32-bit result.
struct Staged : ::testing::Test {
    HighBlock high{0x200000};
    LowBlock low{0x10000};
    uint32_t cell = 0;
    void SetUp() override {
        ASSERT_TRUE(high.ok() && low.ok());
        // Without a block above 4 GiB the locks would pass straight through and the staging checks
        // would mean nothing, so the test stops here.
        ASSERT_GT(reinterpret_cast<uint64_t>(high.data()), 0xFFFFFFFFull);
        cell = low.address();
    }
    // The lock's pointer is not returned but stored in cell, so a later lock overwrites what an
    // earlier one left there.
    uint32_t lock(FakeVertexBuffer&, uint32_t proxy, uint32_t offset, uint32_t size,
                  uint32_t flags) {
        return qor_srw_com_IDirect3DVertexBuffer9_Lock(proxy, offset, size, cell, flags);
    }
    // Widens the 32-bit address in cell to a host pointer. Call it only after a lock that
    // succeeded, and before its unlock; after a failure the cell may hold null or a value that is
    // not memory.
    unsigned char* guest() {
        return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(*guest_ptr(cell)));
    }
};

TEST_F(Staged, HighLockIsCopiedInAndBackAndLowLockIsPassedThrough) {
    std::memset(high.data(), 0x5A, 0x1000);
    FakeVertexBuffer native(high.data(), 0x1000, kDynamicWriteOnly);
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    ASSERT_NE(vb, 0u);
    // A plain append into a dynamic write-only buffer is staged, not fatal: the bytes the guest
    // leaves alone keep what the native lock showed.
    for (const uint32_t flags : {0u, static_cast<uint32_t>(D3DLOCK_NOOVERWRITE)}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(lock(native, vb, 0x100, 0x200, flags), kOk);
        EXPECT_TRUE(qor_srw_d3d9_buffer_lock_active(vb));
        const uint64_t g = *guest_ptr(cell);
        ASSERT_NE(g, 0u);
        // A lock that merely cut the native address to 32 bits would yield a non-zero pointer too,
        // for example 0x23450100 out of 0x123450100, so that value is ruled out.
        EXPECT_NE(g, reinterpret_cast<uint64_t>(high.data() + 0x100) & 0xFFFFFFFFull);
        EXPECT_EQ(guest()[0], 0x5A);
        EXPECT_EQ(guest()[0x1FF], 0x5A);
        // Staging offsets 0x10 to 0x1F are native 0x110 to 0x11F, since the lock starts at 0x100.
        // Each pass writes its own value, so the second cannot succeed on bytes left by the first.
        std::memset(guest() + 0x10, flags == 0 ? 0x11 : 0x22, 0x10);
        ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
        EXPECT_FALSE(qor_srw_d3d9_buffer_lock_active(vb));
        EXPECT_EQ(high.data()[0x110], flags == 0 ? 0x11 : 0x22);
        // 0x10F and 0x120 lie inside the locked range but were not written by the guest. They go
        // through the staging copy as well, and would come back as garbage had the lock not copied
        // them in.
        EXPECT_EQ(high.data()[0x10F], 0x5A);
        EXPECT_EQ(high.data()[0x120], 0x5A);
        EXPECT_EQ(native.open, 0);
    }
    LowBlock data(0x1000);
    FakeVertexBuffer low_native(
        reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(data.address())), 0x1000, 0);
    const uint32_t lb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&low_native);
    // With native memory below 4 GiB the guest gets the native address itself, here the block plus
    // the offset of 8.
    ASSERT_EQ(lock(low_native, lb, 8, 0, 0), kOk);
    EXPECT_EQ(*guest_ptr(cell), data.address() + 8);
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(lb), kOk);
}

TEST_F(Staged, DiscardSkipsCopyInAndReadOnlySkipsCopyBack) {
    const uint32_t size = 0x20000;  // pooled, so the second lock reuses the first one's block
    // Blocks held over from other tests could be the better fit and break the reuse this case
    // depends on.
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
    std::memset(high.data(), 0x33, size);
    FakeVertexBuffer native(high.data(), size, kDynamicWriteOnly);
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    // Offset 0 with size 0 locks the whole buffer, which the check of the last byte after the
    // unlock confirms.
    ASSERT_EQ(lock(native, vb, 0, 0, 0), kOk);
    const uint32_t first = *guest_ptr(cell);
    std::memset(guest(), 0x11, size);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    ASSERT_EQ(high.data()[size - 1], 0x11);
    // The native bytes now differ from those left in the pooled block: after the next lock the
    // guest would see 0x44 if they were copied in, and 0x11 if not.
    std::memset(high.data(), 0x44, size);
    ASSERT_EQ(lock(native, vb, 0, 0, D3DLOCK_DISCARD), kOk);
    // This has to hold before the content checks: in a different block, 0x11 would say nothing
    // about the skipped copy.
    ASSERT_EQ(*guest_ptr(cell), first);
    EXPECT_EQ(guest()[0], 0x11);  // not copied in
    EXPECT_EQ(guest()[size - 1], 0x11);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    EXPECT_EQ(high.data()[0], 0x11);  // copied back

    std::memset(high.data(), 0x55, size);
    ASSERT_EQ(lock(native, vb, 0, 0, D3DLOCK_READONLY), kOk);
    EXPECT_EQ(guest()[5], 0x55);
    // A guest that writes under a read-only lock changes just the staging copy; the native bytes
    // stay 0x55.
    std::memset(guest(), 0x66, size);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    EXPECT_EQ(high.data()[5], 0x55);
    // Three locks, three native unlocks: a read-only lock skips the copy back but still has to end
    // the native lock.
    EXPECT_EQ(native.unlocks, 3);
}

TEST_F(Staged, ReleaseOfTheLastReferenceCopiesBackAndUnlocksFirst) {
    std::memset(high.data(), 0, 64);
    FakeVertexBuffer native(high.data(), 64, kDynamicWriteOnly);
    native.refs = 1;
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_AddRef(vb), 2u);
    ASSERT_EQ(lock(native, vb, 0, 0, D3DLOCK_DISCARD), kOk);
    std::memset(guest(), 0x77, 64);
    qor_srw_com_IDirect3DVertexBuffer9_Release(vb);  // count 2 -> 1: the lock stays
    EXPECT_TRUE(qor_srw_d3d9_buffer_lock_active(vb));
    EXPECT_EQ(native.unlocks, 0);
    // This release ends the proxy while it is locked. The staged bytes must be copied while the
    // native pointer is still valid, then the native buffer unlocked, and only then released;
    // released_while_open catches the wrong order.
    qor_srw_com_IDirect3DVertexBuffer9_Release(vb);
    EXPECT_FALSE(native.released_while_open);
    EXPECT_EQ(native.unlocks, 1);
    EXPECT_EQ(high.data()[63], 0x77);
    EXPECT_FALSE(qor_srw_d3d9_buffer_lock_active(vb));
    // The handle must stop resolving once the last reference is gone.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_native(vb), nullptr);
}

TEST_F(Staged, FailedUnlockKeepsTheLockForARetry) {
    std::memset(high.data(), 0, 32);
    FakeIndexBuffer native(high.data(), 32, kDynamicWriteOnly);
    const uint32_t ib = qor_srw_com_IDirect3DIndexBuffer9_wrap(&native);
    ASSERT_EQ(qor_srw_com_IDirect3DIndexBuffer9_Lock(ib, 0, 0, cell, D3DLOCK_DISCARD), kOk);
    std::memset(guest(), 0x21, 32);
    // One scripted failure: the first native unlock returns it, the next one succeeds.
    native.unlock_results = {D3DERR_INVALIDCALL};
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_Unlock(ib), kInvalidCall);
    EXPECT_TRUE(qor_srw_d3d9_buffer_lock_active(ib));
    std::memset(guest(), 0x42, 32);  // the staging copy survived the failure
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_Unlock(ib), kOk);
    EXPECT_FALSE(qor_srw_d3d9_buffer_lock_active(ib));
    // 0x42 was written after the failed attempt, so the retry has to copy back itself; relying on
    // a copy made by the first attempt would leave 0x21.
    EXPECT_EQ(high.data()[31], 0x42);
    EXPECT_EQ(native.open, 0);
}

TEST_F(Staged, FailuresLeaveNothingLocked) {
    FakeVertexBuffer native(high.data(), 0x1000, kDynamicWriteOnly);
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    // A failing native lock: its result and its (low) output reach the guest.
    native.lock_result = D3DERR_INVALIDCALL;
    // The value fits in 32 bits, so it can be stored in the guest cell unchanged.
    native.failed_output = reinterpret_cast<void*>(0x1234);
    *guest_ptr(cell) = 0xDEAD;
    EXPECT_EQ(lock(native, vb, 0, 0, 0), kInvalidCall);
    // The cell held 0xDEAD before the call, so 0x1234 can only have been stored by the failing
    // lock.
    EXPECT_EQ(*guest_ptr(cell), 0x1234u);
    EXPECT_FALSE(qor_srw_d3d9_buffer_lock_active(vb));
    native.lock_result = S_OK;
    // No low memory for the staging copy: E_OUTOFMEMORY, a null pointer, the native lock undone.
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
    // The pool was emptied just before, so no held block can answer the request in place of the
    // allocation that is made to fail.
    qor_srw_d3d9_staging_fail_next(1);
    *guest_ptr(cell) = 0xDEAD;
    EXPECT_EQ(lock(native, vb, 0, 0x800, 0), kOutOfMemory);
    qor_srw_d3d9_staging_fail_next(0);
    EXPECT_EQ(*guest_ptr(cell), 0u);
    // The native lock had succeeded by the time staging failed, so it needs exactly one unlock.
    // The earlier lock that failed natively gets none, which is why the count is 1 and not 2.
    EXPECT_EQ(native.open, 0);
    EXPECT_EQ(native.unlocks, 1);
    EXPECT_FALSE(qor_srw_d3d9_buffer_lock_active(vb));
    // The next lock works again.
    EXPECT_EQ(lock(native, vb, 0, 0x800, 0), kOk);
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    // Handles of no buffer, or of the other kind.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Lock(0x1234, 0, 0, cell, 0), kInvalidCall);
    // vb is a live handle, but of a vertex buffer: the index buffer entries have to check the kind
    // as well as the existence of a handle.
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_Lock(vb, 0, 0, cell, 0), kInvalidCall);
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_Unlock(vb), kInvalidCall);
    // The failing lock, the one without staging memory and the good one make three; calls with a
    // wrong handle never reach the native buffer.
    EXPECT_EQ(native.locks, 3);
}

TEST_F(Staged, ZeroFlagLocksOfDynamicBuffersAreReportedEightTimes) {
    EventCapture events;
    LowBlock data(0x1000);
    FakeVertexBuffer dynamic(
        reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(data.address())), 0x1000,
        D3DUSAGE_DYNAMIC);
    // Shares the memory of the dynamic buffer and differs in usage alone, so a report for it could
    // only come from ignoring the usage.
    FakeVertexBuffer plain(dynamic.memory_, 0x1000, 0);
    const uint32_t d = qor_srw_com_IDirect3DVertexBuffer9_wrap(&dynamic);
    const uint32_t p = qor_srw_com_IDirect3DVertexBuffer9_wrap(&plain);
    ASSERT_EQ(lock(plain, p, 0, 0, 0), kOk);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(p), kOk);
    ASSERT_EQ(lock(dynamic, d, 0, 0, D3DLOCK_NOOVERWRITE), kOk);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(d), kOk);
    for (int i = 0; i < 10; ++i) {
        // D3DLOCK_NOSYSLOCK gives no promise about overwriting, so a lock with that flag alone is
        // still reported, unlike the D3DLOCK_NOOVERWRITE lock above.
        ASSERT_EQ(lock(dynamic, d, 16, 32, D3DLOCK_NOSYSLOCK), kOk);
        ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(d), kOk);
    }
    const auto seen = events.named("dyn-lock-zero-flags");
    // Ten such locks give eight reports; the plain lock and the no-overwrite lock add none.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0].category, "d3d9");
    EXPECT_EQ(seen[0].code, static_cast<uint32_t>(D3DLOCK_NOSYSLOCK));
    // desc_size is the buffer's 0x1000 bytes, desc_usage 512 is D3DUSAGE_DYNAMIC and flags 2048 is
    // D3DLOCK_NOSYSLOCK.
    EXPECT_EQ(seen[0].detail,
              "{\"size\":32,\"offset\":16,\"desc_size\":4096,\"desc_usage\":512,\"flags\":2048}");
}

// Pool rules: {request, held sizes in order} -> which held entry is taken (-1: a new block).
TEST(StagingPool, BestFitWithinTwiceTheRequest) {
    // The value in taken indexes held, and equally the blocks made from it.
    struct Case {
        uint64_t request;
        std::vector<uint64_t> held;
        int taken;
    };
    const uint64_t K = 1024;
    // A held block fits from the request up to and including twice its size: 100 KiB accepts 100
    // to 200 KiB, so 99 and 250 are passed over. Among 180, 120 and 160 the smallest fit is 120,
    // at index 1.
    const Case cases[] = {
        {100 * K, {150 * K}, 0},
        {100 * K, {250 * K}, -1},
        {100 * K, {200 * K}, 0},
        {100 * K, {99 * K}, -1},
        {100 * K, {180 * K, 120 * K, 160 * K}, 1},
        {100 * K, {120 * K, 300 * K, 120 * K}, 0},  // a tie goes to the earliest
        {60 * K, {64 * K}, -1},                     // below 64 KiB: never pooled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
        std::vector<uint64_t> blocks;
        // All blocks are allocated before any is returned. Returned at once, the 180 KiB block
        // would serve the 120 KiB request after it, and the pool would hold fewer entries than the
        // case lists.
        for (uint64_t s : c.held) blocks.push_back(qor_srw_d3d9_buffer_staging_alloc(s));
        for (size_t i = 0; i < blocks.size(); ++i)
            qor_srw_d3d9_buffer_staging_return(blocks[i], c.held[i]);
        ASSERT_EQ(qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer).size(), c.held.size());
        const uint64_t got = qor_srw_d3d9_buffer_staging_alloc(c.request);
        ASSERT_NE(got, 0u);
        // The end of the block matters too, since the guest must reach its last byte with a 32-bit
        // address.
        ASSERT_LE(got + c.request, 0x100000000ull);
        if (c.taken < 0) {
            for (uint64_t b : blocks) EXPECT_NE(got, b);
        } else {
            EXPECT_EQ(got, blocks[static_cast<size_t>(c.taken)]);
            const auto left = qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer);
            ASSERT_EQ(left.size(), c.held.size() - 1);
            size_t j = 0;
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (static_cast<int>(i) == c.taken) continue;
                EXPECT_EQ(left[j++].address, blocks[i]);  // the others keep their order
            }
        }
        // Taken or new, the block goes back at the size of the request, which is the size this
        // alloc was called with.
        qor_srw_d3d9_buffer_staging_return(got, c.request);
    }
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
}

TEST(StagingPool, BoundsOnWhatIsKept) {
    const uint64_t M = 0x100000;
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kTexture);
    auto held = [] { return qor_srw_d3d9_staging_entries(QorSRWStagingKind::kTexture).size(); };
    // Allocates a block and returns it at once, so held() then tells whether the pool kept it.
    auto cycle = [](uint64_t size) {
        qor_srw_d3d9_texture_staging_return(
            qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, size), size);
    };
    cycle(40 * M);  // above 32 MiB: always freed
    EXPECT_EQ(held(), 0u);
    cycle(0x8000);  // below 64 KiB: freed
    EXPECT_EQ(held(), 0u);
    std::vector<uint64_t> blocks;
    // All 25 are taken before the first return; in an alloc and return loop the same block would
    // come back each time. Together they are about 1.6 MiB, so the limit on entries is what drops
    // the last.
    for (int i = 0; i < 25; ++i)
        blocks.push_back(qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, 0x10000));
    for (uint64_t b : blocks) qor_srw_d3d9_texture_staging_return(b, 0x10000);
    EXPECT_EQ(held(), 24u);  // the 25th was freed
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kTexture);
    // 64 MiB held at most: two 32 MiB blocks fill it, a third small one no longer fits.
    const uint64_t a = qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, 32 * M);
    const uint64_t b = qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, 32 * M);
    const uint64_t c = qor_srw_d3d9_staging_alloc(QorSRWStagingKind::kTexture, 0x10000);
    ASSERT_TRUE(a != 0 && b != 0 && c != 0);
    qor_srw_d3d9_texture_staging_return(a, 32 * M);
    // The second return brings the total to exactly 64 MiB and is still accepted, so both the
    // total and the 32 MiB block size are inclusive limits.
    qor_srw_d3d9_texture_staging_return(b, 32 * M);
    qor_srw_d3d9_texture_staging_return(c, 0x10000);
    EXPECT_EQ(held(), 2u);
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kTexture);
}

TEST_F(Staged, PooledBlockIsRecordedAtTheRequestedSize) {
    const uint64_t K = 1024;
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
    const uint64_t big = qor_srw_d3d9_buffer_staging_alloc(150 * K);
    qor_srw_d3d9_buffer_staging_return(big, 150 * K);
    FakeVertexBuffer native(high.data(), 0x200000, kDynamicWriteOnly);
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    // 100 KiB may take the held 150 KiB block, as that is under the 200 KiB limit. While locked,
    // the block is out of the pool.
    ASSERT_EQ(lock(native, vb, 0, 100 * K, D3DLOCK_DISCARD), kOk);
    EXPECT_EQ(*guest_ptr(cell), big);
    EXPECT_TRUE(qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer).empty());
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    const auto held = qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].address, big);
    // The entry carries the size of the last request, not the 150 KiB first allocated, so a later
    // request for 120 KiB would no longer match it.
    EXPECT_EQ(held[0].size, 100 * K);
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
}

// A frame of small appends to a high dynamic buffer: after the first frame no lock takes a new
// block from the low heap, whatever the sizes within one class, and the bytes still go both ways.
TEST_F(Staged, SmallAppendsReuseTheirBlocksFromFrameToFrame) {
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
    std::memset(high.data(), 0x44, 0x100000);
    FakeVertexBuffer native(high.data(), 0x100000, D3DUSAGE_DYNAMIC);
    const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&native);
    // All four are below 64 KiB, the size from which blocks enter the pool's entry list, so their
    // reuse shows in the heap allocation count instead.
    const uint32_t sizes[] = {0x4000, 0x3001, 0x10, 0xFFFF};
    uint64_t after_first = 0;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        for (uint32_t i = 0; i < 16; ++i) {
            // Each append has a 64 KiB slot of its own; the last ends at 0xF0000 + 0xFFFF, just
            // inside the 1 MiB buffer. A slot gets the same size in every frame.
            const uint32_t size = sizes[i % 4], offset = i * 0x10000;
            ASSERT_EQ(lock(native, vb, offset, size, D3DLOCK_NOOVERWRITE), kOk);
            // The last byte shows what the previous frame wrote there: 0x44 in frame 0, 0x45 in
            // frame 1. A no-overwrite lock therefore still copies in.
            ASSERT_EQ(guest()[size - 1], 0x44 + frame);
            std::memset(guest(), 0x45 + frame, size);
            ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
            EXPECT_EQ(high.data()[offset + size - 1], 0x45 + frame);
        }
        // The first frame may allocate as it needs; the count taken here must not move in the two
        // frames after it.
        if (frame == 0) after_first = qor_srw_d3d9_staging_heap_allocations();
        EXPECT_EQ(qor_srw_d3d9_staging_heap_allocations(), after_first);
    }
    EXPECT_TRUE(qor_srw_d3d9_staging_entries(QorSRWStagingKind::kBuffer).empty());
    // Emptied, the pool takes new blocks again.
    qor_srw_d3d9_staging_drain(QorSRWStagingKind::kBuffer);
    ASSERT_EQ(lock(native, vb, 0, 0x4000, D3DLOCK_NOOVERWRITE), kOk);
    ASSERT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Unlock(vb), kOk);
    // Draining gave up the small blocks too, so this lock costs exactly one new allocation.
    EXPECT_EQ(qor_srw_d3d9_staging_heap_allocations(), after_first + 1);
}

}  // namespace
