// Gives the inactive answers until the real bodies land: override off, no target recorded.
#include "display_settings.h"

bool qor_srw_display_override_active() noexcept { return false; }

bool qor_srw_display_get_target_size(uint32_t*, uint32_t*, int32_t*) noexcept { return false; }

uint32_t qor_srw_display_target_size(HWND, uint32_t* w, uint32_t* h) noexcept {
    if (w != nullptr) *w = 0;
    if (h != nullptr) *h = 0;
    return 0;
}

bool qor_srw_display_get_previous_target_size(uint32_t*, uint32_t*) noexcept { return false; }

void qor_srw_display_set_requested_size(uint32_t, uint32_t) noexcept {}
