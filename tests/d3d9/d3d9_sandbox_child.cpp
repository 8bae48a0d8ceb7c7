// The sandbox scenarios, run as children of the sandbox tests on a desktop whose name begins
// with "tarnel" (unless told otherwise). Lines of its own begin with "child:"; everything else
// on standard output is the runtime's.
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <string>

#include "d3d9_test_support.h"
#include "core/event_hub.h"
#include "core/sandbox_mode.h"
#include "d3d9/device/present_pacing.h"
#include "d3d9/sandbox.h"

namespace {

void say(const std::string& text) {
    const std::string line = "child:" + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

void print_event(const char* category, const char* event, uint32_t code, const char* detail) {
    say(std::string("event:") + category + "/" + event + " " + std::to_string(code) + " " +
        (detail != nullptr ? detail : ""));
}

LONG fixture_calls() {
    for (const wchar_t* name : {L"fixture_d3d9.dll", L"dxvk_d3d9.dll"}) {
        HMODULE module = GetModuleHandleW(name);
        if (module == nullptr) continue;
        using Fn = LONG (*)();
        auto calls = reinterpret_cast<Fn>(
            reinterpret_cast<void*>(GetProcAddress(module, "fixture_d3d9_calls")));
        if (calls != nullptr) return calls();
    }
    return -1;
}

// A clock that counts what Present asks of it.
class CountingClock : public QorSRWPacingClock {
public:
    bool frequency(int64_t* ticks_per_second) override {
        *ticks_per_second = 10000000;
        return true;
    }
    bool now(int64_t* ticks) override {
        ++reads;
        *ticks = reads * 1000;
        return true;
    }
    void sleep_ms(uint32_t) override { ++sleeps; }
    void pause() override {}
    int64_t reads = 0;
    int64_t sleeps = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring scenario = argv[1];
    const bool own_desktop = !(argc > 2 && std::wstring(argv[2]) == L"--default-desktop");
    if (own_desktop) {
        const std::wstring name = L"TARNEL" + std::to_wstring(GetCurrentProcessId());
        HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (desk == nullptr || !SetThreadDesktop(desk)) {
            say("no-desktop");
            return 3;
        }
    }
    if (scenario == L"launch" && argc > 2) {
        // A program started on this desktop, its output on ours.
        std::wstring desktop = L"TARNEL" + std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.lpDesktop = desktop.data();
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &si, &pi)) {
            say("launch-failed");
            return 6;
        }
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        say("exit:" + std::to_string(code));
        return 0;
    }
    qor_srw_event_set_sink(print_event);
    say(std::string("mode:") + (qor_srw_sandbox_gpu_mode_enabled() ? "1" : "0"));
    if (scenario == L"decide") return 0;
    GuestCaller g;
    if (!g.ok()) return 4;
    const uint32_t d3d = g.direct3d_create(32);
    say("handle:" + std::to_string(d3d != 0 ? 1 : 0));
    say("calls:" + std::to_string(fixture_calls()));
    if (scenario == L"create" || d3d == 0) return 0;
    // capture <width> <height> <presents> [paced]: "paced" sets an FPS limit on a counting clock.
    const int w = argc > 3 ? _wtoi(argv[3]) : 64, h = argc > 4 ? _wtoi(argv[4]) : 48;
    const int presents = argc > 5 ? _wtoi(argv[5]) : 10;
    const bool paced = argc > 6 && std::wstring(argv[6]) == L"paced";
    static CountingClock clock;
    TestWindow window(w, h);
    const uint32_t params = g.alloc(56);
    const uint32_t words[14] = {static_cast<uint32_t>(w),
                                static_cast<uint32_t>(h),
                                0,
                                1,
                                0,
                                0,
                                1,
                                window.guest,
                                0,
                                0,
                                0,
                                0,
                                60,
                                0};
    memcpy(guest_ptr(params), words, sizeof words);
    const uint32_t out = g.alloc(4);
    const uint32_t hr = g.method(d3d, 16, {0, 1, window.guest, 0x20, params, out}).eax;
    say("create-device:" + std::to_string(hr));
    const uint32_t device = read_guest_u32(out);
    if (device == 0) return 5;
    if (paced) {
        qor_srw_d3d9_set_pacing_clock(&clock);
        qor_srw_d3d9_set_fps_limit(30);
        say(std::string("interval:") + (qor_srw_d3d9_pacing_interval() != 0 ? "set" : "none"));
        clock.reads = 0;
    }
    for (int i = 0; i < presents; ++i) {
        g.method(device, 43, {0, 0, 1, 0xFF204080u + static_cast<uint32_t>(i), 0x3F800000, 0});
        g.method(device, 17, {0, 0, 0, 0});
    }
    say("frames:" + std::to_string(qor_srw_sandbox_frame_counter()));
    if (paced) {
        say("clock-reads:" + std::to_string(clock.reads) +
            " sleeps:" + std::to_string(clock.sleeps));
        qor_srw_d3d9_set_pacing_clock(nullptr);
    }
    g.method(device, 2, {});
    g.method(d3d, 2, {});
    return 0;
}
