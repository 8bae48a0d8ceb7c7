// Gives the inactive answers until the real bodies land: the override is off and no target is
// recorded.
#include "display_settings.h"

bool qor_srw_display_override_active() noexcept { return false; }
bool qor_srw_display_get_target_size(uint32_t*, uint32_t*, int32_t*) noexcept { return false; }
uint32_t qor_srw_display_target_size(HWND, uint32_t* width, uint32_t* height) noexcept {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return 0;
}
int32_t qor_srw_display_effective_mode(bool) noexcept { return 0; }
const char* qor_srw_display_mode_name(int32_t mode) noexcept {
    static const char* const names[] = {"vanilla", "borderless", "windowed", "fullscreen", "auto"};
    return mode >= 0 && mode <= 4 ? names[mode] : "unknown";
}
void qor_srw_display_query_monitor_rects(HWND, RECT* monitor, RECT* work) noexcept {
    if (monitor != nullptr) *monitor = RECT{};
    if (work != nullptr) *work = RECT{};
}
