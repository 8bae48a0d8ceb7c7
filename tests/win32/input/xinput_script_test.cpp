// The auto-input script: parsing, the controls at a frame and the packed state that decides
// whether a poll is a new packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/input/xinput_script.h"

namespace {

// Returns the entries and reports separately whether there was a script at all, since a script can
// be present and still yield no entry.
std::vector<QorSRWAutoInputEntry> parse(const std::string& text, bool* present = nullptr) {
    std::vector<QorSRWAutoInputEntry> entries;
    const bool p = qor_srw_auto_input_parse(text.data(), text.size(), &entries);
    if (present != nullptr) *present = p;
    return entries;
}

// Expected controls, in the order the table's initialisers list them: buttons, triggers, left
// stick, right stick.
struct Expect {
    uint16_t buttons;
    uint8_t lt, rt;
    int16_t lx, ly, rx, ry;
};

TEST(AutoInputScript, ControlsAtFrames) {
    struct Case {
        const char* script;
        uint64_t frame;
        Expect want;
    };
    const Case cases[] = {
        {"100:START,160:A:30", 99, {0, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 100, {0x0010, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 114, {0x0010, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 115, {0, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 160, {0x1000, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 189, {0x1000, 0, 0, 0, 0, 0, 0}},
        {"100:START,160:A:30", 190, {0, 0, 0, 0, 0, 0, 0}},
        {"5:LX+,5:LX-", 5, {0, 0, 0, -30000, 0, 0, 0}},
        {"5:LX-,5:LX+", 5, {0, 0, 0, 30000, 0, 0, 0}},
        {"5:LT,5:LT", 5, {0, 255, 0, 0, 0, 0, 0}},
        {"5:0x3000", 5, {0x3000, 0, 0, 0, 0, 0, 0}},
        {"5:0X3000", 5, {0x3000, 0, 0, 0, 0, 0, 0}},
        {"5:a,5:A ", 5, {0, 0, 0, 0, 0, 0, 0}},
        {"5:A,5:B,5:RT,5:RY-,5:LY+", 6, {0x3000, 0, 255, 0, 30000, 0, -30000}},
        {"0:UP,0:DOWN,0:LEFT,0:RIGHT,0:BACK,0:LS,0:RS,0:LB,0:RB,0:X,0:Y",
         0,
         {0xC3EF, 0, 0, 0, 0, 0, 0}},
        {"0:RX+:3,0:RX-:2", 1, {0, 0, 0, 0, 0, -30000, 0}},
        {"0:RX+:3,0:RX-:2", 2, {0, 0, 0, 0, 0, 30000, 0}},
        {" ,, 7:Y", 7, {0x8000, 0, 0, 0, 0, 0, 0}},
        {"  12:B:0", 26, {0x2000, 0, 0, 0, 0, 0, 0}},  // duration 0 means 15
        {"12:B:0", 27, {0, 0, 0, 0, 0, 0, 0}},
        {"12 :B:2", 13, {0x2000, 0, 0, 0, 0, 0, 0}},  // strtoll stops at the blank
        {"x:B:2", 1, {0x2000, 0, 0, 0, 0, 0, 0}},     // no digits: frame 0
        {"3:B:2junk", 4, {0x2000, 0, 0, 0, 0, 0, 0}},
        {"3:B:2:9", 4, {0x2000, 0, 0, 0, 0, 0, 0}},  // DURATION "2:9" converts to 2
        {"3:B:2:9", 5, {0, 0, 0, 0, 0, 0, 0}},
        // Hexadecimal buttons: the low 16 bits of every digit, never a saturated value.
        {"1:0x123456789ABCDEF0123", 1, {0x0123, 0, 0, 0, 0, 0, 0}},
        {"1:0xFFFFFFFFFFFFFFFFF1234", 1, {0x1234, 0, 0, 0, 0, 0, 0}},
        {"1:0x12G4", 1, {0, 0, 0, 0, 0, 0, 0}},
        {"1:0x", 1, {0, 0, 0, 0, 0, 0, 0}},
        {"1:0x7", 1, {0x0007, 0, 0, 0, 0, 0, 0}},
        // Ranges that wrap cover nothing, and hostile numbers parse without harm.
        {"-5:A", 5, {0, 0, 0, 0, 0, 0, 0}},
        {"5:A:-3", 5, {0, 0, 0, 0, 0, 0, 0}},
        {"99999999999999999999999:A", 5, {0, 0, 0, 0, 0, 0, 0}},
        {"1:A:99999999999999999999999", 1000000000, {0x1000, 0, 0, 0, 0, 0, 0}},
        {"no colon,2:X", 2, {0x4000, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " @" + std::to_string(c.frame));
        const QorSRWAutoInputControls got = qor_srw_auto_input_combine(parse(c.script), c.frame);
        EXPECT_EQ(got.buttons, c.want.buttons);
        EXPECT_EQ(got.left_trigger, c.want.lt);
        EXPECT_EQ(got.right_trigger, c.want.rt);
        EXPECT_EQ(got.lx, c.want.lx);
        EXPECT_EQ(got.ly, c.want.ly);
        EXPECT_EQ(got.rx, c.want.rx);
        EXPECT_EQ(got.ry, c.want.ry);
    }
}

TEST(AutoInputScript, PresenceAndEntries) {
    // Starts as true so that the false expected below must have been written by the parser.
    bool present = true;
    EXPECT_TRUE(parse("", &present).empty());
    EXPECT_FALSE(present);
    // A value that yields no entry is still a script.
    EXPECT_TRUE(parse("nothing here", &present).empty());
    EXPECT_TRUE(present);

    std::string at_limit = "1:A";
    // Fills up to 2047 characters with commas, which add no entries, so the one entry is still
    // "1:A".
    at_limit.resize(2047, ',');
    EXPECT_EQ(parse(at_limit, &present).size(), 1u);
    EXPECT_TRUE(present);
    // At 2048 characters the whole text is refused rather than cut: no entries, and it counts as
    // no script.
    std::string too_long = at_limit + ",";
    EXPECT_TRUE(parse(too_long, &present).empty());
    EXPECT_FALSE(present);

    const auto entries = parse("100:START,160:A:30,bad,7:LX-");
    // Stops here on a wrong count, because the lines below index the entries. "bad" has no colon
    // and is dropped without disturbing its neighbours.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].start, 100u);
    // The end is exclusive: 100 + 15 = 115, and below 160 + 30 = 190.
    EXPECT_EQ(entries[0].end, 115u);
    EXPECT_EQ(entries[1].start, 160u);
    EXPECT_EQ(entries[1].end, 190u);
    EXPECT_EQ(entries[2].lx, -30000);
}

TEST(AutoInputScript, PackedStateSeesEveryLeftStickAndButtonChange) {
    QorSRWAutoInputControls a;
    a.buttons = 0x1234;
    a.left_trigger = 0x56;
    a.right_trigger = 0x78;
    a.lx = -30000;  // 0x8AD0
    a.ly = 0;
    EXPECT_EQ(qor_srw_auto_input_pack(a), 0x00008AD078561234ull);
    QorSRWAutoInputControls b = a;
    b.ly = 30000;  // 0x7530: a sign-extended LX would hide it
    EXPECT_EQ(qor_srw_auto_input_pack(b), 0x75308AD078561234ull);
    EXPECT_NE(qor_srw_auto_input_pack(a), qor_srw_auto_input_pack(b));
    QorSRWAutoInputControls c = b;
    c.rx = 123;
    c.ry = -5;
    EXPECT_EQ(qor_srw_auto_input_pack(c), qor_srw_auto_input_pack(b))
        << "the right stick is no packet";
}

}  // namespace
