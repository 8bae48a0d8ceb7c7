// Streams over the guest's global blocks and pictures loaded from them, with the system's own
// OLE libraries, called through the guest vtables as translated code calls them.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/guest_heap_api.h"
#include "core/handle_table.h"
#include "kernel_test_support.h"
#include "win32/ole/ole_bridge.h"

namespace {

// A 2 x 2, 24-bit bitmap file: 70 bytes. Bottom row blue, red; top row green, white.
const unsigned char kBitmap[70] = {
    'B',  'M', 70,   0,    0, 0,    0,    0,    0, 0,    54, 0,    0,    0,    40, 0, 0,  0,
    2,    0,   0,    0,    2, 0,    0,    0,    1, 0,    24, 0,    0,    0,    0,  0, 16, 0,
    0,    0,   0x13, 0x0B, 0, 0,    0x13, 0x0B, 0, 0,    0,  0,    0,    0,    0,  0, 0,  0,
    0xFF, 0,   0,    0,    0, 0xFF, 0,    0,    0, 0xFF, 0,  0xFF, 0xFF, 0xFF, 0,  0,
};

const GUID kIidPicture = {
    0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
const GUID kIidStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidPictureDisp = {
    0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// A guest COM method: slot `slot` of the object's guest vtable.
uint32_t method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> rest) {
    // Two steps lead to the code: the object's first word gives the guest vtable, and the vtable's
    // entry gives the 32-bit address of the thunk.
    const uint32_t vtable = *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(object));
    const uint32_t thunk = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(vtable))[slot];
    // The object goes in front as the method's first argument, so a call with four values in rest
    // has five in all.
    std::vector<uint32_t> args{object};
    args.insert(args.end(), rest);
    uint32_t result = 0;
    auto fn = reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(thunk));
    // The call takes a braced list, whose length is fixed when compiling, so each length in use
    // needs its own case. The default passes exactly eleven values, the object and ten more, as
    // the picture's slot 8 needs. A method with another count needs a new case.
    switch (args.size()) {
    case 1:
        result = guest().call(fn, {args[0]});
        break;
    case 2:
        result = guest().call(fn, {args[0], args[1]});
        break;
    case 3:
        result = guest().call(fn, {args[0], args[1], args[2]});
        break;
    case 4:
        result = guest().call(fn, {args[0], args[1], args[2], args[3]});
        break;
    case 5:
        result = guest().call(fn, {args[0], args[1], args[2], args[3], args[4]});
        break;
    default:
        result = guest().call(fn, {args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                   args[7], args[8], args[9], args[10]});
    }
    EXPECT_TRUE(guest().pops_ok()) << "slot " << slot;
    return result;
}

class OleBridge : public ::testing::Test {
protected:
    // 0 is success and 1 says that OLE was already set up on this thread. Both count as an
    // initialization that TearDown has to balance.
    void SetUp() override { ASSERT_LE(guest().call(qor_srw_win_OleInitialize, {0}), 1u); }
    void TearDown() override { guest().call(qor_srw_win_OleUninitialize, {}); }

    // The value of a GMEM_FIXED block is its address, so the bytes can be copied straight to it.
    uint32_t fixed_block(const void* bytes, uint32_t size) {
        const uint32_t block = guest().call(qor_srw_win_GlobalAlloc, {GMEM_FIXED, size});
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(block)), bytes, size);
        return block;
    }
    // A moveable block's value is a handle and not an address. The heap is asked for the native
    // handle behind it, and the memory is reached through that one between lock and unlock.
    uint32_t moveable_block(const void* bytes, uint32_t size) {
        const uint32_t handle = guest().call(qor_srw_win_GlobalAlloc, {GMEM_MOVEABLE, size});
        bool moveable = false;
        uint64_t native = 0, got = 0;
        EXPECT_TRUE(qor_srw_heap_global_query(handle, &moveable, &native, &got));
        EXPECT_TRUE(moveable);
        void* p = GlobalLock(reinterpret_cast<HGLOBAL>(native));
        std::memcpy(p, bytes, size);
        GlobalUnlock(reinterpret_cast<HGLOBAL>(native));
        return handle;
    }
    // Returns what the call left in the cell, which starts as 0xDDDD. A result of zero therefore
    // shows that the call cleared it. The HRESULT goes to result when the caller wants it.
    uint32_t stream_on(uint32_t block, uint32_t delete_on_release, uint32_t* result = nullptr) {
        uint32_t* out = arena_.take<uint32_t>(4);
        *out = 0xDDDD;
        const uint32_t hr =
            guest().call(qor_srw_win_CreateStreamOnHGlobal, {block, delete_on_release, g32(out)});
        if (result != nullptr) *result = hr;
        return *out;
    }
    std::string read_all(uint32_t stream) {
        uint32_t* position = arena_.take<uint32_t>(8);
        // Slot 5 is Seek. Its 64-bit offset takes two 32-bit words, the low one first, followed by
        // the origin and the address of an 8-byte cell for the new position.
        EXPECT_EQ(method(stream, 5, {0, 0, STREAM_SEEK_SET, g32(position)}), 0u);
        char* buffer = arena_.take<char>(256);
        uint32_t* done = arena_.take<uint32_t>(4);
        // Slot 3 is Read. Asking for 256 bytes of a shorter stream still succeeds, and done says
        // how many came. Longer streams would be cut at 256. The position is left after the last
        // byte read.
        EXPECT_EQ(method(stream, 3, {g32(buffer), 256, g32(done)}), 0u);
        return std::string(buffer, *done);
    }
    GuestArena arena_;
};

// Built with an explicit length, because the bitmap holds zero bytes at which a plain C string
// would end.
const std::string kBitmapBytes(reinterpret_cast<const char*>(kBitmap), sizeof kBitmap);

TEST_F(OleBridge, StreamsOverFixedAndMoveableBlocks) {
    for (uint32_t delete_on_release : {0u, 1u}) {
        const uint32_t fixed = fixed_block(kBitmap, 70);
        uint32_t hr = 1;
        const uint32_t stream = stream_on(fixed, delete_on_release, &hr);
        ASSERT_EQ(hr, 0u);
        ASSERT_NE(stream, 0u);
        EXPECT_EQ(read_all(stream), kBitmapBytes);
        // A copy: the guest's block is freed at once when the stream deletes, else it stays.
        EXPECT_EQ(guest().call(qor_srw_win_GlobalSize, {fixed}) != 0, delete_on_release == 0);
        char* text = arena_.text("XY");
        uint32_t* done = arena_.take<uint32_t>(4);
        uint32_t* position = arena_.take<uint32_t>(8);
        // Goes back to the start, so that the two bytes of XY written next land on the B and M of
        // the stream.
        EXPECT_EQ(method(stream, 5, {0, 0, STREAM_SEEK_SET, g32(position)}), 0u);
        EXPECT_EQ(method(stream, 4, {g32(text), 2, g32(done)}), 0u);
        if (delete_on_release == 0) {
            // The guest's block still begins with BM although the stream was overwritten, so the
            // two do not share memory. This can only be looked at when the block was kept.
            EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(static_cast<uintptr_t>(fixed)), "BM", 2),
                      0);
            guest().call(qor_srw_win_GlobalFree, {fixed});
        }
        // Slot 2 is Release, and 0 says that this was the last reference.
        EXPECT_EQ(method(stream, 2, {}), 0u);

        const uint32_t moveable = moveable_block(kBitmap, 70);
        const uint32_t on_moveable = stream_on(moveable, delete_on_release);
        ASSERT_NE(on_moveable, 0u);
        EXPECT_EQ(read_all(on_moveable), kBitmapBytes);
        uint64_t native = 0;
        // The handle table must have lost the moveable block already, while the stream still
        // lives, exactly when deletion was asked for.
        EXPECT_EQ(qor_srw_handle_lookup(qor_srw_handle_table(), moveable, kQorHandleGlobalMemory,
                                        &native),
                  delete_on_release == 0);
        EXPECT_EQ(method(on_moveable, 2, {}), 0u);
        // Without deletion the block still belongs to the guest, which has to free it.
        if (delete_on_release == 0) guest().call(qor_srw_win_GlobalFree, {moveable});
    }
    // A block the runtime does not hold, and no cell.
    uint32_t hr = 0;
    // The unknown block gives a cleared cell as well as the error.
    EXPECT_EQ(stream_on(0x12345678, 1, &hr), 0u);
    EXPECT_EQ(hr, static_cast<uint32_t>(E_INVALIDARG));
    EXPECT_EQ(guest().call(qor_srw_win_CreateStreamOnHGlobal, {0, 1, 0}),
              static_cast<uint32_t>(E_INVALIDARG));
}

TEST_F(OleBridge, SeekStatAndQueryInterface) {
    // The stream takes the block over, so no free follows in this test.
    const uint32_t stream = stream_on(fixed_block(kBitmap, 70), 1);
    ASSERT_NE(stream, 0u);
    uint32_t* position = arena_.take<uint32_t>(8);
    // The two words together are the 64-bit offset -1. Counted from the end of 70 bytes that is
    // position 69.
    EXPECT_EQ(method(stream, 5, {0xFFFFFFFF, 0xFFFFFFFF, STREAM_SEEK_END, g32(position)}), 0u);
    EXPECT_EQ(position[0], 69u);
    EXPECT_EQ(position[1], 0u);
    // The structure in the guest's 32-bit layout is 72 bytes long: a 4-byte name pointer at 0, the
    // type at 4, the 64-bit size at 8 and a reserved word at 68. A native 64-bit layout would put
    // these elsewhere.
    auto* stat = arena_.take<uint8_t>(72);
    // The filler makes a field that was not written show up as 0xCC bytes.
    std::memset(stat, 0xCC, 72);
    EXPECT_EQ(method(stream, 12, {g32(stat), STATFLAG_NONAME}), 0u);
    uint32_t name = 1, type = 0;
    uint64_t size = 0;
    std::memcpy(&name, stat, 4);
    std::memcpy(&type, stat + 4, 4);
    std::memcpy(&size, stat + 8, 8);
    // STATFLAG_NONAME asks for no name, so the pointer must be null and there is no string to
    // free.
    EXPECT_EQ(name, 0u);
    EXPECT_EQ(type, 2u);  // STGTY_STREAM
    EXPECT_EQ(size, 70u);
    EXPECT_EQ(stat[72 - 1], 0u) << "the reserved word at 68 is written";

    auto* iid = arena_.take<GUID>(16);
    uint32_t* out = arena_.take<uint32_t>(4);
    *iid = kIidStream;
    // Asking the stream for its own interface gives the same guest address and adds a reference.
    // That is why the two releases at the end give 1 and then 0.
    EXPECT_EQ(method(stream, 0, {g32(iid), g32(out)}), 0u);
    EXPECT_EQ(*out, stream);
    *iid = kIidPicture;
    EXPECT_EQ(method(stream, 0, {g32(iid), g32(out)}), static_cast<uint32_t>(E_NOINTERFACE));
    // The cell still held the stream's address from the call before, so zero here was written by
    // the refusal.
    EXPECT_EQ(*out, 0u);
    EXPECT_EQ(method(stream, 0, {0, g32(out)}), static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(method(stream, 2, {}), 1u);
    EXPECT_EQ(method(stream, 2, {}), 0u);
}

TEST_F(OleBridge, PicturesOwnTheirHandlesAndRenderIntoAGuestDc) {
    const uint32_t stream = stream_on(fixed_block(kBitmap, 70), 1);
    ASSERT_NE(stream, 0u);
    auto* iid = arena_.take<GUID>(16);
    *iid = kIidPicture;
    uint32_t* out = arena_.take<uint32_t>(4);
    // The third argument is 0, so the picture is not asked to drop its original form, and 70 is
    // the number of bytes to read from the stream.
    ASSERT_EQ(guest().call(qor_srw_win_OleLoadPicture, {stream, 70, 0, g32(iid), g32(out)}), 0u);
    const uint32_t picture = *out;
    ASSERT_NE(picture, 0u);

    uint32_t* handle = arena_.take<uint32_t>(4);
    EXPECT_EQ(method(picture, 3, {g32(handle)}), 0u);
    const uint32_t first = *handle;
    EXPECT_NE(first, 0u);
    // Asking twice must give the same guest handle and count it once. Otherwise each call would
    // leave another entry to be cleaned up.
    EXPECT_EQ(method(picture, 3, {g32(handle)}), 0u);
    EXPECT_EQ(*handle, first);
    EXPECT_EQ(qor_srw_ole_owned_handle_count(picture), 1u);
    uint32_t* type = arena_.take<uint32_t>(4);
    *type = 0;
    EXPECT_EQ(method(picture, 5, {g32(type)}), 0u);
    // The type is a 16-bit value, so the upper half of the cell is masked out.
    EXPECT_EQ(*type & 0xFFFF, 1u);  // PICTYPE_BITMAP
    int32_t* width = arena_.take<int32_t>(4);
    int32_t* height = arena_.take<int32_t>(4);
    EXPECT_EQ(method(picture, 6, {g32(width)}), 0u);
    EXPECT_EQ(method(picture, 7, {g32(height)}), 0u);
    EXPECT_GT(*width, 0);

    // The game's own DC, registered as the GDI bridge registers one.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's DC. A new memory DC holds a one-colour bitmap, and a bitmap made to
    // match it would lose the colours checked below.
    HBITMAP target = CreateCompatibleBitmap(screen, 4, 4);
    ReleaseDC(nullptr, screen);
    SelectObject(memory, target);
    const uint32_t dc = qor_srw_handle_register(qor_srw_handle_table(),
                                                reinterpret_cast<uintptr_t>(memory), kQorHandleGdi);
    // Slot 8 is Render. The picture's own coordinates run upwards, so the source starts at the
    // full height and has a negative height, which draws it upright in the 2 x 2 pixels at 0, 0.
    EXPECT_EQ(method(picture, 8,
                     {dc, 0, 0, 2, 2, 0, static_cast<uint32_t>(*height),
                      static_cast<uint32_t>(*width), static_cast<uint32_t>(-*height), 0}),
              0u);
    // Row 1 of the target is the bitmap's bottom row: blue at x 0 and red at x 1. A picture drawn
    // upside down would have green and white here.
    EXPECT_EQ(GetPixel(memory, 0, 1) & 0xFFFFFF, RGB(0, 0, 255))
        << std::hex << GetPixel(memory, 0, 1);
    EXPECT_EQ(GetPixel(memory, 1, 1) & 0xFFFFFF, RGB(255, 0, 0))
        << std::hex << GetPixel(memory, 1, 1);
    // A DC value that is not in the handle table is refused before drawing.
    EXPECT_EQ(method(picture, 8, {0x12345678, 0, 0, 2, 2, 0, 0, 1, 1, 0}),
              static_cast<uint32_t>(E_INVALIDARG));

    // The caller's DC comes back as the caller's handle and stays the caller's.
    uint32_t* dc_out = arena_.take<uint32_t>(4);
    uint32_t* bitmap_out = arena_.take<uint32_t>(4);
    // Slot 11 is SelectPicture, which makes the caller's DC the picture's current one; slot 10
    // then reads it back. The bridge has to find the handle the guest already has for it, not
    // register a second one.
    EXPECT_EQ(method(picture, 11, {dc, g32(dc_out), g32(bitmap_out)}), 0u);
    EXPECT_EQ(method(picture, 10, {g32(dc_out)}), 0u);
    EXPECT_EQ(*dc_out, dc);

    // Another reference keeps the handles; the last release takes them.
    EXPECT_EQ(method(picture, 1, {}), 2u);
    // The count is back at 1, so the picture lives on and its handle must still be in the table.
    EXPECT_EQ(method(picture, 2, {}), 1u);
    uint64_t native = 0;
    EXPECT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), first, kQorHandleGdi, &native));
    method(picture, 2, {});
    EXPECT_FALSE(qor_srw_handle_lookup(qor_srw_handle_table(), first, kQorHandleGdi, &native));
    // The DC was registered by the test, so the end of the picture must not remove it, although it
    // was selected there.
    EXPECT_TRUE(qor_srw_handle_lookup(qor_srw_handle_table(), dc, kQorHandleGdi, &native));
    EXPECT_EQ(qor_srw_ole_owned_handle_count(picture), 0u);
    // The DC goes first, because GDI does not delete a bitmap that is still selected into one.
    DeleteDC(memory);
    DeleteObject(target);
    method(stream, 2, {});
}

TEST_F(OleBridge, BadPictureBytesAndArguments) {
    // The first two bytes are those of a bitmap file, so the failure has to come from the broken
    // content behind them.
    const unsigned char garbage[10] = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t stream = stream_on(fixed_block(garbage, 10), 1);
    ASSERT_NE(stream, 0u);
    auto* iid = arena_.take<GUID>(16);
    *iid = kIidPicture;
    uint32_t* out = arena_.take<uint32_t>(4);
    *out = 0xDDDD;
    const uint32_t hr =
        guest().call(qor_srw_win_OleLoadPicture, {stream, 10, 0, g32(iid), g32(out)});
    // The top bit of an HRESULT marks a failure. The exact code is the system's and is left open.
    EXPECT_NE(hr & 0x80000000u, 0u) << std::hex << hr;
    EXPECT_EQ(*out, 0u);
    EXPECT_EQ(read_all(stream).size(), 10u) << "the stream stays usable";
    // A missing interface id or result cell gives E_POINTER, while a stream address that the
    // bridge does not know gives E_INVALIDARG further down.
    EXPECT_EQ(guest().call(qor_srw_win_OleLoadPicture, {stream, 10, 0, 0, g32(out)}),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(guest().call(qor_srw_win_OleLoadPicture, {stream, 10, 0, g32(iid), 0}),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(guest().call(qor_srw_win_OleLoadPicture, {0x12345678, 10, 0, g32(iid), g32(out)}),
              static_cast<uint32_t>(E_INVALIDARG));
    // The failed loads must not have taken the test's reference to the stream, so it is released
    // here.
    method(stream, 2, {});
}

}  // namespace
