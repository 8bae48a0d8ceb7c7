// The sandbox mode's rules that need no sandbox: the desktop name, usable library paths, the
// JSON escaping of standard-output strings, the capture list, the BMP encoding and the
// render-target breakdown.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sandbox_mode.h"
#include "d3d9/device/frame_trace.h"
#include "d3d9/device/sandbox_capture.h"
#include "d3d9/json_output.h"
#include "d3d9/sandbox.h"
#include "d3d9/sandbox.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

// Calls the sandbox and frame-trace helpers inside the test process itself, which is neither in
// the sandbox mode nor on a matching desktop. Tables of inputs with literal answers cover names,
// paths, escaping and capture lists, while the BMP test also recomputes the pixel count and hash
// from the encoded bytes. The trace tests give a hand-filled snapshot to the formatter and a fixed
// series of frames to the trigger function. That function remembers what has fired, so the order
// of those calls is part of the test.
TEST(SandboxRules, DesktopNames) {
    struct Case {
        const wchar_t* name;
        bool matches;
    };
    // The rule is a prefix match that ignores case: "TARNEL7" passes, "tarne" is too short, and
    // "xtarnel" has the word in the wrong place.
    const Case cases[] = {{L"tarnel", true},   {L"TARNEL7", true}, {L"Tarnel-ci", true},
                          {L"Default", false}, {L"tarne", false},  {L"xtarnel", false},
                          {L"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_sandbox_desktop_name_matches(c.name), c.matches) << c.name;
    }
    EXPECT_FALSE(qor_srw_sandbox_is_tarnel_desktop()) << "the test desktop is the default one";
}

TEST(SandboxRules, UsableLibraryPaths) {
    TempDir dir(L"d3d9_paths");
    // Two bytes are enough: the path check accepts a file that could never load as a library.
    ASSERT_TRUE(dir.write(L"fixture_d3d9.dll", "MZ"));
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring upper = std::wstring(system) + L"\\D3D9.DLL";
    // Windows paths ignore case, so the system library must be recognised in capitals too.
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    struct Case {
        std::wstring path;
        bool usable;
    };
    // An accepted path is absolute, names an existing file and is not the system library.
    // "C:fixture_d3d9.dll" has a drive but no root, so it would depend on that drive's current
    // folder.
    const Case cases[] = {
        {dir.path() + L"fixture_d3d9.dll", true},
        {std::wstring(system) + L"\\d3d9.dll", false},
        {upper, false},
        {L"fixture_d3d9.dll", false},
        {L"C:fixture_d3d9.dll", false},
        {dir.path(), false},
        {dir.path() + L"missing.dll", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_sandbox_is_usable_d3d9_path(c.path.c_str()), c.usable) << c.path;
    }
    EXPECT_FALSE(qor_srw_sandbox_is_usable_d3d9_path(nullptr));
}

TEST(SandboxRules, StandardOutputStringsEscapeQuotesBackslashesAndControlBytes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"C:\\games\\d3d9.dll", "C:\\\\games\\\\d3d9.dll"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {std::string("tab\there\nnew\x01\x1f\x7f", 15),
         "tab\\u0009here\\u000anew\\u0001\\u001f\\u007f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        const std::string escaped = qor_srw_json_escape(QorSRWJsonForm::kUtf8, c.in);
        EXPECT_EQ(escaped, c.out);
        EXPECT_TRUE(is_valid_json("\"" + escaped + "\"")) << escaped;
    }
    // The wide form converts to UTF-8 as well: U+00E9 comes out as the two bytes C3 A9.
    EXPECT_EQ(qor_srw_d3d9_json_escape_wide(L"a\\b\u00e9"), "a\\\\b\xc3\xa9");
}

TEST(SandboxRules, CaptureList) {
    struct Case {
        std::string text;
        std::vector<uint64_t> frames;
    };
    // A semicolon ends the list, so the 9 in "2, 7;9" is ignored. Blanks, empty items and frame 0
    // are skipped, and a number too large for 64 bits becomes the maximum instead of wrapping to a
    // small frame that would really occur.
    const Case cases[] = {
        {"2, 7;9", {2, 7}},
        {"1,2,3", {1, 2, 3}},
        {" , 0, 5,,6 ", {5, 6}},
        {"x1", {}},
        {"", {}},
        {"18446744073709551615,3", {UINT64_MAX, 3}},
        {"99999999999999999999999,4", {UINT64_MAX, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor_srw_sandbox_parse_capture_list(c.text), c.frames) << c.text;
    }
}

TEST(SandboxRules, CaptureListFromTheEnvironmentUpTo1023Characters) {
    // Starting from one character and adding two at a time, 511 rounds reach exactly 1023.
    std::wstring list = L"7";
    while (list.size() < 1023) list += L",7";
    list.resize(1023);
    if (list.back() == L',') list.back() = L'8';
    SetEnvironmentVariableW(L"QOR_SRW_SANDBOX_CAPTURE_FRAMES", list.c_str());
    EXPECT_FALSE(qor_srw_sandbox_capture_frame_list().empty());
    // One character more makes 1,024, and the whole list is then dropped, not cut short.
    list += L"9";
    SetEnvironmentVariableW(L"QOR_SRW_SANDBOX_CAPTURE_FRAMES", list.c_str());
    EXPECT_TRUE(qor_srw_sandbox_capture_frame_list().empty()) << "1,024 characters are not read";
    // The variable belongs to the process, so it is removed before other tests can read it.
    SetEnvironmentVariableW(L"QOR_SRW_SANDBOX_CAPTURE_FRAMES", nullptr);
}

// Copies the bytes because header fields sit at offsets such as 2 and 10, which are not multiples
// of four. The caller must have checked the size first.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(SandboxRules, BmpFilesAreBottomUpWithPaddedRows) {
    // 3 x 2 pixels, BGRX, rows of 16 bytes (4 bytes of pitch slack).
    const unsigned char pixels[32] = {
        1, 2, 3, 0, 0, 0, 0, 9, 10, 20, 30, 0, 0xEE, 0xEE, 0xEE, 0xEE,
        0, 0, 0, 0, 5, 6, 7, 0, 0,  0,  0,  0, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    // The second pixel of the top row is black with a 9 in its fourth byte, and the rows end in
    // 0xEE slack. Neither may reach the file, the count or the hash.
    const QorSRWBmpImage image = qor_srw_sandbox_encode_bmp(pixels, 16, 3, 2);
    const std::string& b = image.bytes;
    const uint32_t stride = 12;  // 9 bytes of pixels, 3 of padding
    // 14 bytes of file header and 40 of image header come before the pixels, so the file has 54 +
    // 24 = 78 bytes.
    ASSERT_EQ(b.size(), 54u + stride * 2);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(b, 2), b.size());
    EXPECT_EQ(u32_at(b, 10), 54u);
    EXPECT_EQ(u32_at(b, 14), 40u);
    EXPECT_EQ(u32_at(b, 18), 3u);
    EXPECT_EQ(u32_at(b, 22), 2u) << "positive height: bottom-up";
    EXPECT_EQ(b[26], 1);
    EXPECT_EQ(b[28], 24);
    EXPECT_EQ(u32_at(b, 34), stride * 2);
    // The file's first row is the source's last.
    const std::string bottom = b.substr(54, stride), top = b.substr(54 + stride, stride);
    EXPECT_EQ(bottom, std::string("\0\0\0\5\6\7\0\0\0\0\0\0", 12));
    // The escapes are octal: \12 \24 \36 are the source's 10, 20 and 30. The explicit length keeps
    // the zero bytes in the string.
    EXPECT_EQ(top, std::string("\1\2\3\0\0\0\12\24\36\0\0\0", 12));
    // Recomputed from the file: non-black pixels and the FNV-1a hash in source order.
    uint64_t non_black = 0, hash = 0xcbf29ce484222325ull;
    // Walks the file's rows from last to first, which is the source's order from the top. The hash
    // depends on that order.
    for (int y = 1; y >= 0; --y) {
        for (int x = 0; x < 3; ++x) {
            const auto* px =
                reinterpret_cast<const unsigned char*>(b.data() + 54 + stride * y + 3 * x);
            if (px[0] | px[1] | px[2]) ++non_black;
            for (int c = 0; c < 3; ++c) hash = (hash ^ px[c]) * 0x100000001b3ull;
        }
    }
    EXPECT_EQ(image.non_black, non_black);
    // The three are (1, 2, 3), (10, 20, 30) and (5, 6, 7).
    EXPECT_EQ(image.non_black, 3u);
    EXPECT_EQ(image.hash, hash);

    const unsigned char one[4] = {0, 0, 0, 0};
    // Three bytes of pixel pad to 4, and 54 + 4 = 58.
    EXPECT_EQ(qor_srw_sandbox_encode_bmp(one, 4, 1, 1).bytes.size(), 58u);
}

TEST(SandboxRules, PresentParametersOfTheSandbox) {
    D3DPRESENT_PARAMETERS p{};
    p.Windowed = FALSE;
    p.FullScreen_RefreshRateInHz = 60;
    p.BackBufferWidth = 800;
    qor_srw_sandbox_adjust_present_params_always(&p);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(p.BackBufferWidth, 800u);
    // A size that is already set is kept, as with the width of 800; a zero is filled in.
    EXPECT_EQ(p.BackBufferHeight, 720u) << "no window: 720";
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    D3DPRESENT_PARAMETERS untouched{};
    qor_srw_sandbox_adjust_present_params(&untouched);
    EXPECT_EQ(untouched.Windowed, FALSE) << "outside the sandbox mode nothing changes";
    // Null must be accepted; the check is that the call returns.
    qor_srw_sandbox_adjust_present_params(nullptr);
}

TEST(FrameTrace, BreakdownOfAFullFrameFitsAndParses) {
    static QorSRWFrameTraceSnapshot s{};
    s.indexed_draws = 900;
    s.indexed_small_draws = 12;
    s.indexed_primitives = 123456789012ull;
    s.set_render_target = 48;
    s.draw_primitive = 3;
    s.draw_primitive_up = 4;
    s.draw_indexed_primitive_up = 5;
    s.pass_count = 48;
    // Long numbers make the text large: the first pass alone takes 68 characters, so 48 of them
    // need about 3,300 of the 4,096 allowed.
    for (uint32_t i = 0; i < 48; ++i) {
        s.passes[i] = {i,           0x70001000u + i, 3413, 1920, 21,
                       4000000000u, 4000000000u,     0,    0,    18000000000000000000ull};
    }
    s.large_draw_count = 80;
    for (uint32_t i = 0; i < 80; ++i) s.large_draws[i] = 65535;
    const std::string detail = qor_srw_d3d9_rt_breakdown_detail(s, 12, 3413, 1920);
    ASSERT_FALSE(detail.empty());
    EXPECT_LT(detail.size(), 4096u);
    EXPECT_TRUE(is_valid_json(detail)) << detail;
    std::string passes;
    ASSERT_TRUE(json_member(detail, "passes", &passes));
    EXPECT_EQ(
        passes.rfind("0:70001000:3413x1920@21(4000000000/4000000000/18000000000000000000);1:", 0),
        0u);
    EXPECT_NE(detail.find("\"dp\":3,\"dpup\":4,\"dipup\":5,\"tail_gt4\":[65535,"),
              std::string::npos);

    // The arrays still hold their old entries. The counts alone decide what is printed, hence one
    // pass and an empty tail list.
    s.pass_count = 1;
    s.large_draw_count = 0;
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_detail(s, 1, 0, 0),
              "{\"frame\":1,\"target_w\":0,\"target_h\":0,\"dip\":900,\"dips\":12,"
              "\"prims\":123456789012,\"rt\":48,\"passes\":\"0:70001000:3413x1920@21"
              "(4000000000/4000000000/18000000000000000000)\",\"dp\":3,\"dpup\":4,\"dipup\":5,"
              "\"tail_gt4\":[]}");
}

// The result is a bit mask, with (a) to (e) worth 1, 2, 4, 8 and 16. A trigger that has fired
// stays silent for the rest of the process, so another caller in this process would change the
// answers below.
TEST(FrameTrace, EachTriggerFiresOnce) {
    // (a) big target, 500..749 draws; (c) and (d) another target; (b) 800+; (e) frames 8..99.
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(3, 600, 3413, 1920), 1u);
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(3, 600, 3413, 1920), 0u) << "(a) only once";
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(3, 499, 1920, 1080), 0u);
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(3, 500, 1920, 1080), 4u);
    // The same draws and target as the line before, but at frame 8 instead of 3, set off the other
    // trigger for this target.
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(8, 500, 1920, 1080), 8u);
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(8, 500, 0, 0), 0u) << "no target";
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(100, 900, 3413, 1920), 2u) << "(e) ends at 99";
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(99, 900, 3413, 1920), 16u);
    // Frame 50 with 900 draws meets both (b) and (e), but each has been used up by the two calls
    // before.
    EXPECT_EQ(qor_srw_d3d9_rt_breakdown_triggers(50, 900, 3413, 1920), 0u);
}

}  // namespace
