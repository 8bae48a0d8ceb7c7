/*
 * Answers the display override's calls from test-set values and collects the events that the
 * patches raise. A test fills the one DisplayDouble that display_double() returns; the
 * qor_srw_display_* functions read it or write the requested size back into it. An EventRecorder
 * hooks a sink that appends to a process-wide list, and its destructor removes that sink, so only
 * one recorder can be live at a time. The double keeps its values until something overwrites them,
 * across tests too.
 */
#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "d3d9/display_settings.h"
#include "json_check.h"
#include "patches/patch_events.h"

namespace {
constexpr size_t kPage = 4096;
std::mutex g_events_mutex;
std::vector<PatchEvent> g_events;

bool record(const char* category, const char* event, uint32_t code, const char* detail) noexcept {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    // The strings are copied, so the caller's pointers need not outlive the call; a null detail
    // becomes empty text because std::string cannot be built from null.
    g_events.push_back({category, event, code, detail != nullptr ? detail : ""});
    return true;
}
}  // namespace

CodePage::CodePage(const std::vector<uint8_t>& bytes, size_t offset) {
    code = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    // The page is filled while still writable, then locked. Offset plus byte count must stay
    // within 4096, or the copy runs into the second page.
    std::memset(code, 0xCC, kPage);
    std::memcpy(code + offset, bytes.data(), bytes.size());
    DWORD old;
    VirtualProtect(code, kPage, PAGE_EXECUTE_READ, &old);
    VirtualProtect(code + kPage, kPage, PAGE_NOACCESS, &old);
}

CodePage::~CodePage() { VirtualFree(code, 0, MEM_RELEASE); }

DWORD CodePage::protection() const {
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(code, &info, sizeof info);
    return info.Protect;
}

DisplayDouble& display_double() {
    static DisplayDouble value;
    return value;
}

EventRecorder::EventRecorder() {
    // Events left by an earlier recorder are dropped before the sink goes live.
    clear();
    qor_srw_patch_set_event_sink(&record);
}
EventRecorder::~EventRecorder() { qor_srw_patch_set_event_sink(nullptr); }

std::vector<PatchEvent> EventRecorder::named(const std::string& event) const {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    std::vector<PatchEvent> out;
    for (const PatchEvent& e : g_events) {
        if (e.event == event) out.push_back(e);
    }
    return out;
}

const std::vector<PatchEvent>& EventRecorder::all() const { return g_events; }

void EventRecorder::clear() {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.clear();
}

std::string member(const PatchEvent& e, const char* name) {
    std::string error;
    EXPECT_TRUE(is_valid_json(e.detail, &error)) << e.event << ": " << e.detail << ": " << error;
    std::string value;
    EXPECT_TRUE(json_member(e.detail, name, &value)) << e.event << " lacks " << name;
    return value;
}

// The display override as the test sets it.
bool qor_srw_display_override_active() noexcept { return display_double().active; }

bool qor_srw_display_get_target_size(uint32_t* w, uint32_t* h, int32_t* mode) noexcept {
    const DisplayDouble& d = display_double();
    if (!d.configured) return false;
    *w = d.target_w;
    *h = d.target_h;
    if (mode != nullptr) *mode = 0;
    return true;
}

uint32_t qor_srw_display_target_size(HWND, uint32_t* w, uint32_t* h) noexcept {
    *w = display_double().configured_w;
    *h = display_double().configured_h;
    // The width doubles as the return value, so an unset double answers 0.
    return *w;
}

bool qor_srw_display_get_previous_target_size(uint32_t* w, uint32_t* h) noexcept {
    const DisplayDouble& d = display_double();
    if (!d.has_previous) return false;
    *w = d.previous_w;
    *h = d.previous_h;
    return true;
}

void qor_srw_display_set_requested_size(uint32_t w, uint32_t h) noexcept {
    display_double().requested_w = w;
    display_double().requested_h = h;
    ++display_double().requested_calls;
}
