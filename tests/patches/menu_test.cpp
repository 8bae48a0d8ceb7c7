// The resolution menu on a synthetic menu: the real installer hooks the fixture's menu
// functions, which are called through the call gate with a "parts" row object and a message
// data block, and the bodies drive the catalog, the game variables, the label and the events.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/event_hub.h"
#include "core/guest_abi.h"
#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/code_patcher.h"
#include "patches/menu_hooks.h"
#include "patches/resolution_catalog.h"

extern "C" {
// Shared with the fixture's menu functions: the tests read the state that menu_select received,
// and set the answer of menu_dirty, whether menu_quad builds, and the 50 words it builds from.
extern uint32_t menu_data, menu_seen_select_state, menu_game_dirty, menu_quad_build;
extern uint32_t menu_quad_template[50];
void menu_anchor();
void menu_init();
void menu_commit();
void menu_select();
void menu_quad();
void menu_dirty();
void engine_print_cc();
void guest_call_method0();
void guest_call_method1();
void guest_call_method();
void guest_call_cdecl3();
}

namespace {

constexpr uint64_t kDelta = 0x40000000;

// The game's static data at game address + 0x40000000.
struct DataImage {
    // The reservation covers game addresses 0x01800000 up to 0x02000000. Its place is fixed
    // because the game variables are found by adding kDelta; if something else occupies the range,
    // base is null and the suite's set-up stops.
    void* base;
    DataImage()
        : base(VirtualAlloc(reinterpret_cast<void*>(0x41800000), 0x800000, MEM_RESERVE | MEM_COMMIT,
                            PAGE_READWRITE)) {}
    ~DataImage() { VirtualFree(base, 0, MEM_RELEASE); }
    // Example: 0x01F20668 is read at 0x41F20668. Only addresses inside the reserved range may be
    // passed.
    static uint32_t& at(uint32_t game_address) {
        return *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(game_address + kDelta));
    }
};

// Font table: glyph code = font * 0x100 + character. Font 3 has the digits and 'x', font 0 the
// punctuation, so a label needs both lookups.
struct Font {
    // Two 16-bit fields and one 32-bit field make 8 bytes without padding. MenuRow copies the
    // table into guest memory as raw bytes, so the layout must stay like this.
    uint16_t font, character;
    uint32_t glyph;
};
std::vector<Font> fonts() {
    std::vector<Font> out;
    for (char c : std::string("():")) out.push_back({0, uint16_t(c), uint32_t(c)});
    for (char c : std::string("0123456789x")) out.push_back({3, uint16_t(c), 0x300u + uint32_t(c)});
    return out;
}

// The menu row, its list owner, text object and the message data block, in one low block.
struct MenuRow {
    // The path to the text runs from the row to its owner, the table entry, the text object and
    // the holder, then into the message data. Up to there the links are guest addresses; inside
    // the message data they are offsets from m().
    LowBlock block{0x10000};
    uint32_t base() const { return block.address(); }
    uint32_t& word(uint32_t offset) const { return *guest_ptr(base() + offset); }
    uint32_t parts() const { return base() + 0x0000; }
    uint32_t owner() const { return base() + 0x0400; }
    uint32_t table() const { return base() + 0x0800; }  // two 1024-byte entries
    uint32_t object() const { return base() + 0x1000; }
    uint32_t holder() const { return base() + 0x1200; }
    uint32_t m() const { return base() + 0x2000; }
    // Offsets inside the message data block.
    static constexpr uint32_t kMessages = 0x100, kLines = 0x200, kRecord = 0x300, kTokens = 0x400,
                              kFonts = 0x800;
    uint32_t record() const { return m() + kRecord; }

    MenuRow() {
        word(24) = owner();
        word(60) = 1;  // entry index
        // 5 is the neutral state. In these tests 4 steps back, 6 steps forward, and the hooks
        // bring both words back to 5.
        word(244) = 5;
        word(284) = 5;
        word(0x400 + 124) = table();
        word(0x400 + 128) = 2;
        word(0x800 + 1024 + 1008) = object();
        word(0x1000 + 20) = holder();
        word(0x1000 + 168) = 0;  // message index
        word(0x1000 + 172) = 1;  // line index
        // A non-zero mark; a label change must clear this word.
        word(0x1000 + 184) = 0x77;
        word(0x1200 + 4) = m();
        const std::vector<Font> table = fonts();
        const uint32_t mo = 0x2000;
        word(mo + 0) = kMessages;
        word(mo + 4) = 1;
        word(mo + 8) = kFonts;
        word(mo + 12) = static_cast<uint32_t>(table.size());
        word(mo + kMessages + 0) = kLines;
        word(mo + kMessages + 4) = 2;
        word(mo + kLines + 20 + 0) = kRecord;  // line 1
        word(mo + kLines + 20 + 4) = 1;
        // The game's own text: "1280x720" in font 3, 9 tokens with the end, width 160.
        const std::string game = "1280x720";
        // The character code added to 0x300 gives the glyph: '1' (0x31) becomes 0x331.
        for (size_t i = 0; i < game.size(); ++i) word(mo + kTokens + 4 * i) = 0x300 + game[i];
        word(mo + kTokens + 4 * game.size()) = 0x8000;
        word(mo + kRecord + 0) = kTokens;
        word(mo + kRecord + 12) = 9;
        // With the end token left out, 160 over 8 glyphs is 20 for each. New labels get their
        // width from this ratio.
        word(mo + kRecord + 16) = 160;
        std::memcpy(guest_ptr(m() + kFonts), table.data(), table.size() * 8);
    }
};

// The tokens a label should become with font 3 and the fallback font 0.
std::vector<uint32_t> tokens_for(const std::string& label) {
    // Built apart from the code under test. A space carries font 3 in its upper half, punctuation
    // comes from font 0, a character without a glyph is left out, and the end token always closes
    // the list.
    std::vector<uint32_t> out;
    for (char c : label) {
        if (c == ' ') {
            out.push_back(0x8001 | (3u << 16));
        } else if ((c >= '0' && c <= '9') || c == 'x') {
            out.push_back(0x300u + uint32_t(c));
        } else if (c == '(' || c == ')' || c == ':') {
            out.push_back(uint32_t(c));
        }
    }
    out.push_back(0x8000);
    return out;
}

// Stands in for the system's list of display modes. Returning false from index 3 on ends the
// enumeration, so the catalog has exactly three sizes, and their order here matches the indices
// the tests expect.
bool three_modes(uint32_t mode, DEVMODEW* out) {
    static const uint32_t sizes[3][2] = {{1280, 720}, {1920, 1080}, {2560, 1440}};
    if (mode >= 3) return false;
    out->dmBitsPerPel = 32;
    out->dmPelsWidth = sizes[mode][0];
    out->dmPelsHeight = sizes[mode][1];
    return true;
}

uint64_t address_of(void (*fn)()) { return reinterpret_cast<uint64_t>(fn); }

// The 14 bytes expected at the start of a hooked function: the six-byte indirect jump, then the
// trampoline's address with the low byte first.
std::vector<uint8_t> jump_to(const void* to) {
    std::vector<uint8_t> bytes = {0xFF, 0x25, 0, 0, 0, 0};
    const auto value = reinterpret_cast<uint64_t>(to);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// The hooks are installed once for the suite, since they stay in place for the life of the
// process. Row, guest environment and event recorder are new for each test, but the catalog, the
// data image and the display double carry over, so a test has to set what it depends on.
struct MenuTest : ::testing::Test {
    static DataImage* image;
    static std::vector<PatchEvent> install_events;

    static void SetUpTestSuite() {
        image = new DataImage;
        ASSERT_NE(image->base, nullptr) << "the data image's fixed place is free";
        display_double() = DisplayDouble{};
        display_double().configured_w = 1920;
        display_double().configured_h = 1080;
        // Must come before the installation, which already builds the catalog and reports its
        // count and active size.
        qor_srw_menu_set_mode_source(&three_modes);
        // The installer takes the functions by position, so this order decides which hook lands on
        // which function.
        const uint64_t addresses[7] = {address_of(&menu_init),      address_of(&menu_commit),
                                       address_of(&menu_select),    address_of(&menu_anchor),
                                       address_of(&menu_quad),      address_of(&menu_dirty),
                                       address_of(&engine_print_cc)};
        EventRecorder recorder;
        // With the override inactive the installer must refuse without an event. The refusal must
        // not count as the one installation either, because the next call has to succeed.
        EXPECT_FALSE(qor_srw_menu_install_hooks(addresses)) << "inactive override";
        EXPECT_TRUE(recorder.all().empty());
        display_double().active = true;
        ASSERT_TRUE(qor_srw_menu_install_hooks(addresses));
        // Kept for the installer's own test; no later call reports the installation again.
        install_events = recorder.all();
    }
    static void TearDownTestSuite() {
        qor_srw_menu_set_mode_source(nullptr);
        display_double() = DisplayDouble{};
    }
    void SetUp() override {
        ASSERT_TRUE(env.ok());
        display_double().active = true;
        // Without a configured target the size in force is not used. Tests that need one set the
        // flag and both target values themselves, then call init().
        display_double().configured = false;
        events.clear();
    }

    // The first argument is the fixture function that the guest caller stub calls, and the rest
    // are what it passes on. The vector is held by value, so the array stays alive for the whole
    // guest call.
    uint32_t call(void (*caller)(), std::vector<uint32_t> args,
                  QorSRWGuestCallStatus* status = nullptr) {
        QorSRWGuestCall c;
        c.code = guest_address_of(caller);
        c.frame = env.frame();
        c.fs_base = env.fs_base();
        c.args = args.data();
        c.arg_count = static_cast<uint32_t>(args.size());
        c.check_values = true;
        QorSRWGuestCallResult r = qor_srw_guest_invoke(c);
        EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
        if (status != nullptr) *status = r.status;
        return r.regs.eax;
    }
    uint32_t init() {
        return call(&guest_call_method0, {guest_address_of(&menu_init), row.parts()});
    }
    // The first value is the row's code, 1 for the resolution row; the second is the step state. A
    // hook sees both before the fixture's function does.
    uint32_t select(uint32_t code, uint32_t state) {
        return call(&guest_call_method, {guest_address_of(&menu_select), row.parts(), code, state});
    }
    uint32_t commit(uint32_t apply) {
        return call(&guest_call_method1, {guest_address_of(&menu_commit), row.parts(), apply});
    }
    uint32_t dirty() {
        return call(&guest_call_method0, {guest_address_of(&menu_dirty), row.parts()});
    }

    size_t active() {
        QorSRWResolutionCatalogState& s = qor_srw_menu_catalog_state();
        // The index is read under the catalog's own mutex, which guards it against the hook
        // bodies.
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.active_idx;
    }
    std::vector<uint32_t> record_tokens() {
        // The token offset is read from the record each time, because a label change may point it
        // somewhere else.
        const uint32_t at = row.m() + row.word(0x2000 + MenuRow::kRecord);
        const uint32_t n = row.word(0x2000 + MenuRow::kRecord + 12);
        std::vector<uint32_t> out;
        // At most 64 tokens are read, so a wrong count gives a failed comparison and not a read
        // far past the buffer.
        for (uint32_t i = 0; i < n && i < 64; ++i) out.push_back(*guest_ptr(at + 4 * i));
        return out;
    }

    GuestEnvironment env;
    MenuRow row;
    EventRecorder events;
};

DataImage* MenuTest::image = nullptr;
std::vector<PatchEvent> MenuTest::install_events;

TEST_F(MenuTest, InstallerHooksEveryFunctionAndReports) {
    ASSERT_EQ(install_events.size(), 1u);
    const std::vector<PatchEvent>& e = install_events;
    EXPECT_EQ(e[0].event, "res-menu-hooks");
    EXPECT_EQ(e[0].code, 3u);
    for (const char* name : {"ok", "h_00996e70", "h_00996fd0", "h_009975b0", "h_00ce6d00",
                             "h_009a9650", "h_00dd5650", "data_delta_ok"}) {
        EXPECT_EQ(member(e[0], name), "true") << name;
    }
    EXPECT_EQ(member(e[0], "catalog_count"), "3");
    // Index 1 follows from the configured size, 1920x1080, the second of the three modes.
    EXPECT_EQ(member(e[0], "active_idx"), "1");
    EXPECT_EQ(member(e[0], "active_label"), "1920x1080 (16:9)");
    const struct {
        void (*fn)();
        void (*trampoline)();
    } hooked[] = {{&menu_init, &qor_srw_guest_trampoline_h_00996e70},
                  {&menu_commit, &qor_srw_guest_trampoline_h_00996fd0},
                  {&menu_select, &qor_srw_guest_trampoline_h_009975b0},
                  {&menu_quad, &qor_srw_guest_trampoline_h_00ce6d00},
                  {&menu_dirty, &qor_srw_guest_trampoline_h_009a9650},
                  {&engine_print_cc, &qor_srw_guest_trampoline_h_00dd5650}};
    for (const auto& h : hooked) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(h.fn);
        // Compares the code itself, so a hook that is reported as installed but was written
        // elsewhere or only in part still fails.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 14),
                  jump_to(reinterpret_cast<const void*>(h.trampoline)));
    }
    // There is nothing to hook in this list, so the true result can only come from the
    // installation already made.
    const uint64_t again[7] = {};
    EXPECT_TRUE(qor_srw_menu_install_hooks(again)) << "installed once; later calls report it";
}

TEST_F(MenuTest, InitRebuildsTheCatalogAndNeutralisesTheRow) {
    // Neither 7 nor 9 is the neutral 5, so the checks below show that init wrote both words.
    row.word(244) = 7;
    row.word(284) = 9;
    DataImage::at(0x01F20668) = 0;
    DataImage::at(0x01B6EFB0) = 0;
    display_double().configured = true;
    // The target differs from the configured 1920x1080 on purpose: index 2 shows that the size in
    // force wins.
    display_double().target_w = 2560;
    display_double().target_h = 1440;
    EXPECT_EQ(init(), 0x0BADF00Du) << "the game's own result";
    // The fixture's function leaves its mark in this word, which shows that the hook called it and
    // did not just return its value.
    EXPECT_EQ(row.word(0xF0), 0x0BADF00Du) << "the game's function ran";
    EXPECT_EQ(row.word(244), 5u);
    EXPECT_EQ(row.word(284), 5u);
    EXPECT_EQ(DataImage::at(0x01F20668), 1u);
    EXPECT_EQ(DataImage::at(0x01B6EFB0), 5u);
    EXPECT_EQ(qor_srw_menu_hook_seen.load(), 1);
    EXPECT_EQ(active(), 2u) << "the size in force";
    std::vector<PatchEvent> e = events.named("menu-res-init");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, row.parts());
    EXPECT_EQ(member(e[0], "active_idx"), "2");
    EXPECT_EQ(member(e[0], "backup_idx"), "2");
    EXPECT_EQ(member(e[0], "width"), "2560");
    EXPECT_EQ(member(e[0], "height"), "1440");
    char parts[16];
    std::snprintf(parts, sizeof parts, "0x%08x", row.parts());
    EXPECT_EQ(member(e[0], "parts"), parts);
}

TEST_F(MenuTest, SelectStepsWrapsLabelsAndCancelRestores) {
    display_double().configured = true;
    display_double().target_w = 1920;
    display_double().target_h = 1080;
    init();  // active and backup: 1920x1080
    ASSERT_EQ(active(), 1u);
    events.clear();
    // Two other bits are set beforehand, so a hook that assigns 0x400 instead of adding it would
    // be caught.
    DataImage::at(0x01BEA088) = 0x3;

    struct Step {
        uint32_t state;
        size_t active;
        const char* label;
    };
    // From index 1, a step forward gives 2, the next wraps to 0, and a step back wraps to 2 again.
    const Step steps[] = {
        {6, 2, "2560x1440 (16:9)"}, {6, 0, "1280x720 (16:9)"}, {4, 2, "2560x1440 (16:9)"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        events.clear();
        EXPECT_EQ(select(1, s.state), 0x5E1EC7u);
        EXPECT_EQ(menu_seen_select_state, 5u) << "the game's function runs with the neutral state";
        EXPECT_EQ(active(), s.active);
        EXPECT_EQ(row.word(244), 5u);
        // stoul stops at the 'x', so it takes the width out of the label: 2560 from "2560x1440
        // (16:9)".
        EXPECT_EQ(display_double().requested_w, std::stoul(s.label));
        EXPECT_EQ(record_tokens(), tokens_for(s.label));
        EXPECT_EQ(row.word(0x1000 + 184), 0u);
        EXPECT_NE(DataImage::at(0x01BEA088) & 0x400, 0u);
        EXPECT_EQ(DataImage::at(0x01BEA088) & 0x3, 0x3u) << "other flags stay";
        std::vector<PatchEvent> e = events.named("menu-res-select");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(member(e[0], "idx"), std::to_string(s.active));
        EXPECT_EQ(member(e[0], "count"), "3");
        EXPECT_EQ(member(e[0], "label"), s.label);
        EXPECT_EQ(member(e[0], "c11_after"), "5");
    }
    // The label tokens: 16 characters, the width scaled from the game's 8 glyphs over 160.
    EXPECT_EQ(row.word(0x2000 + MenuRow::kRecord + 12), 17u);
    // (2560 + 4) / 8 = 320, which is 20 for each of the 16 characters. Adding 4, half of the
    // divisor, rounds to the nearest.
    EXPECT_EQ(row.word(0x2000 + MenuRow::kRecord + 16), (16u * 160 + 4) / 8);

    events.clear();
    const int requests = display_double().requested_calls;
    EXPECT_EQ(select(1, 5), 0x5E1EC7u) << "no change asked";
    EXPECT_EQ(active(), 2u);
    EXPECT_EQ(display_double().requested_calls, requests);
    EXPECT_TRUE(events.named("menu-res-select").empty());
    // Code 2 belongs to another row, so the step state must reach the game's function unchanged as
    // 6, and the catalog must not move.
    select(2, 6);
    EXPECT_EQ(active(), 2u) << "another row's code";
    EXPECT_EQ(menu_seen_select_state, 6u);

    // The game itself now answers "no change", so the 1 can only come from the hook, which sees
    // active index 2 against backup index 1.
    menu_game_dirty = 0;
    EXPECT_EQ(dirty(), 1u) << "a step away from the saved size is a change";
    events.clear();
    // An apply flag of 0 cancels: the backup size becomes active, is requested again, and its
    // label is written back.
    EXPECT_EQ(commit(0), 0x600Du);
    EXPECT_EQ(active(), 1u);
    EXPECT_EQ(display_double().requested_w, 1920u);
    EXPECT_EQ(display_double().requested_h, 1080u);
    EXPECT_EQ(record_tokens(), tokens_for("1920x1080 (16:9)"));
    std::vector<PatchEvent> cancel = events.named("menu-res-cancel");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].code, 1920u);
    EXPECT_EQ(member(cancel[0], "label"), "1920x1080 (16:9)");
    std::vector<PatchEvent> commit_events = events.named("menu-res-commit");
    ASSERT_EQ(commit_events.size(), 1u);
    EXPECT_EQ(member(commit_events[0], "apply_flag"), "0");
    // The commit event holds the indices from before the cancel, 2 and 1, although the active
    // index is 1 by the time the call returns.
    EXPECT_EQ(member(commit_events[0], "active_idx"), "2");
    EXPECT_EQ(member(commit_events[0], "backup_idx"), "1");
    EXPECT_EQ(dirty(), 0u) << "back at the saved size: the game's answer";
    // With equal indices the hook passes on the game's answer, so both 0 and 1 must come through.
    menu_game_dirty = 1;
    EXPECT_EQ(dirty(), 1u);
    menu_game_dirty = 0;

    events.clear();
    commit(0);
    EXPECT_TRUE(events.named("menu-res-cancel").empty()) << "cancel without a step";
}

TEST_F(MenuTest, ApplySavesTheSettingsFile) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring ini = exe;
    // Keeps the path up to and including the last backslash: the settings file lies beside the
    // test program.
    ini.resize(ini.find_last_of(L'\\') + 1);
    ini += L"qor_x64_paths.ini";
    // The present contents are kept and the file is removed, so that the exact comparison below
    // sees only what this save wrote.
    const std::string before = read_file_bytes(ini);
    const bool existed = GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(ini.c_str());

    display_double().configured = true;
    display_double().target_w = 1920;
    display_double().target_h = 1080;
    init();
    // One step forward from 1920x1080 selects 2560x1440, the size that the save must contain.
    select(1, 6);
    events.clear();
    commit(1);
    std::vector<PatchEvent> save = events.named("menu-res-save");
    ASSERT_EQ(save.size(), 1u);
    EXPECT_EQ(save[0].code, 1u);
    EXPECT_EQ(member(save[0], "saved"), "true");
    EXPECT_EQ(member(save[0], "width"), "2560");
    EXPECT_EQ(read_file_bytes(ini), "resolution = 2560x1440\r\n");
    // Applying makes the new size the saved one. Otherwise the hook would still report a change
    // here.
    EXPECT_EQ(dirty(), 0u) << "applied: nothing changed any more";

    DeleteFileW(ini.c_str());
    // Whether the file existed is remembered separately, because an empty file and a missing one
    // both give empty contents.
    if (existed) {
        HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote;
        WriteFile(f, before.data(), static_cast<DWORD>(before.size()), &wrote, nullptr);
        CloseHandle(f);
    }
}

TEST_F(MenuTest, InactiveOverrideLeavesTheMenuToTheGame) {
    display_double().active = false;
    // 7 would be set to 5 by an active hook, so its survival shows that the row was left alone.
    row.word(244) = 7;
    EXPECT_EQ(select(1, 6), 0x5E1EC7u);
    EXPECT_EQ(menu_seen_select_state, 6u);
    EXPECT_EQ(row.word(244), 7u);
    menu_game_dirty = 0;
    QorSRWResolutionCatalogState& s = qor_srw_menu_catalog_state();
    {
        // The lock ends with this block, before dirty() runs a hook on the same thread: a
        // std::mutex must not be locked twice by its owner.
        std::lock_guard<std::mutex> lock(s.mutex);
        // Different indices would make an active hook answer 1, so the 0 below shows that the
        // game's answer is used.
        s.active_idx = 0;
        s.backup_idx = 1;
    }
    EXPECT_EQ(dirty(), 0u);
    EXPECT_TRUE(events.all().empty());
    std::lock_guard<std::mutex> lock(s.mutex);
    // The catalog outlives the test; equal indices leave no pending change for the next one.
    s.active_idx = s.backup_idx;
}

// The frame-trace switch arms only when it is exactly "1", and each of the two arming paths (a
// row select, a label change) arms at most four times. Its counters live for the process, so
// this case needs a process of its own, as ctest gives it.
TEST_F(MenuTest, TheFrameTraceSwitchAndItsFourArmsPerPath) {
    QorSRWResolutionCatalogState label_state;  // the label path alone, apart from the menu's
    int next_label = 0;
    const auto label_change_arms = [&](bool same_label = false) {
        // Disarms the trace first, so the result tells whether this one label change armed it.
        qor_srw_event_frame_trace_arm(0);
        if (!same_label) ++next_label;
        EXPECT_TRUE(
            qor_srw_menu_set_label_text(label_state, row.parts(), std::to_string(next_label)));
        return qor_srw_event_frame_trace_active();
    };
    const auto select_arms = [&] {
        qor_srw_event_frame_trace_arm(0);
        events.clear();
        // Each step moves to the next of three different sizes and wraps at the end, so every call
        // brings a new label.
        select(1, 6);
        EXPECT_EQ(events.named("menu-res-select").size(), 1u) << "a select with a new label";
        return qor_srw_event_frame_trace_active();
    };
    const struct {
        const char* name;
        const wchar_t* value;
    } off[] = {{"unset", nullptr}, {"0", L"0"}, {"11", L"11"}};
    // The "11" case catches a test of the first character only. These calls must not use up any
    // arms either, because all four of each path are still expected below.
    for (const auto& c : off) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableW(L"QOR_SRW_FRAME_TRACE", c.value);
        EXPECT_FALSE(label_change_arms());
        EXPECT_FALSE(select_arms());
    }
    SetEnvironmentVariableW(L"QOR_SRW_FRAME_TRACE", L"1");
    EXPECT_TRUE(label_change_arms()) << "label change 1";
    // The repeated label must not use up an arm: label changes 2 to 4 still have to succeed after
    // it.
    EXPECT_FALSE(label_change_arms(true)) << "the same label again is no change";
    for (int i = 2; i <= 4; ++i) EXPECT_TRUE(label_change_arms()) << "label change " << i;
    EXPECT_FALSE(label_change_arms()) << "a fifth label change";
    // The label path is spent: what arms now is the select alone.
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(select_arms()) << "select " << i;
    EXPECT_FALSE(select_arms()) << "a fifth select";
    // Removes the variable and disarms the trace, both of which belong to the whole process.
    SetEnvironmentVariableW(L"QOR_SRW_FRAME_TRACE", nullptr);
    qor_srw_event_frame_trace_arm(0);
}

}  // namespace

namespace {

TEST_F(MenuTest, QuadBuilderThroughItsTrampoline) {
    display_double().configured = true;
    display_double().target_w = 1920;
    display_double().target_h = 1080;
    // The worked panel: X 400, Y 100, U0 10, V0 20, SW 200, SH 50, KU 0.5, KV 0.25.
    const float fields[8] = {400, 100, 10, 20, 200, 50, 0.5f, 0.25f};
    for (int i = 0; i < 50; ++i) reinterpret_cast<float*>(menu_quad_template)[i] = 0;
    // Eight floats go to floats 4 to 11 of the template, the place of the panel's fields in a
    // quad.
    std::memcpy(&menu_quad_template[4], fields, sizeof fields);
    const uint32_t source = row.base() + 0x3000;
    const uint32_t quad = row.base() + 0x3100;
    const float limits[4] = {16, 8, 16, 8};
    // The limits and caps lie at bytes 12 to 27 of the source, in the order limit x, limit y, cap
    // x, cap y.
    std::memcpy(guest_ptr(source + 12), limits, sizeof limits);
    auto* q = reinterpret_cast<float*>(guest_ptr(quad));

    menu_quad_build = 1;
    EXPECT_EQ(call(&guest_call_method1, {guest_address_of(&menu_quad), source, quad}), 0x0A0Au);
    const float sizes[6] = {22.5f, 100, 352, 100, 24, 100};
    // At a scale of 1.5 the 16-unit cap becomes 24, less the inset of 1.5 on the left, and the
    // middle is 400 - 2 * 24 = 352.
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(q[44 + i], sizes[i]) << i;
    // Float 40 is the x of the third piece: 24 + 352.
    EXPECT_FLOAT_EQ(q[40], 376.0f) << "right cap x";

    // The builder now returns without writing, so whatever the hook planted in floats 4 and 5 has
    // to be replaced by the old values. 123 and 45 are unlike the panel's 400 and 100, so a
    // leftover of the first call cannot pass.
    menu_quad_build = 0;
    q[4] = 123.0f;
    q[5] = 45.0f;
    call(&guest_call_method1, {guest_address_of(&menu_quad), source, quad});
    EXPECT_EQ(q[4], 123.0f) << "sentinels restored when the builder does not build";
    EXPECT_EQ(q[5], 45.0f);
    menu_quad_build = 1;
}

}  // namespace
