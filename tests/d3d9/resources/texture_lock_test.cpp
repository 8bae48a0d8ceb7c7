// Texture level locks: the row geometry of every listed format, staging in the native row
// layout (negative pitches included), and what the texture's Release does with a locked level.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "core/com_vtables.h"
#include "core/proxy_registry.h"
#include "d3d9/resources/lock_geometry.h"
#include "d3d9/resources/staging_pool.h"
#include "d3d9/resources/textures.h"
#include "guest_memory.h"
#include "resource_fakes.h"

namespace {

// Tests the lock layer at two depths: the geometry functions against tables of literal answers,
// then the guest-facing LockRect, UnlockRect and Release around a fake native texture. In the
// wrapper tests the fake's pixels lie in a high block, while the structure the guest reads lies in
// a low one. A lock therefore hands out a copy, and an unlock carries the bytes back unless the
// lock was read-only. The fake's counters show which calls reached the native object.
constexpr uint32_t kOk = 0, kInvalidCall = 0x8876086C;

// Takes the format as a plain number so that values outside the table, such as 75, can be passed
// as well. Fields other than size and format stay zero.
D3DSURFACE_DESC level(UINT w, UINT h, uint32_t format) {
    D3DSURFACE_DESC d{};
    d.Width = w;
    d.Height = h;
    d.Format = static_cast<D3DFORMAT>(format);
    return d;
}

TEST(LockGeometry, BlockTableRows) {
    // Block width and height in pixels, then bytes per block. DXT1 packs 4 x 4 pixels into 8
    // bytes, while YUY2 packs two neighbouring pixels into 4.
    struct Row {
        uint32_t format, bw, bh, bytes;
    };
    const Row rows[] = {
        {20, 1, 1, 3},
        {21, 1, 1, 4},
        {114, 1, 1, 4},
        {67, 1, 1, 4},
        {23, 1, 1, 2},
        {70, 1, 1, 2},
        {111, 1, 1, 2},
        {27, 1, 1, 1},
        {52, 1, 1, 1},
        {36, 1, 1, 8},
        {115, 1, 1, 8},
        {116, 1, 1, 16},
        {D3DFMT_DXT1, 4, 4, 8},
        {D3DFMT_DXT3, 4, 4, 16},
        {D3DFMT_DXT5, 4, 4, 16},
        {D3DFMT_YUY2, 2, 1, 4},
        {D3DFMT_G8R8_G8B8, 2, 1, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        uint32_t bw = 0, bh = 0, bytes = 0;
        ASSERT_TRUE(qor_srw_d3d9_format_block(r.format, &bw, &bh, &bytes));
        EXPECT_EQ(bw, r.bw);
        EXPECT_EQ(bh, r.bh);
        EXPECT_EQ(bytes, r.bytes);
    }
    // A format outside the table has to be refused, since a guessed block size would give a wrong
    // copy length.
    for (const uint32_t unlisted :
         {0u, 75u, 77u, 80u, 100u, 117u, static_cast<uint32_t>(D3DFMT_INDEX16)}) {
        uint32_t bw = 0, bh = 0, bytes = 0;
        EXPECT_FALSE(qor_srw_d3d9_format_block(unlisted, &bw, &bh, &bytes)) << unlisted;
    }
}

TEST(LockGeometry, RectanglesAndPitches) {
    // rows counts block rows and row_bytes the bytes used in one. total is rows times the pitch
    // without its sign, and start is the offset of the first row from the lowest address.
    struct Case {
        D3DSURFACE_DESC desc;
        RECT rect;
        int32_t pitch;
        bool ok;
        uint32_t rows, row_bytes, total, start;
    };
    // Rectangles widen to whole blocks: pixels 1 to 5 of a DXT1 level touch blocks 0 and 1, giving
    // 2 rows of 2 * 8 = 16 bytes and a total of 2 * 24 = 48. With pitch -256 the first of 64 rows
    // lies highest, at 63 * 256.
    const Case cases[] = {
        {level(10, 10, D3DFMT_DXT1), {0, 0, 10, 10}, 24, true, 3, 24, 72, 0},
        {level(10, 10, D3DFMT_DXT1), {1, 1, 5, 5}, 24, true, 2, 16, 48, 0},
        {level(64, 64, 21), {0, 0, 64, 64}, -256, true, 64, 256, 64 * 256, 63 * 256},
        {level(64, 64, 21), {0, 0, 64, 64}, 300, true, 64, 256, 64 * 300, 0},
        {level(64, 64, 21), {60, 60, 70, 70}, 256, false, 0, 0, 0, 0},  // past the level
        {level(64, 64, 21), {-1, 0, 4, 4}, 256, false, 0, 0, 0, 0},
        {level(64, 64, 21), {4, 4, 4, 8}, 256, false, 0, 0, 0, 0},    // empty
        {level(64, 64, 21), {0, 0, 64, 64}, 128, false, 0, 0, 0, 0},  // rows wider than the pitch
        {level(64, 64, 21), {0, 0, 64, 64}, 0, false, 0, 0, 0, 0},
        {level(64, 64, 75), {0, 0, 64, 64}, 256, false, 0, 0, 0, 0},  // unlisted format
        {level(64, 0x10000, 50),
         {0, 0, 64, 0x10000},
         0x10000,
         false,
         0,
         0,
         0,
         0},  // total > 4 GiB - 1
        {level(64, 0x10000, 50), {0, 0, 64, 0xFFFF}, 0x10000, true, 0xFFFF, 64, 0xFFFF0000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.desc.Format << " " << c.rect.left << "," << c.rect.top
                                        << " pitch " << c.pitch);
        QorSRWLockGeometry g{};
        ASSERT_EQ(qor_srw_d3d9_lock_geometry(c.desc, c.rect, c.pitch, &g), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.row_bytes, c.row_bytes);
        // The total has to fit 32 bits. 0xFFFF rows of 0x10000 bytes make 0xFFFF0000 and pass; one
        // more row makes 2^32 and is refused.
        EXPECT_EQ(g.total, c.total);
        EXPECT_EQ(g.start_offset, c.start);
    }
}

// The low block receives the guest's 8-byte locked rectangle: the pitch at offset 0 and a 32-bit
// pointer at offset 4. bits() widens that pointer without sign extension. pitch() is unsigned, so
// a test of a negative pitch must cast it back.
struct HighTexture : ::testing::Test {
    HighBlock high{0x40000};
    LowBlock low{0x1000};
    void SetUp() override { ASSERT_TRUE(high.ok() && low.ok()); }
    uint32_t locked() const { return low.address(); }
    uint32_t pitch() const { return *guest_ptr(locked()); }
    unsigned char* bits() const {
        return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(*guest_ptr(locked() + 4)));
    }
};

TEST_F(HighTexture, NegativePitchIsStagedInTheNativeLayout) {
    // 8 x 4 A8R8G8B8, rows 64 bytes apart running downwards from the returned pointer.
    const int32_t native_pitch = -64;
    // Row 0 starts 192 bytes into the block, so row 3 lands at offset 0 and the downward walk
    // stays inside it.
    unsigned char* first_row = high.data() + 3 * 64;
    for (int row = 0; row < 4; ++row) std::memset(first_row + row * native_pitch, 0x10 + row, 32);
    FakeTexture native(8, 4, D3DFMT_A8R8G8B8, first_row, native_pitch);
    const uint32_t tex = qor_srw_com_IDirect3DTexture9_wrap(&native);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 0, locked(), 0, 0), kOk);
    // The pitch reaches the guest with its sign, so the guest's own row * pitch arithmetic must
    // work on the copy as it does on the native memory.
    EXPECT_EQ(static_cast<int32_t>(pitch()), native_pitch);
    unsigned char* guest = bits();
    ASSERT_NE(guest, nullptr);
    EXPECT_LT(reinterpret_cast<uint64_t>(guest), 0x100000000ull);
    EXPECT_TRUE(qor_srw_d3d9_texture_lock_active(tex));
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(guest[row * native_pitch], 0x10 + row) << row;
        EXPECT_EQ(guest[row * native_pitch + 31], 0x10 + row) << row;
        std::memset(guest + row * native_pitch, 0xA0 + row, 32);
    }
    // Another level of the same texture may be locked meanwhile.
    const uint32_t second = locked() + 8;
    // The second result goes 8 bytes further on, so it does not overwrite the first. Unlocking
    // level 1 first must leave the staged copy of level 0 intact.
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 1, second, 0, D3DLOCK_READONLY), kOk);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 1), kOk);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 0), kOk);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(first_row[row * native_pitch], 0xA0 + row) << row;
        EXPECT_EQ(first_row[row * native_pitch + 31], 0xA0 + row) << row;
        // A row uses 8 * 4 = 32 of its 64 bytes. The copy back must stop there, or it would
        // overwrite native memory that the lock does not cover.
        EXPECT_EQ(first_row[row * native_pitch + 32], 0) << "past the row bytes";
    }
    EXPECT_FALSE(qor_srw_d3d9_texture_lock_active(tex));
    EXPECT_EQ(native.unlocks, 2);
}

TEST_F(HighTexture, DiscardReadOnlyAndUnlockWithoutALock) {
    std::memset(high.data(), 0x5C, 0x400);
    FakeTexture native(16, 16, D3DFMT_X8R8G8B8, high.data(), 64);
    const uint32_t tex = qor_srw_com_IDirect3DTexture9_wrap(&native);
    // READONLY: copied in, never back.
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 0, locked(), 0, D3DLOCK_READONLY), kOk);
    // 0x3FF is the last byte of 16 rows of 64, so the whole level was copied in.
    EXPECT_EQ(bits()[0x3FF], 0x5C);
    std::memset(bits(), 0x01, 0x400);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 0), kOk);
    EXPECT_EQ(high.data()[0], 0x5C);
    // A rectangle: only its rows, from its first byte.
    const uint32_t rect = locked() + 64;
    // Left 2, top 3, right 6, bottom 5: two rows of 4 * 4 = 16 bytes, starting at native offset 3
    // * 64 + 8.
    const LONG r[4] = {2, 3, 6, 5};
    std::memcpy(guest_ptr(rect), r, sizeof r);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 0, locked(), rect, 0), kOk);
    std::memset(bits(), 0x77, 16);
    // The second row is 64 bytes on, because a rectangle keeps the pitch of the whole level.
    std::memset(bits() + 64, 0x78, 16);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 0), kOk);
    EXPECT_EQ(high.data()[3 * 64 + 8], 0x77);
    EXPECT_EQ(high.data()[4 * 64 + 8 + 15], 0x78);
    // The byte just right of the rectangle and, in the next check, the row just below it keep
    // their old value.
    EXPECT_EQ(high.data()[4 * 64 + 8 + 16], 0x5C);
    EXPECT_EQ(high.data()[5 * 64 + 8], 0x5C);
    // UnlockRect of a level never locked: the native answer.
    native.unlock_result = D3DERR_INVALIDCALL;
    EXPECT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 0), kInvalidCall);
    // Two unlocks came from the pairs above, and the third is the unmatched call, which is passed
    // on to the native texture.
    EXPECT_EQ(native.unlocks, 3);
    EXPECT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(0x4444, 0, locked(), 0, 0), kInvalidCall);
    // The unknown guest address was turned away before any native call, so the count still covers
    // the two real locks.
    EXPECT_EQ(native.locks, 2);
}

TEST_F(HighTexture, ReleaseOfALockedTextureAboveOneOnlyLowersTheCount) {
    FakeTexture native(16, 16, D3DFMT_X8R8G8B8, high.data(), 64);
    const uint32_t tex = qor_srw_com_IDirect3DTexture9_wrap(&native);
    qor_srw_com_IDirect3DTexture9_AddRef(tex);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 0, locked(), 0, D3DLOCK_DISCARD), kOk);
    // The count drops from 2 to 1 and the lock stays in place, which is why the UnlockRect after
    // it still succeeds.
    qor_srw_com_IDirect3DTexture9_Release(tex);
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DTexture9_registry(), tex), 1);
    ASSERT_EQ(qor_srw_com_IDirect3DTexture9_UnlockRect(tex, 0), kOk);
    qor_srw_com_IDirect3DTexture9_Release(tex);
    // The registry answers -1 once the last guest reference is gone, and the wrapper has then
    // released its native reference as well.
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DTexture9_registry(), tex), -1);
    EXPECT_EQ(native.refs, 0);
}

TEST_F(HighTexture, NoLowMemoryUnlocksAgain) {
    FakeTexture native(16, 16, D3DFMT_X8R8G8B8, high.data(), 64);
    const uint32_t tex = qor_srw_com_IDirect3DTexture9_wrap(&native);
    // Makes the next staging allocation fail. The nonzero value stored in the pointer field
    // beforehand lets the test tell a cleared pointer from an untouched one.
    qor_srw_d3d9_staging_fail_next(1);
    *guest_ptr(locked() + 4) = 0x1234;
    EXPECT_EQ(qor_srw_com_IDirect3DTexture9_LockRect(tex, 0, locked(), 0, 0), 0x8007000Eu);
    qor_srw_d3d9_staging_fail_next(0);
    EXPECT_EQ(pitch(), 64u);
    EXPECT_EQ(*guest_ptr(locked() + 4), 0u);
    // The native lock had already succeeded when staging failed, so it has to be undone, or the
    // level would stay locked with no pointer in the guest's hands.
    EXPECT_EQ(native.unlocks, 1);
    EXPECT_FALSE(qor_srw_d3d9_texture_lock_active(tex));
}

}  // namespace
