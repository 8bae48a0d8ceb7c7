#pragma once
// Shared pieces of the patch tests: code pages, a display-override double and an event
// recorder.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A page of code, executable and read-only as a loaded image's text is, followed by a page
// that is not accessible.
struct CodePage {
    uint8_t* code;
    explicit CodePage(const std::vector<uint8_t>& bytes, size_t offset = 0);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    DWORD protection() const;
    std::vector<uint8_t> bytes(size_t offset, size_t count) const {
        return std::vector<uint8_t>(code + offset, code + offset + count);
    }
};

// What the display override answers while a test runs.
struct DisplayDouble {
    bool active = false;
    bool configured = false;  // a device target size exists
    uint32_t target_w = 0, target_h = 0;
    uint32_t configured_w = 0, configured_h = 0;
    bool has_previous = false;
    uint32_t previous_w = 0, previous_h = 0;
    uint32_t requested_w = 0, requested_h = 0;
    int requested_calls = 0;
};
DisplayDouble& display_double();

struct PatchEvent {
    std::string category, event;
    uint32_t code;
    std::string detail;
};

// Records the patches' events for its lifetime.
class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    std::vector<PatchEvent> named(const std::string& event) const;
    const std::vector<PatchEvent>& all() const;
    void clear();
};

// A detail member as text (strings without quotes); fails the test when the detail is not JSON.
std::string member(const PatchEvent& e, const char* name);
