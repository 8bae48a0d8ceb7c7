// The start-up code patches on synthetic translated code: bytes before and after, and events.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "guest_memory.h"
#include "patch_test_support.h"
#include "core/startup_record.h"
#include "patches/startup_patches.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes past the current end are filled with 0x90 (nop) before the copy, so a pattern laid beyond
// the buffer leaves no zero bytes in between. Existing bytes under the new ones are overwritten.
void put(Bytes& code, size_t at, const Bytes& bytes) {
    if (code.size() < at + bytes.size()) code.resize(at + bytes.size(), 0x90);
    std::memcpy(&code[at], bytes.data(), bytes.size());
}

// Little-endian, as x86 stores immediates and displacements: 0x00400000 becomes 00 00 40 00.
Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Keeps the low 32 bits of the handle, since the immediates being patched are four bytes wide.
uint32_t module32() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
}

// xor edx,edx; mov ecx,0x10B; cmp word [eax+0x18],cx: the test for a 32-bit PE optional header.
// The immediate starts at byte 3, so the 64-bit magic 0x20B changes byte 4 from 01 to 02.
const Bytes kPeMagic = {0x31, 0xD2, 0xB9, 0x0B, 0x01, 0x00, 0x00, 0x66, 0x67, 0x39, 0x48, 0x18};
// Ends in the opcode of a mov to [r11d] without its immediate. The pattern is 17 bytes long, so
// the four-byte image base starts at pattern offset 17.
const Bytes kImageBase = {0x67, 0xC7, 0x45, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x67,
                          0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0xC7, 0x03};

TEST(ImageChecks, PeMagicBecomesThe64BitValue) {
    struct Case {
        size_t offset;
        bool patched;
    };
    // 127 is the last start position that is still searched. At 128 the whole pattern would end at
    // byte 140 of 200, so the search limit rejects it, not the end of the buffer.
    for (const Case c : {Case{10, true}, Case{127, true}, Case{128, false}}) {
        Bytes code(200, 0x90);
        put(code, c.offset, kPeMagic);
        CodePage page(code);
        // The null second argument leaves the image base half out, so this test sees the magic
        // change alone.
        qor_srw_patch_image_checks(page.code, nullptr);
        Bytes want = code;
        if (c.patched) {
            want[c.offset + 3] = 0x0B;
            want[c.offset + 4] = 0x02;
        }
        EXPECT_EQ(page.bytes(0, 200), want) << c.offset;
        // The page has to be executable and read-only again afterwards, whether or not anything
        // was patched.
        EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    }
}

TEST(ImageChecks, ImageBaseConstantsBecomeTheModuleHandle) {
    const uint32_t game_base = 0x00400000;
    // With both values equal, a replaced constant would look the same as an untouched one and the
    // comparison below would prove nothing.
    ASSERT_NE(module32(), game_base) << "the test executable is not at the game's base";
    Bytes code(400, 0x90);
    put(code, 5, kImageBase);
    // 5 + 17 = 22 is the pattern's own immediate. The copy at 60 stands alone, 55 bytes after the
    // match, and has to be replaced too.
    put(code, 22, u32(game_base));
    put(code, 60, u32(game_base));
    put(code, 5 + 160, u32(game_base));  // outside the 160 positions
    CodePage page(code);
    qor_srw_patch_image_checks(nullptr, page.code);
    Bytes want = code;
    put(want, 22, u32(module32()));
    put(want, 60, u32(module32()));
    EXPECT_EQ(page.bytes(0, 400), want);

    // An immediate that already is the module handle, or is zero, leaves the code as it was. The
    // 0x00400000 at 40 must survive, which shows that the value to replace is read from the
    // pattern and not fixed.
    for (uint32_t constant : {module32(), 0u}) {
        Bytes same(200, 0x90);
        put(same, 0, kImageBase);
        put(same, 17, u32(constant));
        put(same, 40, u32(0x00400000));
        CodePage unchanged(same);
        qor_srw_patch_image_checks(nullptr, unchanged.code);
        EXPECT_EQ(unchanged.bytes(0, 200), same) << constant;
    }
}

// A preset function: the 1680 compare at 20, the 1920 compare `distance` bytes after it and
// its branch opcode byte.
Bytes preset(size_t distance, uint8_t branch) {
    // The 1920 compare takes five bytes and 0F one, so the branch opcode lies at 20 + distance +
    // 6. With distance 5 the compare starts at 25 and the opcode is byte 31.
    Bytes code(256, 0x90);
    put(code, 20, {0x3D, 0x90, 0x06, 0x00, 0x00});
    put(code, 20 + distance, {0x3D, 0x80, 0x07, 0x00, 0x00, 0x0F, branch, 0x10, 0, 0, 0});
    return code;
}

// jne (0x85) turns into jb (0x82) and je (0x84) into jae (0x83), so widths above 1920 go the way
// 1920 does. The cases also pin the reach between the compares: 13 bytes is accepted, 14 is not.
TEST(UiPresets, TurnsOnlyTheExpectedBranches) {
    struct Case {
        const char* name;
        size_t distance;
        uint8_t branch;
        bool applied;
        uint8_t after;
    };
    // Slots 0x68 and 0x70 expect jne, the other three je; the fifth slot stays empty.
    const Case cases[4] = {
        {"jne 5 bytes on", 5, 0x85, true, 0x82},
        {"jne 14 bytes on", 14, 0x85, false, 0x85},
        {"je 13 bytes on", 13, 0x84, true, 0x83},
        {"je slot holding jne", 5, 0x85, false, 0x85},
    };
    // The record holds raw addresses into these pages, so they must outlive the patch call. The
    // checking loop deletes each one after reading its opcode.
    std::vector<CodePage*> pages;
    // Value initialisation zeroes the slots that the loop doesn't fill, which is how the fifth
    // function comes to be absent.
    QorSRWStartupRecord record{};
    for (int i = 0; i < 4; ++i) {
        pages.push_back(new CodePage(preset(cases[i].distance, cases[i].branch)));
        record.slots[qor_slot::ui_preset_0 + i] = reinterpret_cast<uint64_t>(pages.back()->code);
    }
    EventRecorder events;
    qor_srw_patch_ui_presets(&record);
    bool flags[5] = {};
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        flags[i] = c.applied;
        EXPECT_EQ(pages[i]->code[20 + c.distance + 6], c.after) << c.name;
        delete pages[i];
    }
    std::vector<PatchEvent> e = events.named("ui-preset-patches");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].category, "display");
    // The event code is the number of functions changed, here the first and third. The total still
    // counts the empty slot.
    EXPECT_EQ(e[0].code, 2u);
    EXPECT_EQ(member(e[0], "applied"), "2");
    EXPECT_EQ(member(e[0], "total"), "5");
    // The names follow slot order, so names[i] belongs to ui_preset_0 + i and has to move with it.
    const char* names[5] = {"f_00a49a70", "f_009c5330", "f_009943e0", "f_00cd1c60", "f_00cd9820"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(member(e[0], names[i]), flags[i] ? "true" : "false") << i;
}

TEST(UiPresets, AbsentAndTruncatedFunctionsAreNotApplied) {
    // The 1680 compare in the last bytes before unmapped memory: the scan stops there.
    Bytes tail = {0x3D, 0x90, 0x06, 0x00, 0x00, 0x90, 0x3D, 0x80};
    // The eight bytes occupy 4088 to 4095, with the 1920 compare cut after two of its five bytes.
    // A read beyond them would fault.
    CodePage page(tail, 4096 - tail.size());
    QorSRWStartupRecord record{};
    record.slots[qor_slot::ui_preset_1] =
        reinterpret_cast<uint64_t>(page.code + 4096 - tail.size());
    EventRecorder events;
    qor_srw_patch_ui_presets(&record);
    std::vector<PatchEvent> e = events.named("ui-preset-patches");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 0u);
    EXPECT_EQ(member(e[0], "f_009c5330"), "false");
}

// Gives the display override a known active state and a block at guest addresses for the float
// constants that the synthetic loads refer to.
struct CameraZTest : ::testing::Test {
    void SetUp() override {
        display_double() = DisplayDouble{};
        // Both the camera Z and the heap patch do nothing while the override is inactive, so it
        // has to be on before a test body runs.
        display_double().active = true;
        ASSERT_TRUE(constants.ok());
    }
    // The double is shared state, so an active override left behind would change the tests that
    // follow.
    void TearDown() override { display_double() = DisplayDouble{}; }
    // Returns the 32-bit address of the float, ready to be used as the load's displacement. A
    // later case overwrites the values of an earlier one at the same index.
    uint32_t constant(int index, float value) {
        float* at = reinterpret_cast<float*>(guest_ptr(constants.address())) + index;
        *at = value;
        return guest_address_of(at);
    }
    LowBlock constants{0x1000};
};

TEST_F(CameraZTest, FiveLoadsAreRedirectedToTheSlot) {
    float* slot = qor_srw_patch_ui_camera_z_slot();
    ASSERT_NE(slot, nullptr);
    const auto slot_address = reinterpret_cast<uint64_t>(slot);
    EXPECT_LE(slot_address + 4, 0x80000000ull) << "a sign-extended displacement reaches it";

    struct Case {
        const char* name;
        std::vector<float> values;
        unsigned patched;
        bool ok;
    };
    // The range includes both ends, -11.0 and -5.0. ok needs exactly the five expected loads, yet
    // fewer are still redirected: the second case patches three and reports false.
    const Case cases[] = {
        {"five in range, both ends", {-10.5f, -5.0f, -11.0f, -7.0f, -10.5f}, 5, true},
        {"-4.0 and -12.0 left alone", {-10.5f, -4.0f, -12.0f, -7.0f, -9.0f}, 3, false},
        {"four loads", {-10.5f, -10.5f, -10.5f, -10.5f}, 4, false},
    };
    for (const Case& c : cases) {
        Bytes code(190, 0x90);
        std::vector<uint32_t> es;
        for (size_t i = 0; i < c.values.size(); ++i) {
            const uint32_t e = constant(static_cast<int>(i), c.values[i]);
            es.push_back(e);
            const uint8_t store = i % 2 == 0 ? 0x50 : 0x58;  // fst and fstp
            // fld dword [disp32] takes seven bytes with its displacement at offset 3, so for i = 1
            // the load is at 32, the address at 35 and the store at 39.
            put(code, 2 + 30 * i, {0xD9, 0x04, 0x25});
            put(code, 5 + 30 * i, u32(e));
            put(code, 9 + 30 * i, {0x67, 0xD9, store, 0x08});
        }
        CodePage page(code);
        QorSRWStartupRecord record{};
        record.slots[qor_slot::ui_camera_z] = reinterpret_cast<uint64_t>(page.code);
        EventRecorder events;
        qor_srw_patch_ui_camera_z(&record);
        for (size_t i = 0; i < c.values.size(); ++i) {
            const bool in_range = c.values[i] >= -11.0f && c.values[i] <= -5.0f;
            uint32_t now;
            std::memcpy(&now, page.code + 5 + 30 * i, 4);
            // Only the displacement changes. A load whose constant is out of range keeps its own
            // address.
            EXPECT_EQ(now, in_range ? static_cast<uint32_t>(slot_address) : es[i]) << c.name << i;
        }
        std::vector<PatchEvent> e = events.named("ui-camera-z-patch");
        ASSERT_EQ(e.size(), 1u) << c.name;
        EXPECT_EQ(e[0].code, c.patched) << c.name;
        EXPECT_EQ(member(e[0], "patched_loads"), std::to_string(c.patched)) << c.name;
        EXPECT_EQ(member(e[0], "expected"), "5");
        EXPECT_EQ(member(e[0], "ok"), c.ok ? "true" : "false") << c.name;
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(slot_address));
        EXPECT_EQ(member(e[0], "slot_addr"), text);
    }
}

TEST(CameraZSlot, EndsWhereASignExtendedDisplacementReaches) {
    float near_code = 0;
    // A slot within reach is used in place and set to -10.5, so the same pointer comes back.
    EXPECT_EQ(qor_srw_patch_place_camera_z_slot(&near_code), &near_code);
    EXPECT_EQ(near_code, -10.5f);
    // A static slot past 2 GiB (as a library loaded there would have) is not used.
    float* fallback = qor_srw_patch_place_camera_z_slot(reinterpret_cast<float*>(0x7FFFFFFEull));
    // 0x7FFFFFFE starts below 2 GiB, but its four bytes would end at 0x80000002. The address is
    // made up, so touching it would fault; a different slot must be returned.
    ASSERT_NE(fallback, nullptr);
    EXPECT_LE(reinterpret_cast<uint64_t>(fallback) + 4, 0x80000000ull);
    EXPECT_EQ(*fallback, -10.5f);
}

// Three nine-byte stores to [r11d+0x10], +0x14 and +0x18 with the sizes 0x280000, 0x34A000 and
// 0x20B000. Their immediates are at pattern offsets 5, 14 and 23, hence 105, 114 and 123 in the
// test below.
const Bytes kHeapStores = {0x67, 0x41, 0xC7, 0x43, 0x10, 0x00, 0x00, 0x28, 0x00,
                           0x67, 0x41, 0xC7, 0x43, 0x14, 0x00, 0xA0, 0x34, 0x00,
                           0x67, 0x41, 0xC7, 0x43, 0x18, 0x00, 0xB0, 0x20, 0x00};

TEST_F(CameraZTest, DynamicHeapSizesAreRaised) {
    Bytes code(300, 0x90);
    put(code, 100, kHeapStores);
    CodePage page(code);
    EventRecorder events;
    EXPECT_TRUE(qor_srw_patch_dynamic_heap(page.code));
    Bytes want = code;
    put(want, 105, u32(0x500000));
    put(want, 114, u32(0x1000000));
    put(want, 123, u32(0x600000));
    EXPECT_EQ(page.bytes(0, 300), want);
    std::vector<PatchEvent> e = events.named("dynamic-heap-patch");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 3u);
    EXPECT_EQ(member(e[0], "ok"), "true");
    EXPECT_EQ(member(e[0], "vb_total"), "0x01000000");

    // The stores cut by unmapped memory are not searched past it.
    CodePage cut(Bytes(kHeapStores.begin(), kHeapStores.begin() + 20), 4096 - 20);
    // Drops the event of the successful call, so the count of one below belongs to the cut copy.
    events.clear();
    EXPECT_FALSE(qor_srw_patch_dynamic_heap(cut.code + 4096 - 20));
    e = events.named("dynamic-heap-patch");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 0u);
    EXPECT_EQ(member(e[0], "ok"), "false");
    // The pattern is 27 bytes long, so a limit of 26 leaves no position where it fits.
    EXPECT_FALSE(qor_srw_patch_replace_heap_sizes(page.code, 26)) << "limit below the pattern";
}

// Both patterns are complete and the constant is in range, so the inactive flag alone is what
// keeps the code and the event log untouched.
TEST_F(CameraZTest, InactiveOverrideWritesNeitherCodeNorEvents) {
    display_double().active = false;
    Bytes code(200, 0x90);
    put(code, 0, {0xD9, 0x04, 0x25});
    put(code, 3, u32(constant(0, -10.5f)));
    put(code, 7, {0x67, 0xD9, 0x50, 0x08});
    put(code, 50, kHeapStores);
    CodePage page(code);
    QorSRWStartupRecord record{};
    record.slots[qor_slot::ui_camera_z] = reinterpret_cast<uint64_t>(page.code);
    EventRecorder events;
    qor_srw_patch_ui_camera_z(&record);
    EXPECT_FALSE(qor_srw_patch_dynamic_heap(page.code + 50));
    EXPECT_EQ(page.bytes(0, 200), code);
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
