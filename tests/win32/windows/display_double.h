#pragma once
// What the display, sandbox and camera double answers, and the calls it saw.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct DisplayDouble {
    bool override_active = false;
    bool sandbox = false;
    bool target_recorded = false;
    int32_t mode = 0;
    uint32_t target_w = 0;
    uint32_t target_h = 0;
    HWND device = nullptr;
    RECT placement{};
    bool placement_ok = false;
    RECT monitor{0, 0, 1920, 1080};
    bool moving = false;
    bool clip_maps = false;
    RECT clip_mapped{};
    RECT clip_asked{};
    uint32_t toggle_key = 0;
    std::vector<std::string> calls;

    void note(const std::string& call);
    bool called(const std::string& call) const;
};

extern DisplayDouble g_display;

// The recorded name of a call made with a window.
std::string with_window(const char* name, HWND window);
