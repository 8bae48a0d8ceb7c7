/*
 * Copies a new display size into the game's globals each time the sync callback runs. It resolves
 * the data delta from the stored anchor function, then writes three groups of variables, each only
 * if the one before it succeeded. On a reset to another size it also walks the game's render
 * target list and rescales entries that were a fraction of the previous size. The UI camera value
 * and the ultrawide constant do not depend on the groups. The two function addresses are kept in
 * atomics and must be stored before the first sync.
 */
#include "patches/display_sync.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3d9/display_settings.h"
#include "patches/code_patcher.h"
#include "patches/patch_events.h"
#include "patches/startup_patches.h"

namespace {

std::atomic<uint64_t> g_anchor{0};
std::atomic<uint64_t> g_aspect{0};

constexpr uint32_t kFracListHead = 0x01F20734;
constexpr uint32_t kFracListEnd = 0x01F20738;
// Bounds the walk if the list's links form a loop that never returns to the head.
constexpr uint32_t kFracNodeLimit = 10000;
constexpr uint32_t kAspectConstantGap = 0x85D74;

struct Var {
    uint32_t address;
    uint32_t value;
};

uint32_t bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, 4);
    return out;
}

// Writes in order and stops at the first variable that is not writable.
template <size_t N>
bool write_group(int64_t delta, const Var (&vars)[N]) {
    // Variables written before the failing one keep their new values.
    for (const Var& v : vars) {
        if (!qor_srw_patch_write_guest_dword(qor_srw_patch_game_global(delta, v.address),
                                             v.value)) {
            return false;
        }
    }
    return true;
}

// `ok` tells a stored zero from an unreadable address, as both return 0.
uint32_t read_or_zero(uint64_t address, bool* ok = nullptr) {
    uint32_t value = 0;
    const bool read = qor_srw_patch_read_guest_dword(address, &value);
    if (ok != nullptr) *ok = read;
    return read ? value : 0;
}

// x86-64 sign-extends a 32-bit absolute address to 64 bits, so 0x80000000 means
// 0xFFFFFFFF80000000. Plain widening would give another address.
const void* sign_extended(uint32_t displacement) {
    return reinterpret_cast<const void*>(static_cast<intptr_t>(static_cast<int32_t>(displacement)));
}

// The ultrawide aspect constant: two loads 0x85D74 apart, the second holding w / h. The page
// keeps its execute right, and nothing is stored when it cannot be made writable.
void write_aspect_constant(uint64_t function, uint32_t w, uint32_t h) {
    const auto* code = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(function));
    static const uint8_t kLoad[3] = {0xD9, 0x04, 0x25};
    // The scan may stop short of 192 bytes where readable memory ends; both loops keep each
    // seven-byte load below `bound`.
    const size_t bound = qor_srw_patch_readable_length(code, 192);
    for (size_t k = 0; k <= 185 && k + 7 <= bound; ++k) {
        if (std::memcmp(code + k, kLoad, 3) != 0) continue;
        uint32_t e;
        std::memcpy(&e, code + k + 3, 4);
        // The second load must start within 33 bytes of the first. Its address must be higher by
        // exactly the gap, which tells this pair from other float loads in the function.
        for (size_t s = k + 7; s <= k + 33 && s + 7 <= bound; ++s) {
            if (std::memcmp(code + s, kLoad, 3) != 0) continue;
            uint32_t f;
            std::memcpy(&f, code + s + 3, 4);
            if (f <= e || f - e != kAspectConstantGap) continue;
            void* target = const_cast<void*>(sign_extended(f));
            if (!qor_srw_patch_is_range_readable(target, 4)) return;
            MEMORY_BASIC_INFORMATION info;
            if (VirtualQuery(target, &info, sizeof info) != sizeof info) return;
            // The high four protection bits are the executable ones; a page that has one stays
            // executable during the write, as code on the same page may be running.
            const DWORD wanted =
                (info.Protect & 0xF0) != 0 ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
            DWORD old = 0;
            if (!VirtualProtect(target, 4, wanted, &old)) return;
            const float ratio = static_cast<float>(w) / static_cast<float>(h);
            std::memcpy(target, &ratio, 4);
            DWORD ignored;
            VirtualProtect(target, 4, old, &ignored);
            return;
        }
    }
}

}  // namespace

// Until this is called the anchor is 0, the delta cannot be found, and a sync ends with error
// event 1.
void qor_srw_patch_keep_sync_functions(uint64_t anchor_function,
                                       uint64_t aspect_function) noexcept {
    g_anchor.store(anchor_function);
    g_aspect.store(aspect_function);
}

// Returns the number of nodes resized. A node matches when its size is exactly the previous size
// divided by 2, 4, 8 or 16, rounded down. Going from 1920x1080 to 2560x1440, a 480x270 target
// matches divisor 4 and becomes 640x360.
uint32_t qor_srw_patch_resize_fractional_targets(int64_t delta, uint32_t previous_w,
                                                 uint32_t previous_h, uint32_t new_w,
                                                 uint32_t new_h) noexcept {
    if (previous_w == 0 || previous_h == 0 || new_w == 0 || new_h == 0) return 0;
    if (previous_w == new_w && previous_h == new_h) return 0;
    uint32_t head = 0, end = 0;
    if (!qor_srw_patch_read_guest_dword(qor_srw_patch_game_global(delta, kFracListHead), &head) ||
        !qor_srw_patch_read_guest_dword(qor_srw_patch_game_global(delta, kFracListEnd), &end)) {
        return 0;
    }
    // An empty list has its head equal to its end.
    if (head == 0 || head == end) return 0;
    uint32_t count = 0;
    uint32_t node = head;
    for (uint32_t visited = 0; visited < kFracNodeLimit; ++visited) {
        if (node == 0 || node == end) break;
        // The fields read below reach up to byte 47 of the node, so one check of 48 bytes covers
        // them all and also the two size writes.
        if (!qor_srw_patch_is_range_writable(reinterpret_cast<const void*>(uintptr_t{node}), 48)) {
            break;
        }
        const uint32_t kind = read_or_zero(qor_srw_patch_guest_field(node, 8));
        const uint32_t width = read_or_zero(qor_srw_patch_guest_field(node, 12));
        const uint32_t height = read_or_zero(qor_srw_patch_guest_field(node, 16));
        const uint32_t format = read_or_zero(qor_srw_patch_guest_field(node, 24));
        const uint32_t descriptor = read_or_zero(qor_srw_patch_guest_field(node, 32));
        bool next_ok = false;
        const uint32_t next = read_or_zero(qor_srw_patch_guest_field(node, 44), &next_ok);
        const bool fractional =
            kind == 0 || kind == 1 || kind == 8 || kind == 9 || (kind == 7 && format != 28);
        if (fractional) {
            for (uint32_t d : {2u, 4u, 8u, 16u}) {
                if (width != previous_w / d || height != previous_h / d) continue;
                // Integer division can reach 0 for very small sizes; a target keeps at least one
                // pixel each way.
                const uint32_t nw = new_w / d > 0 ? new_w / d : 1;
                const uint32_t nh = new_h / d > 0 ? new_h / d : 1;
                qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(node, 12), nw);
                qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(node, 16), nh);
                if (descriptor != 0) {
                    // The descriptor holds a second copy of the size: width and height at 12 and
                    // 16 for kinds 0 and 9, at 8 and 12 for the others.
                    const uint32_t at = (kind == 0 || kind == 9) ? 12 : 8;
                    const uint64_t field = qor_srw_patch_guest_field(descriptor, at);
                    if (field != 0) {
                        qor_srw_patch_write_guest_dword(field, nw);
                        qor_srw_patch_write_guest_dword(
                            qor_srw_patch_guest_field(descriptor, at + 4), nh);
                    }
                }
                ++count;
                // Stopping at the first matching divisor counts a node at most once.
                break;
            }
        }
        // Also ends a circular list once it comes back to its head.
        if (!next_ok || next == head) break;
        node = next;
    }
    return count;
}

void qor_srw_patch_guest_display_sync(uint32_t, uint32_t, uint32_t w, uint32_t h, uint8_t,
                                      uint8_t ultrawide, uint8_t is_reset) noexcept {
    // Both sizes are used as divisors below.
    if (w == 0 || h == 0) return;
    // Nothing is synced unless the executable is loaded at 0x400000.
    if (reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) != 0x400000) return;
    int64_t delta = 0;
    if (!qor_srw_patch_locate_data_delta(
            reinterpret_cast<const void*>(static_cast<uintptr_t>(g_anchor.load())), &delta)) {
        qor_srw_patch_emit("display", "guest-sync-error", 1,
                           "{\"reason\":\"data-delta-unresolved\"}");
        return;
    }
    const Var group1[] = {{0x01F206A8, w}, {0x01F206AC, h}, {0x01F206B0, w},
                          {0x01F206B4, h}, {0x01F206DC, w}, {0x01F206E0, h}};
    bool ok = write_group(delta, group1);
    // On creation this pair gets the new size. On a reset it gets the previous one, and stays as
    // it is if no previous size is known.
    if (!is_reset) {
        if (ok) ok = write_group(delta, {Var{0x01F206E4, w}, Var{0x01F206E8, h}});
    } else {
        uint32_t pw = 0, ph = 0;
        if (qor_srw_display_get_previous_target_size(&pw, &ph) && pw != 0 && ph != 0) {
            if (ok) ok = write_group(delta, {Var{0x01F206E4, pw}, Var{0x01F206E8, ph}});
            // Runs even if a group write failed: the resize checks each address itself.
            if (pw != w || ph != h) {
                const uint32_t resized =
                    qor_srw_patch_resize_fractional_targets(delta, pw, ph, w, h);
                char detail[192];
                std::snprintf(detail, sizeof detail,
                              "{\"prev_w\":%u,\"prev_h\":%u,\"target_w\":%u,\"target_h\":%u,"
                              "\"frac_rts_resized\":%u}",
                              pw, ph, w, h, resized);
                qor_srw_patch_emit("display", "reset-frac-rt-sync", resized, detail);
            }
        }
    }
    bool ok2 = false;
    if (ok) {
        // The two scales are relative to 1280x720, so 1920x1080 gives 1.5 for both. The last value
        // is height over width, 0.5625 for that size.
        const Var group2[] = {{0x0189F580, w},
                              {0x0189F584, h},
                              {0x0189F588, w},
                              {0x0189F58C, h},
                              {0x018CE9A4, w},
                              {0x018CE9A8, h},
                              {0x018DA490, bits(static_cast<float>(w / 1280.0))},
                              {0x018DA494, bits(static_cast<float>(h / 720.0))},
                              {0x01F206B8, bits(static_cast<float>(h) / static_cast<float>(w))}};
        ok2 = write_group(delta, group2);
    }
    const float aspect = static_cast<float>(h) / static_cast<float>(w);
    int32_t vx = 0, vy = 0, vw = static_cast<int32_t>(w), vh = static_cast<int32_t>(h);
    // Fits a centred 16:9 viewport unless ultrawide is on. The tolerance lets near matches fill
    // the screen: 1366x768 gives 0.5622. At 1920x1200 the height becomes 1080 with vy = 60; at
    // 2560x1080 the width becomes 1920 with vx = 320.
    if (ultrawide == 0 && std::fabs(aspect - 0.5625f) >= 0.002f) {
        if (aspect > 0.5625f) {
            const auto fit = static_cast<int32_t>(w * 9.0 * 0.0625 + 0.5);
            vh = fit < static_cast<int32_t>(h) ? fit : static_cast<int32_t>(h);
            vy = (static_cast<int32_t>(h) - vh) / 2;
        } else {
            const auto fit = static_cast<int32_t>(h * 16.0 / 9.0 + 0.5);
            vw = fit < static_cast<int32_t>(w) ? fit : static_cast<int32_t>(w);
            vx = (static_cast<int32_t>(w) - vw) / 2;
        }
    }
    bool ok3 = false;
    if (ok2) {
        const Var group3[] = {{0x01F206C0, static_cast<uint32_t>(vx)},
                              {0x01F206C4, static_cast<uint32_t>(vy)},
                              {0x01F206C8, static_cast<uint32_t>(vw)},
                              {0x01F206CC, static_cast<uint32_t>(vh)},
                              {0x01F205E8, w},
                              {0x01F205EC, h},
                              {0x01F20620, w},
                              {0x01F20624, h}};
        ok3 = write_group(delta, group3);
    }
    // Scales -7 at 720 lines with the height: 1080 gives -10.5.
    if (float* slot = qor_srw_patch_ui_camera_z_slot()) {
        *slot = static_cast<float>(h * -7.0 / 720.0);
    }
    // `ok3` stays false when an earlier group failed too, so this one event stands for all three.
    if (!ok3) {
        qor_srw_patch_emit("display", "guest-sync-error", 2,
                           "{\"reason\":\"target-not-writable\"}");
    }
    const uint64_t aspect_function = g_aspect.load();
    // Below 0.5625 the screen is wider than 16:9; other shapes keep the constant in the game's
    // code.
    if (ultrawide != 0 && aspect < 0.5625f && aspect_function != 0) {
        write_aspect_constant(aspect_function, w, h);
    }
}
