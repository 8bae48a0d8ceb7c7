// The UI panel recompute for the target size and the menu row's label writer, on guest
// structures in low memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/menu_hooks.h"
#include "patches/resolution_catalog.h"

namespace {

// The inputs of one recompute. The first eight floats go into the quad, as the builder would write
// them; the limits, caps, anchors and mirror flags go into the source structure through
// set_source.
struct Panel {
    float X, Y, U0, V0, SW, SH, KU, KV;
    float limit_x, limit_y, cap_x, cap_y;
    int32_t anchor_x, anchor_y;
    uint8_t mirror_x, mirror_y;
};

// What the builder writes: the panel's size and source fields, the rest a recognisable filler.
std::vector<float> built(const Panel& p) {
    std::vector<float> q(50);
    // Every float gets a different value, so one that is overwritten or moved by mistake shows up
    // with its index.
    for (int i = 0; i < 50; ++i) q[i] = 1000.0f + i;
    q[4] = p.X, q[5] = p.Y, q[6] = p.U0, q[7] = p.V0, q[8] = p.SW, q[9] = p.SH, q[10] = p.KU,
    q[11] = p.KV;
    return q;
}

// One panel, one target size and the floats expected in the quad. The byte offsets divided by 4
// give the float indices: 80 is float 20, 128 is float 32 and 176 is float 44.
struct QuadCase {
    const char* name;
    Panel panel;
    uint32_t w, h;
    // Zero for anchor 0. In the anchored case x is minus half of the panel's 400, and y is minus
    // the full 100 plus 1.5, one source unit at the target scale.
    float offset[2];      // +0, +4
    // Three pieces (left cap, middle, right cap) with u, v at the start and u, v at the end,
    // multiplied by KU and KV. In the worked example the left cap runs from u (10 + 1) * 0.5 = 5.5
    // to (10 + 1 + 16) * 0.5 = 13.5, and v from 28 * 0.25 = 7 to 62 * 0.25 = 15.5. A mirror swaps
    // the ends of its axis; the horizontal one also drops the one-unit inset, so that u starts at
    // 105 and ends at 5.
    float rects[12];      // +80..+127
    // Four floats for each piece: x, y, 0 and the end v before KV, which is 62, or 28 with a
    // vertical mirror. The worked x values are the inset 1.5, the cap's 24 and 24 + 352 = 376; a
    // centre anchor moves them by -200.
    float positions[12];  // +128..+175
    // Width and height of the three pieces. The left cap loses the inset, 24 - 1.5 = 22.5. When
    // the panel is only 20 wide, each cap is cut to 10, the middle gets 0 and the left cap keeps
    // 8.5.
    float sizes[6];       // +176..+199
};

const Panel kExample = {400, 100, 10, 20, 200, 50, 0.5f, 0.25f, 16, 8, 16, 8, 0, 0, 0, 0};

Panel with(Panel p, int32_t ax, int32_t ay, uint8_t mx, uint8_t my) {
    p.anchor_x = ax, p.anchor_y = ay, p.mirror_x = mx, p.mirror_y = my;
    return p;
}

// Worked by hand for 1920x1080 (sx = sy = 1.5): B 16, Bs 24, Fb 16, mid 352, midU 168, I 8,
// Is 12, Iu 8, G 24, Mw 352, Ht 100, v from 28 to 62.
const QuadCase kQuadCases[] = {
    {"worked example",
     kExample,
     1920,
     1080,
     {0, 0},
     {5.5f, 7, 13.5f, 15.5f, 13, 7, 97, 15.5f, 97, 7, 105, 15.5f},
     {1.5f, 0, 0, 62, 24, 0, 0, 62, 376, 0, 0, 62},
     {22.5f, 100, 352, 100, 24, 100}},
    {"horizontal mirror",
     with(kExample, 0, 0, 1, 0),
     1920,
     1080,
     {0, 0},
     {105, 7, 97, 15.5f, 97, 7, 13, 15.5f, 13, 7, 5, 15.5f},
     {0, 0, 0, 62, 24, 0, 0, 62, 376, 0, 0, 62},
     {24, 100, 352, 100, 24, 100}},
    {"vertical mirror",
     with(kExample, 0, 0, 0, 1),
     1920,
     1080,
     {0, 0},
     {5.5f, 15.5f, 13.5f, 7, 13, 15.5f, 97, 7, 97, 15.5f, 105, 7},
     {1.5f, 0, 0, 28, 24, 0, 0, 28, 376, 0, 0, 28},
     {22.5f, 100, 352, 100, 24, 100}},
    {"centre and far-edge anchors",
     with(kExample, 1, 2, 0, 0),
     1920,
     1080,
     {-200, -98.5f},
     {5.5f, 7, 13.5f, 15.5f, 13, 7, 97, 15.5f, 97, 7, 105, 15.5f},
     {-198.5f, -98, 0, 62, -176, -98, 0, 62, 176, -98, 0, 62},
     {22.5f, 100, 352, 100, 24, 100}},
    {"no middle left",
     {20, 100, 10, 20, 200, 50, 0.5f, 0.25f, 16, 8, 16, 8, 0, 0, 0, 0},
     1920,
     1080,
     {0, 0},
     // B 16, Bs 10, Fb 6.667, mid 0, midU 0: the middle has no width.
     {5.5f, 7, (11 + 20.0f / 3) * 0.5f, 15.5f, 13, 7, 13, 15.5f, (210 - 20.0f / 3) * 0.5f, 7, 105,
      15.5f},
     {1.5f, 0, 0, 62, 10, 0, 0, 62, 10, 0, 0, 62},
     {8.5f, 100, 0, 0, 10, 100}},
};

// Quad and source share one low block, 0x400 bytes apart, so the 200 bytes of the quad cannot
// reach the source.
struct QuadTest : ::testing::Test {
    LowBlock block{0x1000};
    uint32_t quad() const { return block.address(); }
    uint32_t source() const { return block.address() + 0x400; }
    float* q() const { return reinterpret_cast<float*>(guest_ptr(quad())); }
    void set_source(const Panel& p) {
        auto* s = reinterpret_cast<uint8_t*>(guest_ptr(source()));
        // Clears the whole structure first, so nothing of an earlier case remains in the bytes
        // between the fields.
        std::memset(s, 0, 80);
        std::memcpy(s + 12, &p.limit_x, 4);
        std::memcpy(s + 16, &p.limit_y, 4);
        std::memcpy(s + 20, &p.cap_x, 4);
        std::memcpy(s + 24, &p.cap_y, 4);
        std::memcpy(s + 28, &p.anchor_x, 4);
        std::memcpy(s + 32, &p.anchor_y, 4);
        s[73] = p.mirror_x;
        s[74] = p.mirror_y;
    }
    // One builder call through the two bodies; `build` false: the builder returns early.
    void run(const Panel& p, bool build, const std::vector<float>& before) {
        set_source(p);
        std::memcpy(q(), before.data(), 200);
        // Starts with non-zero words, so a state that the first body leaves unset would count as
        // armed.
        uint32_t state[3] = {9, 9, 9};
        qor_srw_menu_on_quad_before(source(), quad(), state);
        // Building overwrites all 50 floats, including what the first body planted in floats 4 and
        // 5. The second body can tell from them whether the builder ran.
        if (build) std::memcpy(q(), built(p).data(), 200);
        qor_srw_menu_on_quad_after(source(), quad(), state);
    }
    void SetUp() override {
        // The display double is shared by the whole process, so each test starts from its defaults
        // and puts them back at the end.
        display_double() = DisplayDouble{};
        display_double().active = true;
        display_double().configured = true;
    }
    void TearDown() override { display_double() = DisplayDouble{}; }
};

TEST_F(QuadTest, RecomputeTable) {
    for (const QuadCase& c : kQuadCases) {
        SCOPED_TRACE(c.name);
        display_double().target_w = c.w;
        display_double().target_h = c.h;
        run(c.panel, true, std::vector<float>(50, 0.0f));
        // The expectation starts from what the builder wrote, so floats 4 to 19 must come through
        // the recompute unchanged: the eight panel fields and the fillers 1012 to 1019.
        std::vector<float> want = built(c.panel);
        want[0] = c.offset[0], want[1] = c.offset[1], want[2] = 0, want[3] = 0;
        for (int i = 0; i < 12; ++i) want[20 + i] = c.rects[i];
        for (int i = 0; i < 12; ++i) want[32 + i] = c.positions[i];
        for (int i = 0; i < 6; ++i) want[44 + i] = c.sizes[i];
        // Compared with a small tolerance, because the case with 20 / 3 has no exact float value.
        for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(q()[i], want[i]) << "float " << i;
    }
}

TEST_F(QuadTest, UntouchedWhereNothingIsToBeDone) {
    const std::vector<float> before(50, 3.0f);
    // The builder did not build: the two words come back, nothing else changes.
    display_double().target_w = 2560;
    display_double().target_h = 1440;
    run(kExample, false, before);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(q()[i], before[i]) << i;

    struct Case {
        const char* name;
        bool active;
        uint32_t w, h;
    };
    // Each case removes one condition for the recompute: a target that differs from 1280x720, an
    // active override, a target at all.
    for (const Case& c : {Case{"1280x720", true, 1280, 720}, Case{"inactive", false, 2560, 1440},
                          Case{"no target", true, 0, 0}}) {
        display_double().active = c.active;
        display_double().target_w = c.w;
        display_double().target_h = c.h;
        set_source(kExample);
        // These are the steps of run() written out, because the state and the quad have to be
        // looked at between the two bodies.
        std::memcpy(q(), before.data(), 200);
        uint32_t state[3] = {9, 9, 9};
        qor_srw_menu_on_quad_before(source(), quad(), state);
        EXPECT_EQ(state[2], 0u) << c.name << ": not armed";
        EXPECT_EQ(q()[4], 3.0f) << c.name << ": no sentinel planted";
        std::memcpy(q(), built(kExample).data(), 200);
        qor_srw_menu_on_quad_after(source(), quad(), state);
        std::vector<float> want = built(kExample);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(q()[i], want[i]) << c.name << " " << i;
    }
    // A quad that is not writable for 200 bytes is left alone.
    display_double().active = true;
    // Override and target are valid again, so only the quad's address can keep the state at 0.
    display_double().target_w = 2560;
    display_double().target_h = 1440;
    // Only the first 100 of the 200 bytes lie inside the block.
    const uint32_t tail = block.address() + 0x1000 - 100;
    uint32_t state[3] = {9, 9, 9};
    qor_srw_menu_on_quad_before(source(), tail, state);
    EXPECT_EQ(state[2], 0u);
}

// A message data block for the label writer, as the game lays it out.
struct LabelFixture {
    LowBlock block{0x4000};
    // Offsets count from the start of the block. The message data begins at 0x2000, and the
    // offsets stored inside it count from there.
    uint32_t& word(uint32_t offset) { return *guest_ptr(block.address() + offset); }
    uint32_t row() { return block.address(); }
    uint32_t m() { return block.address() + 0x2000; }
    // The writer has to follow row, owner, table entry, text object and holder by address, then
    // message, line and record by offset. Every count is 1, so index 0 is the only valid one and
    // BadStructures can break one link at a time.
    LabelFixture() {
        const uint32_t b = block.address();
        word(24) = b + 0x100;           // owner
        word(60) = 0;                   // entry 0
        word(0x100 + 124) = b + 0x200;  // table
        word(0x100 + 128) = 1;
        word(0x200 + 1008) = b + 0x1000;  // text object
        word(0x1000 + 20) = b + 0x1100;   // holder
        word(0x1000 + 168) = 0;
        word(0x1000 + 172) = 0;
        word(0x1100 + 4) = m();
        word(0x2000 + 0) = 0x40;  // messages
        word(0x2000 + 4) = 1;
        word(0x2000 + 8) = 0x400;    // fonts
        word(0x2000 + 40 + 0) = 0;   // unused
        word(0x2000 + 0x40) = 0x80;  // line table
        word(0x2000 + 0x44) = 1;
        word(0x2000 + 0x80) = 0x100;  // record
        word(0x2000 + 0x84) = 1;
        // Font 7: digits and 'x', glyph = 0x700 + character; the record has a space token of font
        // 7, which names the font.
        uint32_t n = 0;
        // A font entry has 8 bytes: font and character as 16-bit values, then the 32-bit glyph
        // code. '1' (0x31) becomes 0x731.
        for (char c : std::string("0123456789x")) {
            *reinterpret_cast<uint16_t*>(guest_ptr(m() + 0x400 + 8 * n)) = 7;
            *reinterpret_cast<uint16_t*>(guest_ptr(m() + 0x400 + 8 * n + 2)) = uint16_t(c);
            word(0x2000 + 0x400 + 8 * n + 4) = 0x700u + uint32_t(c);
            ++n;
        }
        word(0x2000 + 12) = n;
        // Three tokens: the glyph of '1', a space with font 7 in its upper half, and the end mark
        // 0x8000. The end counts in the token count but not in the width, so 30 is the width of
        // two tokens.
        word(0x2000 + 0x200) = 0x731;
        word(0x2000 + 0x204) = 0x8001 | (7u << 16);
        word(0x2000 + 0x208) = 0x8000;
        word(0x2000 + 0x100) = 0x200;  // token offset
        word(0x2000 + 0x10C) = 3;      // token count
        word(0x2000 + 0x110) = 30;     // width
    }
};

TEST(MenuLabel, EncodesCapsAndReportsOnce) {
    LabelFixture f;
    QorSRWResolutionCatalogState state;
    EventRecorder events;
    const std::string forty(40, '1');
    ASSERT_TRUE(qor_srw_menu_set_label_text(state, f.row(), forty));
    // Read after the call, because the writer may point the record at a buffer of its own.
    const uint32_t tokens_at = f.m() + f.word(0x2000 + 0x100);
    EXPECT_EQ(f.word(0x2000 + 0x10C), 31u) << "30 tokens and the end";
    for (int i = 0; i < 30; ++i) EXPECT_EQ(*guest_ptr(tokens_at + 4 * i), 0x731u) << i;
    EXPECT_EQ(*guest_ptr(tokens_at + 120), 0x8000u);
    // 15 for each token times 30 gives 450; the + 1 rounds the division by 2 to the nearest.
    EXPECT_EQ(f.word(0x2000 + 0x110), (30u * 30 + 1) / 2) << "width scaled from 2 tokens over 30";
    std::vector<PatchEvent> e = events.named("menu-res-text");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, 30u);
    EXPECT_EQ(member(e[0], "font_id"), "7");

    // A wrong count is planted to show that a repeated label still rewrites the record, although
    // it sends no event.
    f.word(0x2000 + 0x10C) = 99;
    EXPECT_TRUE(qor_srw_menu_set_label_text(state, f.row(), forty));
    EXPECT_EQ(f.word(0x2000 + 0x10C), 31u) << "the fields are written again";
    EXPECT_EQ(events.named("menu-res-text").size(), 1u) << "the same label is reported once";

    EXPECT_TRUE(qor_srw_menu_set_label_text(state, f.row(), "1 x"));
    EXPECT_EQ(*guest_ptr(tokens_at + 4), 0x8001u | (7u << 16)) << "a space carries the font";
    EXPECT_EQ(events.named("menu-res-text").size(), 2u);

    // A marker value: a refused label must leave the record as it is.
    f.word(0x2000 + 0x10C) = 77;
    EXPECT_FALSE(qor_srw_menu_set_label_text(state, f.row(), "(:)"))
        << "no glyph for any character";
    EXPECT_EQ(f.word(0x2000 + 0x10C), 77u);
    EXPECT_FALSE(qor_srw_menu_set_label_text(state, f.row(), ""));
    EXPECT_FALSE(qor_srw_menu_set_label_text(state, 0, "1"));
    // The guest reads the tokens through 32-bit addresses, so the whole buffer must end at or
    // below 4 GiB.
    if (state.glyph_buffer != nullptr) {
        EXPECT_LE(reinterpret_cast<uint64_t>(state.glyph_buffer) + 256, 0x100000000ull);
    }
}

TEST(MenuLabel, BadStructuresChangeNothing) {
    struct Case {
        const char* name;
        uint32_t offset;  // into the fixture block
        uint32_t value;
    };
    // Each case changes one word of a valid fixture. For the wrapping table, 0xFFFFFC10 + 1008 is
    // 0 in 32 bits. For the font table, 0x2000 + 0x1FF8 leaves 8 bytes of the block, room for one
    // entry of eleven.
    const Case cases[] = {
        {"entry index out of range", 60, 1},
        {"owner pointer 0", 24, 0},
        {"unmapped owner", 24, 0x10},
        {"table wrapping to 0", 0x100 + 124, 0xFFFFFC10},  // table + 1008 wraps
        {"message index past the count", 0x1000 + 168, 1},
        {"negative line index", 0x1000 + 172, 0xFFFFFFFF},
        {"font count 0", 0x2000 + 12, 0},
        {"huge font count", 0x2000 + 12, 0x100001},
        {"font table past the block", 0x2000 + 8, 0x1FF8},
        {"line flag 0", 0x2000 + 0x84, 0},
    };
    for (const Case& c : cases) {
        LabelFixture f;
        f.word(c.offset) = c.value;
        QorSRWResolutionCatalogState state;
        f.word(0x2000 + 0x10C) = 3;
        EXPECT_FALSE(qor_srw_menu_set_label_text(state, f.row(), "1920")) << c.name;
        // The token count and the token offset must both keep their values, so a failed write does
        // not leave a half-changed record.
        EXPECT_EQ(f.word(0x2000 + 0x10C), 3u) << c.name;
        EXPECT_EQ(f.word(0x2000 + 0x100), 0x200u) << c.name;
    }
}

}  // namespace
