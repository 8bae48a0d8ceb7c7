// The fixture game as a player meets it: built by the real front end (stand-in translator, real
// NASM and lld-link), then run from its output folder on the deployed runtime under Wine and
// Xvfb. E2E.Build makes the one build the other cases copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <random>

#include "child_process.h"
#include "e2e_support.h"
#include "frontend_test_util.h"
#include "json_check.h"

using namespace e2e;

namespace {

constexpr wchar_t kTitle[] = L"QOR fixture game";
constexpr int kTolerance = 24;
const Rgb kBackground{32, 32, 64}, kBackgroundAfterKey{32, 96, 32};
const Rgb kRed{255, 0, 0}, kYellow{255, 255, 0}, kGreen{0, 200, 0}, kBlue{0, 0, 255};
const Rgb kMagenta{255, 0, 255}, kCyan{0, 255, 255}, kWhite{255, 255, 255};

std::wstring exe(const Copy& c) { return c.out + L"\\qor_x64.exe"; }
std::wstring save_dir(const Copy& c) { return c.out + L"\\runtime-data\\SaveData"; }

// The disk texture cache of a run from the output folder: beside the executable.
std::wstring cache_dir(const Copy& c) { return c.out + L"\\runtime-data\\tex-cache"; }

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
uint64_t le64(const std::string& b, size_t at) {
    return le32(b, at) | (uint64_t(le32(b, at + 4)) << 32);
}

// Why a file of the cache folder is not a whole cache file ("" when it is): "QORT", version 1,
// the name made of the header's key, and as long as the header says.
std::string cache_file_fault(const std::wstring& name, const std::string& bytes) {
    if (bytes.size() < 64) return "shorter than a header";
    if (bytes.compare(0, 4, "QORT") != 0 || le32(bytes, 4) != 1) return "not a version 1 header";
    char expected_name[80];
    std::snprintf(expected_name, sizeof expected_name, "%016llx_%016llx_%08x_%08x.qortex",
                  static_cast<unsigned long long>(le64(bytes, 40)),
                  static_cast<unsigned long long>(le64(bytes, 48)), le32(bytes, 28),
                  le32(bytes, 32));
    if (fe_test::u8(name) != expected_name)
        return std::string("named apart from its key ") + expected_name;
    if (bytes.size() != 64 + le64(bytes, 56)) return "not as long as its header says";
    return "";
}

bool is_cache_name(const std::wstring& name) {
    return name.size() > 7 && name.compare(name.size() - 7, 7, L".qortex") == 0;
}

// The names of the files in the cache folder.
std::vector<std::wstring> cache_folder_names(const Copy& c) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((cache_dir(c) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Whatever a run left: each cache file whole, anything else only a writer's temporary file
// (named "<cache file>.tmp.<pid>.<tid>", so never taken for a cache file).
void expect_whole_cache_files(const Copy& c) {
    for (const std::wstring& name : cache_folder_names(c)) {
        if (is_cache_name(name)) {
            EXPECT_EQ(cache_file_fault(name, read_file_bytes(cache_dir(c) + L"\\" + name)), "")
                << fe_test::u8(name);
        } else {
            EXPECT_NE(name.find(L".qortex.tmp."), std::wstring::npos)
                << fe_test::u8(name) << " in the cache folder";
        }
    }
}

FILETIME last_write(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

std::string settings_text(int frames) {
    return "fps=60\r\nframes=" + std::to_string(frames) + "\r\ndraws=3\r\n";
}

// The save as the game writes it: the level's sum and the settings it ran with.
std::string expected_save(const Copy& c, const std::string& settings) {
    const auto values = [&] {
        std::map<std::string, std::string> v;
        size_t at = 0;
        while (at < settings.size()) {
            size_t end = settings.find("\r\n", at);
            if (end == std::string::npos) end = settings.size();
            const std::string line = settings.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 2;
        }
        return v;
    }();
    char text[128];
    std::snprintf(text, sizeof text, "QOR fixture save 1\r\nlevel=%08x\r\nsettings=%s,%s,%s\r\n",
                  level_checksum(read_file_bytes(c.game + L"\\GameData\\level.dat")),
                  values.at("fps").c_str(), values.at("frames").c_str(),
                  values.at("draws").c_str());
    return text;
}

// Every line parses, the session started, nothing faulted, and the game's own ExitProcess
// ended it with `exit_code` (logged as lifecycle for 0 and as crash, with its dump, otherwise).
void expect_clean_session(const Copy& c, int exit_code) {
    const std::vector<TelemetryLine> lines = read_telemetry(c.out);
    ASSERT_FALSE(lines.empty());
    const std::string exit_category = exit_code == 0 ? "lifecycle" : "crash";
    size_t exits = 0;
    for (const TelemetryLine& line : lines) {
        EXPECT_TRUE(is_valid_json(line.text)) << line.text;
        EXPECT_NE(line.event, "exception-caught") << line.text;
        if (line.event == "guest-exit-process") {
            ++exits;
            EXPECT_EQ(line.category, exit_category) << line.text;
            EXPECT_EQ(line.detail, "{\"exit_code\":" + std::to_string(exit_code) + "}");
        } else if (exit_code == 0) {
            EXPECT_NE(line.category, "crash") << line.text;
        }
    }
    EXPECT_EQ(lines.front().category + "/" + lines.front().event, "lifecycle/session-start");
    EXPECT_EQ(exits, 1u) << "one exit, the game's own";
}

// Frame times in milliseconds from the game's frames.txt.
std::vector<double> frame_times(const Copy& c) {
    std::vector<double> ms;
    for (const std::string& line : split_lines(read_file_bytes(save_dir(c) + L"\\frames.txt"))) {
        if (!line.empty()) ms.push_back(std::atof(line.c_str()) / 1000.0);
    }
    return ms;
}

ChildResult play(const Copy& c, std::function<bool(const PROCESS_INFORMATION&)> while_running = {},
                 DWORD timeout_ms = 60000) {
    ChildOptions options;
    options.working_directory = c.out;
    options.environment = game_environment(c);
    options.timeout_ms = timeout_ms;
    options.while_running = std::move(while_running);
    return run_child(quoted(exe(c)), options);
}

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The green quad that moves along the band below the row of still quads.
bool moving_quad_shown(const Capture& shot) {
    for (int i = 0; i < 200; ++i) {
        if (close_to(pixel(shot, i / 200.0, 0.84), kGreen, kTolerance)) return true;
    }
    return false;
}

__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// What a play saw, for scripts/build-and-run.sh to show whoever runs it: written when the case
// ends, as far as it got when a check stopped it.
class PlayNotes {
public:
    explicit PlayNotes(std::wstring path) : path_(std::move(path)) { DeleteFileW(path_.c_str()); }
    ~PlayNotes() {
        fe_test::write_bytes(path_, text_);
        std::fputs(text_.c_str(), stdout);
    }
    void add(const std::string& line) { text_ += line + "\n"; }

private:
    std::wstring path_;
    std::string text_;
};

// The frame-time verdict of a session from its perf/frame-hitch lines: the runtime sends one for
// a frame of 50 ms or more (after the first three frames, at most one each 250 ms).
std::string pacing_verdict(const std::vector<TelemetryLine>& session) {
    size_t hitches = 0;
    double longest = 0;
    for (const TelemetryLine& line : session) {
        if (line.category != "perf" || line.event != "frame-hitch") continue;
        ++hitches;
        std::string ms;
        if (json_member(line.detail, "frame_ms", &ms))
            longest = std::max(longest, std::atof(ms.c_str()));
    }
    if (hitches == 0)
        return "met: no frame-hitch line (no frame took 50 ms or more after the first three)";
    return printed(
        "missed: %u frame-hitch line%s (a frame of 50 ms or more; one line each 250 ms at most), "
        "the longest %.1f ms",
        static_cast<unsigned>(hitches), hitches == 1 ? "" : "s", longest);
}

// The frame interval the runtime paces to, from the session's display/config-loaded line.
std::string target_interval(const std::vector<TelemetryLine>& session) {
    for (const TelemetryLine& line : session) {
        std::string fps_text;
        if (line.category != "display" || line.event != "config-loaded" ||
            !json_member(line.detail, "fps_limit", &fps_text)) {
            continue;
        }
        const double fps = std::atof(fps_text.c_str());
        if (fps <= 0) return "no FPS limit";
        // The runtime paces a limit of 60 at 60.1 Hz.
        const double paced = fps >= 59.5 && fps <= 60.5 ? 60.1 : fps;
        return printed("target interval %.2f ms (FPS limit %g, paced at %g Hz)", 1000.0 / paced,
                       fps, paced);
    }
    return "no display/config-loaded line, so no target interval";
}

// Files below a folder, full paths.
void list_files(const std::wstring& folder, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(folder + L"\\" + name, out);
        } else {
            out.push_back(folder + L"\\" + name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

}  // namespace

TEST(E2E, Build) {
    const std::wstring root = e2e_dir() + L"build";
    fe_test::remove_tree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    const std::wstring package = root + L"\\package";
    fe_test::copy_tree(fe_test::fixture_package(), package);
    // The stand-in translator hands over this game instead of the front end's fixture.
    fe_test::remove_tree(package + L"\\bin\\srw\\translation");
    fe_test::copy_tree(e2e_dir() + L"translation", package + L"\\bin\\srw\\translation");
    fe_test::copy_tree(fe_test::fixture_game(), built_game());
    fe_test::copy_tree(e2e_dir() + L"GameData", built_game() + L"\\GameData");

    const ChildResult run = fe_test::run_headless(package, built_game(), built_output());
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_TRUE(fe_test::exists(built_output() + L"\\qor_x64.exe"));
    EXPECT_TRUE(fe_test::exists(built_output() + L"\\qor_x64_runtime.dll"));
}

TEST(E2E, Play) {
    PlayNotes notes(e2e_dir() + L"play-summary.txt");
    // Below a folder named like a user, which the bug report must not give away.
    const std::wstring planted = L"zorvexa";
    const Copy c = copy_build(e2e_dir() + L"Users\\" + planted + L"\\play");
    const std::string settings = settings_text(3600);  // ended by Escape long before
    ASSERT_TRUE(fe_test::write_bytes(c.game + L"\\GameData\\settings.ini", settings));
    const auto installation = fe_test::snapshot_tree(c.game);

    struct Probe {
        const char* what;
        double x, y;
        Rgb colour;
    };
    const Probe probes[] = {
        {"background", 0.5, 0.1, kBackground},          {"DDS quad, left half", 0.175, 0.45, kRed},
        {"DDS quad, right half", 0.325, 0.45, kYellow}, {"PNG quad, top half", 0.75, 0.35, kGreen},
        {"PNG quad, bottom half", 0.75, 0.55, kBlue},   {"mural, left half", 0.46, 0.45, kMagenta},
        {"mural, right half", 0.54, 0.45, kCyan},
    };
    auto scene_shown = [&](const Capture& shot) {
        return std::all_of(std::begin(probes), std::end(probes), [&](const Probe& p) {
            return close_to(pixel(shot, p.x, p.y), p.colour, kTolerance);
        });
    };
    // What a capture shows, in words: "as expected" or where it differs.
    auto shows = [&](const Capture& shot, const Rgb& background) {
        if (shot.pixels.empty()) return std::string("nothing: no capture was taken");
        std::string off;
        for (const Probe& p : probes) {
            const Rgb want = &p == &probes[0] ? background : p.colour;
            const Rgb got = pixel(shot, p.x, p.y);
            if (!close_to(got, want, kTolerance)) {
                off += printed("%s%s %s instead of %s", off.empty() ? "" : "; ", p.what,
                               describe(got).c_str(), describe(want).c_str());
            }
        }
        if (!moving_quad_shown(shot))
            off += std::string(off.empty() ? "" : "; ") + "no moving quad along its band";
        return off.empty() ? std::string("as expected") : "not as expected: " + off;
    };
    // Above the other tests' windows, with the keyboard focus.
    auto raise = [](HWND w) {
        SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(w);
    };

    auto cache_written = [&] {
        const std::vector<std::wstring> names = cache_folder_names(c);
        return std::any_of(names.begin(), names.end(), is_cache_name);
    };

    Capture before, after;
    int phase = 0, tries = 0;
    ULONGLONG next = 0, cache_deadline = 0;
    HWND window = nullptr;
    const ChildResult run = play(
        c,
        [&](const PROCESS_INFORMATION& process) {
            const ULONGLONG now = GetTickCount64();
            if (window == nullptr) {
                window = find_process_window(process.dwProcessId, kTitle);
                next = now + 1500;  // let it draw a while
                cache_deadline = now + 30000;
                return true;
            }
            if (now < next) return true;
            if (phase == 0) {
                // Until the first frames reach the screen (a loaded machine makes the device late)
                // and no other window covers it; the probes below say what was wrong at the end.
                raise(window);
                before = capture_now(window);
                if (scene_shown(before) || ++tries > 40) {
                    phase = 1;
                    tries = 0;
                }
            } else if (phase == 1) {
                // The key held again until the scene shows it (another window may have had the
                // focus); held, so the keyboard state polled once a frame sees it too.
                const Capture shot = capture_now(window);
                if (tries > 0 && close_to(pixel(shot, 0.5, 0.1), kBackgroundAfterKey, kTolerance)) {
                    after = shot;
                    release_key(VK_SPACE);
                    phase = 3;
                } else if (++tries <= 20) {
                    raise(window);
                    hold_key(window, VK_SPACE);
                } else {
                    release_key(VK_SPACE);
                    phase = 2;
                }
            } else if (phase == 3) {
                // One more press held for a tick, now that the window has long had the focus: a
                // DirectInput keyboard acquired after the first key went down never saw it go down.
                hold_key(window, VK_SPACE);
                phase = 4;
            } else if (phase == 4) {
                release_key(VK_SPACE);
                phase = 2;
            } else if (phase == 2 && !cache_written() && now < cache_deadline) {
                // The cache's writer thread runs on its own: Escape only once it has written.
            } else if (phase == 2 && tries++ < 40) {
                raise(window);
                press_key(window, VK_ESCAPE);
            }
            next = now + 400;
            return true;
        },
        120000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out) << "the game did not end on Escape";
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    ASSERT_NE(window, nullptr) << "no game window";

    // The scene as a player sees it, kept for a look.
    const std::wstring before_png = e2e_dir() + L"capture_before_key.png",
                       after_png = e2e_dir() + L"capture.png";
    EXPECT_TRUE(fe_window::save_png(before, before_png));
    EXPECT_TRUE(fe_window::save_png(after, after_png));
    notes.add(
        "run 1 of 2, played with the space key (run 2 plays again from the disk texture cache run "
        "1 wrote):");
    notes.add("  capture before the key: " + linux_path(before_png));
    notes.add(
        "    should show: a dark blue background; left to right across the middle the DDS quad "
        "(left half "
        "red, right half yellow), the mural (left half magenta, right half cyan) and the PNG quad "
        "(green "
        "over blue); below them a green quad moving along its band");
    notes.add("    shows: " + shows(before, kBackground));
    notes.add("  capture after the key:  " + linux_path(after_png));
    notes.add("    should show: the same scene with the background turned dark green");
    notes.add("    shows: " + shows(after, kBackgroundAfterKey));
    ASSERT_FALSE(before.pixels.empty());
    for (const Probe& p : probes) {
        EXPECT_TRUE(close_to(pixel(before, p.x, p.y), p.colour, kTolerance))
            << p.what << ": " << describe(pixel(before, p.x, p.y)) << ", expected "
            << describe(p.colour);
    }
    EXPECT_TRUE(moving_quad_shown(before)) << "the moving quad is somewhere along its band";
    ASSERT_FALSE(after.pixels.empty()) << "the space key never showed";
    EXPECT_TRUE(close_to(pixel(after, 0.5, 0.1), kBackgroundAfterKey, kTolerance))
        << describe(pixel(after, 0.5, 0.1));
    EXPECT_TRUE(close_to(pixel(after, 0.175, 0.45), kRed, kTolerance))
        << "the scene is still drawn";

    // What the game reports of itself.
    const auto result = read_key_values(save_dir(c) + L"\\result.txt");
    ASSERT_FALSE(result.empty()) << "no result.txt in SaveData";
    const int frames = std::atoi(result.count("frames") ? result.at("frames").c_str() : "0");
    EXPECT_GE(frames, 60);
    EXPECT_LT(frames, 3600) << "Escape ended it";
    char level[16];
    std::snprintf(level, sizeof level, "%08x",
                  level_checksum(read_file_bytes(c.game + L"\\GameData\\level.dat")));
    const std::map<std::string, std::string> expected = {
        {"key", "1"},     {"loader", "1"},     {"level", level},        {"dds", "1"},
        {"png", "1"},     {"ctab", "1"},       {"draws", "3"},          {"thread_exit", "7"},
        {"patches", "1"}, {"mural", "1"},      {"xaudio_buffers", "2"}, {"xaudio_buffer_ends", "2"},
        {"dsound", "1"},  {"dinput_key", "1"},
    };
    EXPECT_GE(std::atoi(result.count("xinput_polls") ? result.at("xinput_polls").c_str() : "0"),
              frames)
        << "the pad is polled every frame";
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(result.count(key) ? result.at(key) : "(absent)", value) << key;
    }

    // The save in the isolated SaveData, the installation untouched.
    EXPECT_EQ(read_file_bytes(save_dir(c) + L"\\save.dat"), expected_save(c, settings));
    EXPECT_EQ(fe_test::snapshot_tree(c.game), installation);
    EXPECT_FALSE(fe_test::exists(c.out + L"\\save.dat"));
    wchar_t profile[MAX_PATH] = {};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    EXPECT_FALSE(fe_test::exists(std::wstring(profile) + L"\\Documents\\QOR\\SaveData\\save.dat"))
        << "the game's save path is redirected, never written";

    // The session's telemetry.
    expect_clean_session(c, 0);
    std::vector<std::string> events;
    // The hooks found the game's menu and camera functions and its globals; fields as logged.
    const std::map<std::string, std::vector<const char*>> installed = {
        {"display/dynamic-heap-patch", {"\"ok\":true"}},
        {"display/res-menu-hooks",
         {"\"ok\":true", "\"h_00996e70\":true", "\"h_00996fd0\":true", "\"h_009975b0\":true",
          "\"data_delta_ok\":true"}},
        {"camera/hooks-installed", {"\"ok\":true", "\"installed\":4", "\"delta_ok\":true"}},
    };
    // The row select after the fifth Present arms the trace for Presents 6 to 30. Each one is
    // one whole frame of the game: one vertex buffer lock, one clear, draws=3 quads of two
    // triangles each.
    std::vector<std::string> traced;
    for (const TelemetryLine& line : read_telemetry(c.out)) {
        const std::string name = line.category + "/" + line.event;
        events.push_back(name);
        if (const auto fields = installed.find(name); fields != installed.end()) {
            for (const char* field : fields->second) {
                EXPECT_NE(line.detail.find(field), std::string::npos)
                    << field << " in " << line.text;
            }
        }
        if (name != "d3d9/frame-trace") continue;
        ASSERT_TRUE(is_valid_json(line.detail)) << line.text;
        for (const char* field : {"frame", "dip", "dips", "prims", "vbl", "clr"}) {
            std::string value;
            if (!json_member(line.detail, field, &value)) value = "(absent)";
            traced.push_back(std::string(field) + "=" + value);
        }
    }
    for (const char* wanted :
         {"display/config-loaded", "display/renderer-requested", "display/dynamic-heap-patch",
          "d3d9/direct3d-create", "d3d9/create-device", "display/res-menu-hooks",
          "camera/hooks-installed", "display/menu-res-select"}) {
        EXPECT_NE(std::find(events.begin(), events.end(), wanted), events.end()) << wanted;
    }
    // The guest display sync ran at the device's creation and gave the engine the target size,
    // which the game read back at its end.
    std::vector<std::string> sync_targets;
    for (const TelemetryLine& line : read_telemetry(c.out)) {
        if (line.category != "display" ||
            (line.event != "guest-sync-begin" && line.event != "guest-sync-end")) {
            continue;
        }
        std::string w, h;
        EXPECT_TRUE(json_member(line.detail, "target_w", &w) &&
                    json_member(line.detail, "target_h", &h))
            << line.text;
        sync_targets.push_back(line.event + " " + w + "x" + h);
    }
    ASSERT_EQ(sync_targets.size(), 2u) << "one sync, at the creation";
    const std::string target = sync_targets[1].substr(sync_targets[1].find(' ') + 1);
    EXPECT_EQ(sync_targets[0], "guest-sync-begin " + target);
    EXPECT_EQ(sync_targets[1], "guest-sync-end " + target);
    EXPECT_NE(target.front(), '0') << target;
    EXPECT_EQ(result.count("screen") ? result.at("screen") : "(absent)", target);
    ASSERT_EQ(traced.size(), 25u * 6) << "25 traced frames";
    for (size_t i = 0; i < 25; ++i) {
        const std::vector<std::string> frame(traced.begin() + i * 6, traced.begin() + i * 6 + 6);
        // The settings' three quads and the mural, two triangles each; one locked buffer, one
        // Clear.
        const std::vector<std::string> expected_frame = {
            "frame=" + std::to_string(6 + i), "dip=4", "dips=4", "prims=8", "vbl=1", "clr=1"};
        EXPECT_EQ(frame, expected_frame) << "traced frame " << i;
    }
    const std::vector<double> frame_ms = frame_times(c);
    EXPECT_EQ(frame_ms.size(), static_cast<size_t>(frames)) << "one time per frame";

    // This run's own session file: the frame verdict and what the report below collects.
    const std::vector<std::wstring> sessions = session_files(c.out);
    ASSERT_EQ(sessions.size(), 1u) << "one session file per run";
    const std::vector<TelemetryLine> session = read_telemetry_file(sessions[0]);
    const auto said = [&](const char* key) {
        return result.count(key) ? result.at(key) : std::string("(absent)");
    };
    notes.add("  session: " + linux_path(sessions[0]));
    notes.add(printed("  frames:  %d shown; frame time median %.2f ms, p99 %.2f ms; %s", frames,
                      percentile(frame_ms, 0.5), percentile(frame_ms, 0.99),
                      target_interval(session).c_str()));
    notes.add("  pacing:  " + pacing_verdict(session));
    notes.add(printed(
        "  player:  the space key %s (window message: %s, DirectInput keyboard: %s); XAudio2 "
        "buffers "
        "%s submitted, %s played to their end; DirectSound buffer %s; gamepad polled %s times",
        said("key") == "1" && said("dinput_key") == "1" ? "seen" : "not seen",
        said("key") == "1" ? "yes" : "no", said("dinput_key") == "1" ? "yes" : "no",
        said("xaudio_buffers").c_str(), said("xaudio_buffer_ends").c_str(),
        said("dsound") == "1" ? "played" : "not played", said("xinput_polls").c_str()));

    // The bug report of the output folder.
    const std::wstring reporter =
        test_bin_dir() + L"..\\..\\package\\bin\\qor_x64_bug_reporter.exe";
    ChildOptions report_options;
    report_options.working_directory = c.out;
    const ChildResult report =
        run_child(quoted(reporter) + L" --output " + quoted(c.out), report_options);
    ASSERT_TRUE(report.started);
    EXPECT_EQ(report.exit_code, 0u) << report.output;
    std::vector<std::wstring> files;
    list_files(c.out + L"\\Bug-Reports", files);
    ASSERT_FALSE(files.empty()) << "no report below Bug-Reports";
    size_t zips = 0;
    for (const std::wstring& file : files) {
        std::string listing;
        const bool zip =
            file.size() > 4 && lower(fe_test::u8(file.substr(file.size() - 4))) == ".zip";
        if (zip) {
            ++zips;
            EXPECT_EQ(run_linux({"unzip", "-t", linux_path(file)}, &listing), 0) << listing;
            run_linux({"unzip", "-p", linux_path(file)}, &listing);
        } else {
            listing = read_file_bytes(file);
        }
        EXPECT_EQ(lower(listing).find(fe_test::u8(planted)), std::string::npos)
            << fe_test::u8(file) << " names the user";
    }
    EXPECT_GT(zips, 0u);
    notes.add("  report:  " + linux_path(c.out + L"\\Bug-Reports") +
              " (the bug reporter's, of this run)");

    // The mural's decoded pixels (256x256 ARGB and its eight smaller levels) were written to
    // the disk cache under its key: its source size and the format asked for (none).
    const std::vector<std::wstring> cached = cache_folder_names(c);
    ASSERT_EQ(cached.size(), 1u)
        << "one cache file, the mural's (the other textures are too small), and no temporary file";
    const std::wstring cache_path = cache_dir(c) + L"\\" + cached[0];
    const std::string cache_bytes = read_file_bytes(cache_path);
    EXPECT_EQ(cache_file_fault(cached[0], cache_bytes), "");
    char key_tail[32];
    std::snprintf(key_tail, sizeof key_tail, "_%08x_00000000.qortex",
                  static_cast<unsigned>(read_file_bytes(c.game + L"\\GameData\\mural.png").size()));
    EXPECT_EQ(cached[0].size(), 58u);
    EXPECT_NE(fe_test::u8(cached[0]).find(key_tail), std::string::npos) << fe_test::u8(cached[0]);
    ASSERT_EQ(cache_bytes.size(), 64u + 349524u);
    EXPECT_EQ(le32(cache_bytes, 8), 256u);
    EXPECT_EQ(le32(cache_bytes, 12), 256u);
    EXPECT_EQ(le32(cache_bytes, 16), 9u) << "levels";
    EXPECT_EQ(le32(cache_bytes, 20), 21u) << "A8R8G8B8";
    EXPECT_EQ(le32(cache_bytes, 64), 0xFFFF00FFu) << "the first texel, magenta";

    // What only the file can show: the bottom of the mural's right half, cyan in the PNG and
    // below the probes above, turned white in the largest level of the file (header kept).
    std::string marked = cache_bytes;
    for (size_t y = 208; y < 256; ++y) {
        for (size_t x = 128; x < 256; ++x)
            marked.replace(64 + (y * 256 + x) * 4, 4, "\xff\xff\xff\xff", 4);
    }
    ASSERT_TRUE(fe_test::write_bytes(cache_path, marked));
    const FILETIME written = last_write(cache_path);

    // A second run on the same output folder is served from that file: the same picture, the
    // marked strip, and the file neither rewritten nor shadowed by a temporary one.
    Capture again;
    tries = 0;
    window = nullptr;
    const ChildResult second = play(
        c,
        [&](const PROCESS_INFORMATION& process) {
            const ULONGLONG now = GetTickCount64();
            if (window == nullptr) {
                window = find_process_window(process.dwProcessId, kTitle);
                next = now + 1500;
            } else if (now >= next) {
                raise(window);
                if (again.pixels.empty() || !scene_shown(again)) {
                    again = capture_now(window);
                    if (!scene_shown(again) && ++tries <= 40) {
                        next = now + 400;
                        return true;
                    }
                }
                if (tries++ < 80) press_key(window, VK_ESCAPE);
                next = now + 400;
            }
            return true;
        },
        120000);
    ASSERT_TRUE(second.started);
    ASSERT_FALSE(second.timed_out) << "the second run did not end on Escape";
    EXPECT_EQ(second.exit_code, 0u) << second.output;
    ASSERT_FALSE(again.pixels.empty()) << "the second run showed no window";
    for (const Probe& p : probes) {
        EXPECT_TRUE(close_to(pixel(again, p.x, p.y), p.colour, kTolerance))
            << "second run, " << p.what << ": " << describe(pixel(again, p.x, p.y));
    }
    EXPECT_TRUE(close_to(pixel(again, 0.54, 0.61), kWhite, kTolerance))
        << "the mural's marked strip: " << describe(pixel(again, 0.54, 0.61))
        << ", so it was decoded again";
    EXPECT_EQ(read_key_values(save_dir(c) + L"\\result.txt")["mural"], "1");
    EXPECT_EQ(cache_folder_names(c), cached);
    EXPECT_EQ(read_file_bytes(cache_path), marked);
    const FILETIME rewritten = last_write(cache_path);
    EXPECT_EQ(CompareFileTime(&rewritten, &written), 0) << "the cache file was written again";
    expect_clean_session(c, 0);
    const std::vector<std::wstring> both = session_files(c.out);
    EXPECT_EQ(both.size(), 2u) << "one session file per run";
    EXPECT_NE(std::find(both.begin(), both.end(), sessions[0]), both.end())
        << "the first run's session file kept";

    const bool from_cache = close_to(pixel(again, 0.54, 0.61), kWhite, kTolerance) &&
                            read_file_bytes(cache_path) == marked &&
                            CompareFileTime(&rewritten, &written) == 0;
    notes.add(printed(
        "run 2 of 2: %s frames; the mural %s (%s)",
        read_key_values(save_dir(c) + L"\\result.txt")["frames"].c_str(),
        from_cache
            ? "came from the disk texture cache: its marked strip showed and the file was not "
              "written again"
            : "did not come from the disk texture cache as it should",
        linux_path(cache_path).c_str()));
}

TEST(E2E, LauncherStartsTheGame) {
    // The launcher names the installation it was built for, the shared build's: read only here.
    const Copy c = copy_build(e2e_dir() + L"launcher");
    const auto installation = fe_test::snapshot_tree(built_game());
    ChildOptions options;
    options.working_directory = c.out;
    const ChildResult started = run_child(L"cmd.exe /c launch_qor_x64.bat", options);
    ASSERT_TRUE(started.started);
    EXPECT_EQ(started.exit_code, 0u) << started.output;

    // "start" leaves the game running on its own: find it by its window (of this copy's
    // executable, as other cases run the same game) and wait for its end.
    struct Search {
        std::wstring exe;
        DWORD pid = 0;
    } search{exe(c)};
    fe_window::wait_until([&] {
        EnumWindows(
            [](HWND w, LPARAM context) {
                auto* s = reinterpret_cast<Search*>(context);
                wchar_t title[64] = {};
                GetWindowTextW(w, title, 64);
                if (!IsWindowVisible(w) || wcscmp(title, kTitle) != 0) return TRUE;
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
                wchar_t image[MAX_PATH] = {};
                DWORD size = MAX_PATH;
                if (p != nullptr && QueryFullProcessImageNameW(p, 0, image, &size) &&
                    lstrcmpiW(image, s->exe.c_str()) == 0) {
                    s->pid = pid;
                }
                if (p != nullptr) CloseHandle(p);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.pid != 0 || fe_test::exists(save_dir(c) + L"\\result.txt");
    });
    ASSERT_NE(search.pid, 0u) << "no game window";
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, search.pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u);
    expect_clean_session(c, 0);
    EXPECT_EQ(read_key_values(save_dir(c) + L"\\result.txt")["frames"], "120");
    EXPECT_EQ(fe_test::snapshot_tree(built_game()), installation);
}

TEST(E2E, KilledRunsLeaveTheNextStartClean) {
    const Copy c = copy_build(e2e_dir() + L"kill");
    const std::string settings = read_file_bytes(c.game + L"\\GameData\\settings.ini");
    const auto installation = fe_test::snapshot_tree(c.game);
    const unsigned seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        const DWORD delay = std::uniform_int_distribution<DWORD>(0, 800)(random);
        ULONGLONG saved_at = 0;
        bool killed = false;
        const ChildResult run = play(c, [&](const PROCESS_INFORMATION& process) {
            if (saved_at == 0 && fe_test::exists(save_dir(c) + L"\\save.dat"))
                saved_at = GetTickCount64();
            if (saved_at != 0 && GetTickCount64() >= saved_at + delay) {
                killed = TerminateProcess(process.hProcess, 77) != FALSE;
                return false;
            }
            return true;
        });
        ASSERT_TRUE(run.started);
        // A run that ended by itself before the kill is no failure of the game.
        if (killed) {
            EXPECT_EQ(run.exit_code, 77u);
        }
        EXPECT_EQ(read_file_bytes(save_dir(c) + L"\\save.dat"), expected_save(c, settings));
    }
    expect_whole_cache_files(c);

    const ChildResult run = play(c);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    expect_clean_session(c, 0);
    EXPECT_EQ(read_key_values(save_dir(c) + L"\\result.txt")["frames"], "120");
    EXPECT_EQ(read_file_bytes(save_dir(c) + L"\\save.dat"), expected_save(c, settings));
    EXPECT_EQ(read_file_bytes(c.game + L"\\GameData\\settings.ini"), settings);
    EXPECT_EQ(fe_test::snapshot_tree(c.game), installation);
}

TEST(E2E, LongGameFolder) {
    // An installation 300 characters deep, in folders of at most 60; the output folder outside it.
    const std::wstring root = e2e_dir() + L"long";
    std::wstring game = root + L"\\installation";
    while (300 - game.size() > 62) game += L"\\" + std::wstring(60, L'g');
    game += L"\\" + std::wstring(300 - game.size() - 1, L'h');
    ASSERT_EQ(game.size(), 300u);
    const Copy c = copy_build(root, game);
    ASSERT_EQ(c.out.rfind(c.game, 0), std::wstring::npos);
    ASSERT_TRUE(fe_test::exists(c.game + L"\\GameData\\level.dat"))
        << "the copy reached the long folder";
    const std::string settings = read_file_bytes(c.game + L"\\GameData\\settings.ini");
    const auto installation = fe_test::snapshot_tree(c.game);

    std::wstring message;
    const ChildResult run = play(c, [&](const PROCESS_INFORMATION& process) {
        HWND box = find_process_window(process.dwProcessId, L"QOR x64 Alpha");
        if (box == nullptr) return true;
        message = message_box_text(box);
        return !press_button(box, IDOK);
    });
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(message, L"") << "a message box at start-up";
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    expect_clean_session(c, 0);
    EXPECT_EQ(read_key_values(save_dir(c) + L"\\result.txt")["frames"], "120");
    EXPECT_EQ(read_file_bytes(save_dir(c) + L"\\save.dat"), expected_save(c, settings))
        << "the game read its level from the long folder";
    EXPECT_EQ(fe_test::snapshot_tree(c.game), installation);

    // Windows gives such paths only to a program that declares it takes them: the built one does.
    HMODULE image = LoadLibraryExW(exe(c).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const std::string manifest =
        resource == nullptr
            ? std::string()
            : std::string(static_cast<const char*>(LockResource(LoadResource(image, resource))),
                          SizeofResource(image, resource));
    FreeLibrary(image);
    EXPECT_NE(
        manifest.find(
            R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"),
        std::string::npos)
        << manifest;
}

TEST(E2E, BadInputEndsAsDefined) {
    struct Case {
        const char* name;
        std::function<void(const Copy&)> spoil;
        DWORD exit_code;
        std::function<void(const Copy&)> check;
    };
    const Case cases[] = {
        {"an output folder that cannot hold the save copy",
         [](const Copy& c) { fe_test::write_bytes(c.out + L"\\runtime-data", "not a folder"); },
         206,
         [](const Copy& c) {
             EXPECT_EQ(read_file_bytes(c.out + L"\\runtime-data"), "not a folder")
                 << "left as it was";
         }},
        {"a GameData file missing",
         [](const Copy& c) { DeleteFileW((c.game + L"\\GameData\\level.dat").c_str()); }, 2,
         [](const Copy& c) {
             expect_clean_session(c, 2);
             EXPECT_FALSE(fe_test::exists(save_dir(c) + L"\\save.dat"))
                 << "nothing saved without a level";
         }},
        {"a texture cut short",
         [](const Copy& c) {
             const std::wstring dds = c.game + L"\\GameData\\stone.dds";
             fe_test::write_bytes(dds, read_file_bytes(dds).substr(0, 100));
         },
         0,
         [](const Copy& c) {
             expect_clean_session(c, 0);
             const auto result = read_key_values(save_dir(c) + L"\\result.txt");
             EXPECT_EQ(result.count("dds") ? result.at("dds") : "", "0");
             EXPECT_EQ(result.count("png") ? result.at("png") : "", "1");
         }},
    };
    int index = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Copy c = copy_build(e2e_dir() + L"bad" + std::to_wstring(index++));
        k.spoil(c);
        const auto installation = fe_test::snapshot_tree(c.game);
        const ChildResult run = play(c);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, k.exit_code) << run.output;
        EXPECT_EQ(fe_test::snapshot_tree(c.game), installation)
            << "the installation is never written";
        k.check(c);
    }
}
