// The display override's presentation parameters at device creation and reset, and the guest
// display synchronisation that follows them.
#include "d3d9/display_override.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/event_hub.h"
#include "core/sandbox_mode.h"
#include "d3d9/display_settings.h"

namespace {

// Limits for a size taken from the settings. Each side is clamped on its own, so 320 x 200 becomes
// 640 x 480 and the aspect can change. A computed target size is not clamped here.
constexpr uint32_t kMinWidth = 640, kMaxWidth = 15360;
constexpr uint32_t kMinHeight = 480, kMaxHeight = 8640;

const char* yes_no(bool v) { return v ? "true" : "false"; }

}  // namespace

// Rewrites the parameters in place and returns true, or returns false with them untouched.
// Exclusive fullscreen is tried when the mode is 3, and if no listed display mode has the target
// size the code falls through to the windowed path as borderless. The result keeps the guest's
// original values for the synchronisation that follows device creation or reset.
bool qor_srw_display_override_present_params(IDirect3D9* d3d, uint32_t adapter,
                                             HWND fallback_window, D3DPRESENT_PARAMETERS* p,
                                             bool is_reset,
                                             QorSRWDisplayOverrideResult* result) noexcept {
    // Cleared before any early return, so a refused override leaves active at 0 and the guest sync
    // then does nothing.
    if (result != nullptr) *result = QorSRWDisplayOverrideResult{};
    if (p == nullptr || qor_srw_sandbox_gpu_mode_enabled()) return false;
    HWND window = p->hDeviceWindow != nullptr ? p->hDeviceWindow : fallback_window;
    int32_t mode = 0, vsync = -1;
    uint32_t tw = 0, th = 0;
    {
        // Settings are copied under the lock, and the adapter calls and window styling further
        // down run without it. The mutex is not recursive, so the target size function called
        // inside this block must not take it.
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        const QorSRWDisplaySettings& s = qor_srw_display_settings_locked();
        // Mode 0 turns the override off, and this comes before the device window is recorded.
        if (s.mode == 0) return false;
        if (window != nullptr) qor_srw_display_state_locked().device_window = window;
        mode = s.mode;
        vsync = s.vsync;
        // Both sides must be set: 1920 x 0 counts as no size, and the target is computed from the
        // window instead.
        if (s.width != 0 && s.height != 0) {
            tw = std::clamp(s.width, kMinWidth, kMaxWidth);
            th = std::clamp(s.height, kMinHeight, kMaxHeight);
        } else {
            qor_srw_display_compute_target_size(window, &tw, &th);
        }
    }
    QorSRWDisplayOverrideResult r{};
    r.active = 1;
    r.requested_mode = mode;
    // Mode 4 follows the game: a windowed request becomes mode 2 and a fullscreen one becomes mode
    // 1.
    r.effective_mode = mode == 4 ? (p->Windowed ? 2 : 1) : mode;
    // The guest's values are saved here because the same fields are overwritten below.
    r.guest_width = p->BackBufferWidth;
    r.guest_height = p->BackBufferHeight;
    r.guest_windowed = p->Windowed ? 1 : 0;
    r.guest_refresh = p->FullScreen_RefreshRateInHz;
    r.target_width = tw;
    r.target_height = th;

    if (r.effective_mode == 3) {
        bool found = false;
        D3DFORMAT chosen = D3DFMT_X8R8G8B8;
        UINT rate = 0;
        if (d3d != nullptr) {
            D3DFORMAT formats[2] = {p->BackBufferFormat, D3DFMT_X8R8G8B8};
            int count = 2;
            // The game's own format is tried first, then X8R8G8B8. When the game asks for that
            // format or leaves it unknown, one pass is enough.
            if (p->BackBufferFormat == D3DFMT_X8R8G8B8 || p->BackBufferFormat == D3DFMT_UNKNOWN) {
                formats[0] = D3DFMT_X8R8G8B8;
                count = 1;
            }
            for (int f = 0; f < count && !found; ++f) {
                const UINT modes = d3d->GetAdapterModeCount(adapter, formats[f]);
                bool exact = false;
                for (UINT i = 0; i < modes && !exact; ++i) {
                    D3DDISPLAYMODE m{};
                    if (FAILED(d3d->EnumAdapterModes(adapter, formats[f], i, &m))) continue;
                    if (m.Width != tw || m.Height != th) continue;
                    // The refresh rate the game asked for ends the search; otherwise the highest
                    // rate at the target size wins. With modes at 50, 144 and 60 Hz, a request for
                    // 60 takes 50, then 144, then settles on 60, while a request for 0 ends with
                    // 144.
                    if (p->FullScreen_RefreshRateInHz != 0 &&
                        m.RefreshRate == p->FullScreen_RefreshRateInHz) {
                        rate = m.RefreshRate;
                        exact = true;
                    } else if (!found || m.RefreshRate > rate) {
                        rate = m.RefreshRate;
                    }
                    found = true;
                }
                // The first format with a mode of the right size is kept, even if its rate is not
                // the one asked for, since the outer loop stops once something is found.
                if (found) chosen = formats[f];
            }
        }
        if (found) {
            p->BackBufferFormat = chosen;
            p->Windowed = FALSE;
            p->BackBufferWidth = tw;
            p->BackBufferHeight = th;
            p->FullScreen_RefreshRateInHz = rate;
            p->SwapEffect = D3DSWAPEFFECT_DISCARD;
            // With any vsync setting other than 0 or 1 the game's own interval stands. The
            // windowed path below differs: there, everything but 0 waits for one refresh.
            if (vsync == 0) p->PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
            if (vsync == 1) p->PresentationInterval = D3DPRESENT_INTERVAL_ONE;
            r.refresh_hz = rate;
            r.swap_effect = D3DSWAPEFFECT_DISCARD;
            if (result != nullptr) *result = r;
            return true;
        }
        // The result records the fallback, so the later sync styles the window for mode 1 and
        // reports both the requested and the effective mode.
        r.effective_mode = 1;
        r.fallback = 1;
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "{\"requested_mode\":\"fullscreen\",\"fallback_mode\":\"borderless\","
                      "\"target_w\":%u,\"target_h\":%u,\"is_reset\":%s}",
                      tw, th, yes_no(is_reset));
        qor_srw_event_emit("display", "display-override-fallback", is_reset ? 1 : 0, detail);
    }

    if (window != nullptr) qor_srw_display_apply_window_style(window, r.effective_mode, tw, th);
    p->Windowed = TRUE;
    p->BackBufferWidth = tw;
    p->BackBufferHeight = th;
    // Direct3D requires a refresh rate of 0 for a windowed device, so a rate left over from a
    // fullscreen request would make the creation fail.
    p->FullScreen_RefreshRateInHz = 0;
    // A windowed device may leave the format unknown and take the desktop's, but multisampling
    // needs a concrete one.
    if (p->BackBufferFormat == D3DFMT_UNKNOWN && p->MultiSampleType != D3DMULTISAMPLE_NONE) {
        p->BackBufferFormat = D3DFMT_X8R8G8B8;
    }
    // The game chose its multisampling for its own mode and format, so it is tested again for a
    // windowed device. If the type is not supported it is switched off, since keeping it would
    // make the creation or reset fail.
    if (p->MultiSampleType != D3DMULTISAMPLE_NONE && d3d != nullptr) {
        DWORD levels = 0;
        const D3DFORMAT format =
            p->BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : p->BackBufferFormat;
        const HRESULT hr = d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, format, TRUE,
                                                           p->MultiSampleType, &levels);
        if (FAILED(hr) || levels == 0) {
            p->MultiSampleType = D3DMULTISAMPLE_NONE;
            p->MultiSampleQuality = 0;
        } else if (p->MultiSampleQuality >= levels) {
            // Levels is a count, so valid qualities run from 0 to levels - 1. With 4 levels, a
            // requested quality of 6 becomes 3.
            p->MultiSampleQuality = levels - 1;
        }
    }
    // Discard is the one swap effect that Direct3D allows together with multisampling.
    p->SwapEffect = D3DSWAPEFFECT_DISCARD;
    p->PresentationInterval = vsync == 0 ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    r.swap_effect = D3DSWAPEFFECT_DISCARD;
    if (result != nullptr) *result = r;
    return true;
}

// Publishes the sizes of a finished override to the shared display state, styles the window, then
// tells the game patches, and checks the geometry last. It expects the result filled by the
// function above and does nothing when that override was not active.
void qor_srw_display_guest_sync(HWND window, const QorSRWDisplayOverrideResult* r,
                                bool is_reset) noexcept {
    if (r == nullptr || !r->active) return;
    QorSRWGuestDisplaySync callback = nullptr;
    bool ultrawide = false;
    {
        std::lock_guard<std::mutex> lock(qor_srw_display_mutex());
        QorSRWDisplayState& s = qor_srw_display_state_locked();
        if (window != nullptr) s.device_window = window;
        // On a reset the old target becomes the previous one: going from 1280 x 720 to 1920 x 1080
        // leaves 1280 x 720 as previous. At creation, or with no earlier target, previous equals
        // the new size, so no change of size shows. This must run before the target fields are
        // overwritten.
        if (is_reset && s.target_width != 0 && s.target_height != 0) {
            s.previous_target_width = s.target_width;
            s.previous_target_height = s.target_height;
        } else {
            s.previous_target_width = r->target_width;
            s.previous_target_height = r->target_height;
        }
        s.target_width = r->target_width;
        s.target_height = r->target_height;
        s.guest_width = r->guest_width;
        s.guest_height = r->guest_height;
        s.effective_mode = r->effective_mode;
        s.synced = 1;
        ultrawide = qor_srw_display_settings_locked().ultrawide != 0;
        // Copied under the lock and called after it is released, so the callback can use display
        // functions that take the same mutex without a deadlock.
        callback = s.guest_sync;
    }
    // Mode 3 is left out because Direct3D itself manages the window of an exclusive fullscreen
    // device.
    if (window != nullptr && (r->effective_mode == 1 || r->effective_mode == 2)) {
        qor_srw_display_apply_window_style(window, r->effective_mode, r->target_width,
                                           r->target_height);
    }
    const unsigned long long base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    if (callback != nullptr) {
        char detail[224];
        std::snprintf(detail, 160,
                      "{\"target_w\":%u,\"target_h\":%u,\"is_reset\":%s,\"image_base\":\"0x%llx\"}",
                      r->target_width, r->target_height, yes_no(is_reset), base);
        qor_srw_event_emit("display", "guest-sync-begin", is_reset ? 1 : 0, detail);
        // The fifth argument is 1 for every mode but 3, so borderless counts as windowed for the
        // callback.
        callback(r->guest_width, r->guest_height, r->target_width, r->target_height,
                 r->effective_mode != 3 ? 1 : 0, ultrawide ? 1 : 0, is_reset ? 1 : 0);
        // Scales linearly with the target height: 720 gives -7.0 and 1080 gives -10.5. The value
        // goes into the event below and is not passed to the callback.
        const float z = static_cast<float>(r->target_height * -7.0 / 720.0);
        std::snprintf(detail, sizeof detail,
                      "{\"target_w\":%u,\"target_h\":%u,\"is_reset\":%s,\"ui_camera_z\":%.4f,"
                      "\"image_base\":\"0x%llx\"}",
                      r->target_width, r->target_height, yes_no(is_reset), static_cast<double>(z),
                      base);
        qor_srw_event_emit("display", "guest-sync-end", is_reset ? 1 : 0, detail);
    }
    char detail[384];
    std::snprintf(detail, sizeof detail,
                  "{\"requested_mode\":\"%s\",\"effective_mode\":\"%s\",\"fallback\":%s,"
                  "\"guest_w\":%u,\"guest_h\":%u,\"guest_windowed\":%s,\"target_w\":%u,"
                  "\"target_h\":%u,\"refresh_hz\":%u,\"swap_effect\":%u,\"ultrawide\":%s,"
                  "\"is_reset\":%s}",
                  qor_srw_display_mode_name(r->requested_mode),
                  qor_srw_display_mode_name(r->effective_mode), yes_no(r->fallback), r->guest_width,
                  r->guest_height, yes_no(r->guest_windowed), r->target_width, r->target_height,
                  r->refresh_hz, r->swap_effect, yes_no(ultrawide), yes_no(is_reset));
    // Sent whether or not a callback is registered, so an applied override leaves this event in
    // either case.
    qor_srw_event_emit("display", "display-override-apply", is_reset ? 1 : 0, detail);
    // Comes last, so the check sees the window after both the styling and the callback.
    if (window != nullptr)
        qor_srw_display_geometry_check(window, is_reset ? "reset" : "create-device");
}
