// The sandbox GPU mode in children on a desktop of the sandbox's prefix, with d3d9 libraries
// the project builds itself: the decision, the loader's checks, the backend switch, the
// capture files and the standard-output lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_check.h"
#include "temp_dir.h"

namespace {

using Env = std::vector<std::pair<std::wstring, std::wstring>>;

// Sets up a child process through environment variables, runs it and judges it by its output. run
// starts the child and sorts its lines into the child's own reports and the rest, which the tests
// read as the runtime's JSON lines. Tests then look up reports by exact text or by event name, and
// the capture test also opens the BMP files left in a temporary folder and compares them with the
// printed lines. A new child for each scenario means that library loading and frame counts start
// afresh.
struct ChildRun {
    DWORD exit_code = 0;
    std::vector<std::string> child;    // the child's own lines, without "child:"
    std::vector<std::string> runtime;  // everything else
    // Compares whole lines, so "mode:1" is not satisfied by a longer line that begins with it.
    bool has(const std::string& line) const {
        for (const std::string& l : child) {
            if (l == line) return true;
        }
        return false;
    }
    // Returns what follows the name in the first matching line: "event:a 32 {}" asked for "a"
    // gives "32 {}". A missing event gives an empty string, which a test can use as its expected
    // value.
    std::string event(const std::string& name) const {
        for (const std::string& l : child) {
            if (l.rfind("event:" + name + " ", 0) == 0) return l.substr(6 + name.size() + 1);
        }
        return "";
    }
};

// Takes the environment by value because it adds to it. A start failure or timeout is recorded
// without stopping the test, so callers still get a result to examine.
ChildRun run(const std::wstring& exe, const std::wstring& args, Env env) {
    // Variables the caller leaves out are passed as empty, so settings in the test's own
    // environment cannot leak into the child and change its decision.
    for (const wchar_t* name : {L"QOR_SRW_SANDBOX_GPU_MODE", L"QOR_SRW_SANDBOX_D3D9_DLL",
                                L"QOR_SRW_TARNEL_DXVK_BACKEND", L"QOR_SRW_SANDBOX_CAPTURE_FRAMES",
                                L"QOR_SRW_SANDBOX_CAPTURE_DIR", L"QOR_SRW_SANDBOX_CAPTURE_MAX"}) {
        bool given = false;
        for (const auto& e : env) given = given || e.first == name;
        if (!given) env.push_back({name, L""});
    }
    ChildOptions options;
    options.environment = env;
    options.timeout_ms = 60000;
    const ChildResult r = run_child(quoted(exe) + L" " + args, options);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    ChildRun out;
    out.exit_code = r.exit_code;
    for (std::string line : split_lines(r.output)) {
        // The lines may end in CR LF, and a leftover CR would defeat the exact comparisons in
        // has().
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "child:mode:1" is stored as "mode:1". Other lines go to runtime unless they are empty,
        // so an empty runtime list means that nothing else was printed.
        if (line.rfind("child:", 0) == 0) {
            out.child.push_back(line.substr(6));
        } else if (!line.empty()) {
            out.runtime.push_back(line);
        }
    }
    return out;
}

// The name is appended directly, so test_bin_dir() has to end in a separator.
std::wstring child_exe() { return test_bin_dir() + L"d3d9_sandbox_child.exe"; }
std::wstring fixture(const wchar_t* name) { return test_bin_dir() + name; }

TEST(Sandbox, TheDecision) {
    TempDir dir(L"d3d9_sandbox_decide");
    ASSERT_TRUE(dir.make_dir(L"lib"));
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring system_upper = std::wstring(system) + L"\\D3D9.dll";
    for (wchar_t& c : system_upper) c = static_cast<wchar_t>(towupper(c));
    const std::wstring good = fixture(L"fixture_d3d9.dll");
    struct Case {
        const char* name;
        std::wstring mode, path, args;
        bool on;
    };
    // The first row meets all the conditions, and each later row breaks one of them, so a failing
    // row points at the condition concerned. The mode value has to be exactly "1"; a trailing
    // blank is already too much.
    const Case cases[] = {
        {"everything holds", L"1", good, L"decide", true},
        {"1 and a blank", L"1 ", good, L"decide", false},
        {"the word true", L"true", good, L"decide", false},
        {"no library", L"1", L"", L"decide", false},
        {"the system library", L"1", system_upper, L"decide", false},
        {"a relative path", L"1", L"fixture_d3d9.dll", L"decide", false},
        {"a folder", L"1", dir.path() + L"lib", L"decide", false},
        {"a missing file", L"1", dir.path() + L"missing.dll", L"decide", false},
        {"the default desktop", L"1", good, L"decide --default-desktop", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r =
            run(child_exe(), c.args,
                {{L"QOR_SRW_SANDBOX_GPU_MODE", c.mode}, {L"QOR_SRW_SANDBOX_D3D9_DLL", c.path}});
        // A refused sandbox is not an error: the child still exits with 0 and reports mode:0.
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_TRUE(r.has(c.on ? "mode:1" : "mode:0"));
    }
}

TEST(Sandbox, TheConfiguredLibraryServesTheGame) {
    const ChildRun r = run(child_exe(), L"create",
                           {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
                            {L"QOR_SRW_SANDBOX_D3D9_DLL", fixture(L"fixture_d3d9.dll")}});
    EXPECT_TRUE(r.has("mode:1"));
    EXPECT_TRUE(r.has("handle:1"));
    EXPECT_TRUE(r.has("calls:1")) << "the fixture library's Direct3DCreate9 ran once";
    // The load announcement must be the sole line besides the child's own.
    ASSERT_EQ(r.runtime.size(), 1u);
    EXPECT_TRUE(is_valid_json(r.runtime[0])) << r.runtime[0];
    std::string event, module;
    json_member(r.runtime[0], "event", &event);
    json_member(r.runtime[0], "module", &module);
    EXPECT_EQ(event, "sandbox-d3d9-loaded");
    EXPECT_NE(module.find("fixture_d3d9.dll"), std::string::npos) << module;
    // 32 is D3D_SDK_VERSION, given once as the event's value and once in its JSON. tarnel_dxvk
    // stays false because the library came from the sandbox setting and not from the backend
    // switch.
    EXPECT_EQ(r.event("d3d9/direct3d-create"),
              "32 {\"version\":32,\"ok\":true,\"tarnel_dxvk\":false,\"renderer\":\"dx9\"}");
}

TEST(Sandbox, LibrariesThatDoNotServeGiveZero) {
    TempDir dir(L"d3d9_sandbox_copy");
    // The copy sits in a temporary folder, so its path passes the check and the mode is on. The
    // refusal comes later, at loading.
    ASSERT_TRUE(dir.copy_in(fixture(L"fixture_d3d9.dll"), L"d3d9.dll"));
    struct Case {
        const char* name;
        std::wstring path;
        std::string event;  // the direct3d-create detail, empty for none
    };
    // The rows fail at different stages. The first never gets as far as the create event, hence
    // the empty string; the other two do report one, with ok false.
    const Case cases[] = {
        {"a copy named d3d9.dll loads as the system library", dir.path() + L"d3d9.dll", ""},
        {"no Direct3DCreate9 export", fixture(L"fixture_d3d9_noexport.dll"),
         "32 {\"version\":32,\"ok\":false,\"tarnel_dxvk\":false,\"renderer\":\"dx9\"}"},
        {"a null object", fixture(L"fixture_d3d9_null.dll"),
         "32 {\"version\":32,\"ok\":false,\"tarnel_dxvk\":false,\"renderer\":\"dx9\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r =
            run(child_exe(), L"create",
                {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"}, {L"QOR_SRW_SANDBOX_D3D9_DLL", c.path}});
        EXPECT_TRUE(r.has("mode:1"));
        EXPECT_TRUE(r.has("handle:0"));
        EXPECT_EQ(r.event("d3d9/direct3d-create"), c.event);
        // A library that yields no Direct3D object must not be announced as loaded.
        EXPECT_TRUE(r.runtime.empty()) << r.runtime[0];
    }
}

// Runs a copy of the child from a deep folder, because the library is searched for from the
// executable's folder upwards. The steps share one folder tree and build on one another: no
// library, one five folders up, the same one with the switch or desktop wrong, then a broken one
// beside the executable.
TEST(Sandbox, TheBackendSwitchFindsItsLibraryOrFallsBack) {
    TempDir dir(L"d3d9_backend");
    // Six levels, so that folder a lies exactly five above the executable.
    const std::wstring deep = L"a\\b\\c\\d\\e\\f";
    std::wstring part;
    // Shortest path first, so a parent exists before its child is made.
    for (const wchar_t* p :
         {L"a", L"a\\b", L"a\\b\\c", L"a\\b\\c\\d", L"a\\b\\c\\d\\e", L"a\\b\\c\\d\\e\\f"}) {
        ASSERT_TRUE(dir.make_dir(p));
    }
    ASSERT_TRUE(dir.copy_in(child_exe(), deep + L"\\d3d9_sandbox_child.exe"));
    const std::wstring exe = dir.path() + deep + L"\\d3d9_sandbox_child.exe";
    // Puts a library where the search looks inside the given folder. An empty source writes a text
    // file under the library's name, which exists but cannot load. The returned value is that of
    // the final write or copy, which also fails if the folders are not there.
    auto place = [&](const std::wstring& folder, const std::wstring& source) {
        dir.make_dir(folder + L"\\tools");
        dir.make_dir(folder + L"\\tools\\sandbox-dxvk-x64");
        return source.empty()
                   ? dir.write(folder + L"\\tools\\sandbox-dxvk-x64\\dxvk_d3d9.dll",
                               "not a library")
                   : dir.copy_in(source, folder + L"\\tools\\sandbox-dxvk-x64\\dxvk_d3d9.dll");
    };
    const Env on = {{L"QOR_SRW_TARNEL_DXVK_BACKEND", L"1"}};

    // None anywhere: the system library, and the event says so.
    ChildRun r = run(exe, L"create", on);
    EXPECT_TRUE(r.has("handle:1"));
    // The child prints -1 in the runs where the fixture library is not the one serving, so
    // together with handle:1 this shows the system library at work.
    EXPECT_TRUE(r.has("calls:-1"));
    EXPECT_EQ(r.event("d3d9/direct3d-create"),
              "32 {\"version\":32,\"ok\":true,\"tarnel_dxvk\":false,\"renderer\":\"dx9\"}");

    // Five folders up.
    ASSERT_TRUE(place(L"a", fixture(L"fixture_d3d9.dll")));
    r = run(exe, L"create", on);
    EXPECT_TRUE(r.has("calls:1"));
    EXPECT_EQ(r.event("d3d9/direct3d-create"),
              "32 {\"version\":32,\"ok\":true,\"tarnel_dxvk\":true,\"renderer\":\"dx9\"}");

    // Without the switch, or on the default desktop, a library in reach is ignored.
    r = run(exe, L"create", {});
    // Same files as in the run before, so the missing switch alone accounts for the change.
    EXPECT_TRUE(r.has("calls:-1"));
    EXPECT_TRUE(r.has("handle:1"));
    r = run(exe, L"create --default-desktop", on);
    EXPECT_TRUE(r.has("calls:-1"));

    // Beside the executable, and one that cannot load.
    ASSERT_TRUE(place(deep, L""));
    r = run(exe, L"create", on);
    // The nearest library wins even though it cannot load. There is no fallback to the working one
    // five folders up, nor to the system library, and the event takes a shorter form without a
    // version.
    EXPECT_TRUE(r.has("handle:0"));
    EXPECT_EQ(r.event("d3d9/direct3d-create"), "32 {\"ok\":false,\"tarnel_dxvk\":true}");
}

// Reads past the end give 0, so a truncated file fails the comparisons in read_bmp instead of
// being read out of bounds.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Checks a captured file and returns its non-black count and hash, recomputed from the file.
bool read_bmp(const std::string& b, uint32_t* w, uint32_t* h, uint64_t* non_black, uint64_t* hash) {
    // The size test comes first because the tests after it index into the header.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || u32_at(b, 2) != b.size() ||
        u32_at(b, 10) != 54 || u32_at(b, 14) != 40 || b[28] != 24) {
        return false;
    }
    *w = u32_at(b, 18);
    *h = u32_at(b, 22);
    // Rounds three bytes per pixel up to a multiple of four: width 30 gives 90, then 92. The sum
    // is done in 64 bits so that a large width from the file cannot wrap.
    const uint64_t stride = (3ull * *w + 3) & ~3ull;
    if (b.size() != 54 + stride * *h || u32_at(b, 34) != stride * *h) return false;
    *non_black = 0;
    *hash = 0xcbf29ce484222325ull;
    // y is signed so that the loop can end by going below zero.
    for (int64_t y = *h - 1; y >= 0; --y) {  // source order: top row first, the file's last
        const auto* row = reinterpret_cast<const unsigned char*>(b.data() + 54 + stride * y);
        for (uint32_t x = 0; x < *w; ++x) {
            const unsigned char* px = row + 3ull * x;
            if (px[0] | px[1] | px[2]) ++*non_black;
            for (int c = 0; c < 3; ++c) *hash = (*hash ^ px[c]) * 0x100000001b3ull;
        }
        // Padding has to be zero, so leftover memory in a row's tail makes the file malformed.
        for (uint64_t pad = 3ull * *w; pad < stride; ++pad) {
            if (row[pad] != 0) return false;
        }
    }
    return true;
}

TEST(Sandbox, CapturedFramesAndTheirLines) {
    struct Case {
        const char* name;
        std::wstring frames, max, size;
        std::vector<std::wstring> files;
    };
    // size holds width, height and the number of frames presented. With "2, 7;9" and 10 frames,
    // frame 9 does occur but stands behind the semicolon, so two files are expected. In the limit
    // case frame 3 is listed and presented, yet a maximum of 2 has been reached by then.
    const Case cases[] = {
        {"the list stops at the semicolon",
         L"2, 7;9",
         L"",
         L"64 48 10",
         {L"frame_000002.bmp", L"frame_000007.bmp"}},
        {"the default frames", L"", L"", L"30 20 6", {L"frame_000001.bmp", L"frame_000005.bmp"}},
        {"the limit", L"1,2,3", L"2", L"30 20 4", {L"frame_000001.bmp", L"frame_000002.bmp"}},
        {"one pixel", L"1", L"", L"1 1 1", {L"frame_000001.bmp"}},
        {"huge frame numbers never come", L"99999999999999999999", L"", L"8 8 2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(L"d3d9_capture");
        // The caps folder is not made beforehand, so the runtime has to create it for files to
        // appear.
        const ChildRun r = run(child_exe(), L"capture x " + c.size,
                               {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
                                {L"QOR_SRW_SANDBOX_D3D9_DLL", fixture(L"fixture_d3d9.dll")},
                                {L"QOR_SRW_SANDBOX_CAPTURE_FRAMES", c.frames},
                                {L"QOR_SRW_SANDBOX_CAPTURE_MAX", c.max},
                                {L"QOR_SRW_SANDBOX_CAPTURE_DIR", dir.path() + L"caps"}});
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_TRUE(r.has("create-device:0"));
        // Keyed by frame number, so the size check further down compares distinct captured frames
        // with the expected files.
        std::map<std::string, std::string> captured;  // frame -> line
        for (const std::string& line : r.runtime) {
            EXPECT_TRUE(is_valid_json(line)) << line;
            std::string event, frame;
            json_member(line, "event", &event);
            json_member(line, "frame", &frame);
            if (event == "sandbox-frame-captured") captured[frame] = line;
        }
        std::vector<std::wstring> files = dir.list(L"caps", L"*.bmp");
        // Frame numbers are padded to six digits, so sorting by name also sorts by frame.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(captured.size(), c.files.size());
        for (const std::wstring& file : files) {
            const std::string bytes = dir.read(L"caps\\" + file);
            uint32_t w = 0, h = 0;
            uint64_t non_black = 0, hash = 0;
            ASSERT_TRUE(read_bmp(bytes, &w, &h, &non_black, &hash)) << "malformed file";
            // Characters 6 to 11 of "frame_000002.bmp" are "000002". The trip through a number
            // drops the zeros and gives "2", the form used in the JSON line.
            const std::string frame =
                std::to_string(std::stoull(std::string(file.begin() + 6, file.begin() + 12)));
            // A frame with no line gives an empty string here, and the comparisons below then
            // fail.
            const std::string& line = captured[frame];
            std::string lw, lh, lnb, lhash, path;
            json_member(line, "width", &lw);
            json_member(line, "height", &lh);
            json_member(line, "non_black_pixels", &lnb);
            json_member(line, "frame_hash", &lhash);
            json_member(line, "path", &path);
            EXPECT_EQ(lw, std::to_string(w));
            EXPECT_EQ(lh, std::to_string(h));
            EXPECT_EQ(lnb, std::to_string(non_black));
            // All pixels must count as non-black, so a capture that is partly empty is caught.
            EXPECT_EQ(non_black, uint64_t{w} * h) << "the cleared colour is not black";
            char expected_hash[32];
            // Sixteen lower-case digits with leading zeros, so the text comparison holds for small
            // hashes too.
            std::snprintf(expected_hash, sizeof expected_hash, "0x%016llx",
                          (unsigned long long)hash);
            EXPECT_EQ(lhash, expected_hash);
            EXPECT_NE(path.find("frame_"), std::string::npos);
            if (w == 1 && h == 1) {
                EXPECT_EQ(bytes.size(), 58u);
            }
        }
    }
}

TEST(Sandbox, PresentsAreAnnouncedOnStandardOutputAndNeverPaced) {
    const ChildRun r = run(child_exe(), L"capture x 16 16 12 paced",
                           {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
                            {L"QOR_SRW_SANDBOX_D3D9_DLL", fixture(L"fixture_d3d9.dll")}});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.has("create-device:0"));
    EXPECT_TRUE(r.has("frames:12"));
    std::vector<std::string> presents;
    for (const std::string& line : r.runtime) {
        if (line.find("sandbox-d3d9-present") != std::string::npos) presents.push_back(line);
    }
    std::vector<std::string> expected;
    // Of the 12 frames, these four are announced. The whole list is compared afterwards, so an
    // extra, missing or reordered line fails.
    for (int frame : {1, 2, 5, 10}) {
        expected.push_back(
            "{\"diagnostic_only\":true,\"sandbox_gpu_mode\":true,\"event\":"
            "\"sandbox-d3d9-present\",\"frame\":" +
            std::to_string(frame) + ",\"hresult\":\"0x00000000\"}");
    }
    EXPECT_EQ(presents, expected);
    // An FPS limit is set, yet Present neither reads the clock nor sleeps.
    EXPECT_TRUE(r.has("interval:set"));
    // The interval:set check before this matters: without an active limit, zero clock reads and
    // sleeps would prove nothing.
    EXPECT_TRUE(r.has("clock-reads:0 sleeps:0"));
}

TEST(Sandbox, AFolderThatCannotBeMadeIsSilentAndNotCounted) {
    TempDir dir(L"d3d9_capture_blocked");
    // A plain file stands where a parent folder is needed, so creating blocker\caps must fail.
    ASSERT_TRUE(dir.write(L"blocker", "a file where the folder's parent should be"));
    ASSERT_TRUE(dir.make_dir(L"later"));
    const ChildRun r = run(child_exe(), L"capture x 16 16 2",
                           {{L"QOR_SRW_SANDBOX_GPU_MODE", L"1"},
                            {L"QOR_SRW_SANDBOX_D3D9_DLL", fixture(L"fixture_d3d9.dll")},
                            {L"QOR_SRW_SANDBOX_CAPTURE_FRAMES", L"1,2"},
                            {L"QOR_SRW_SANDBOX_CAPTURE_MAX", L"1"},
                            {L"QOR_SRW_SANDBOX_CAPTURE_DIR", dir.path() + L"blocker\\caps"}});
    // The failed captures must not disturb the game: the child runs through its frames and exits
    // normally.
    EXPECT_EQ(r.exit_code, 0u);
    for (const std::string& line : r.runtime) {
        EXPECT_TRUE(is_valid_json(line)) << line;
        // Two frames were requested, and neither may be reported as captured when no file could be
        // written.
        EXPECT_EQ(line.find("sandbox-frame-captured"), std::string::npos) << line;
    }
}

}  // namespace
