// The two camera gates and the counting of the hooks' decisions.
#include "patches/camera_gate.h"

#include <cstring>

#include "patches/camera_input.h"
#include "patches/camera_settings.h"
#include "patches/code_patcher.h"

namespace {

// Guest memory may be unreadable at any time, so callers must check the result before they use the
// value.
bool read_field(uint32_t base, uint32_t offset, uint32_t* value) {
    return qor_srw_patch_read_guest_dword(qor_srw_patch_guest_field(base, offset), value);
}

bool read_global(int64_t delta, uint32_t game_address, uint32_t* value) {
    return qor_srw_patch_read_guest_dword(qor_srw_patch_game_global(delta, game_address), value);
}

bool read_global_byte(int64_t delta, uint32_t game_address, uint8_t* value) {
    const uint64_t host = qor_srw_patch_game_global(delta, game_address);
    // The byte is read directly, so the range has to be checked first.
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(host));
    if (!qor_srw_patch_is_range_readable(p, 1)) return false;
    *value = *p;
    return true;
}

// Tests shared by both gates, on a snapshot that was read whole.
uint32_t common_tests(const QorSRWCameraSnapshot& s) {
    // The order decides which reason is reported when several tests fail, so moving a test changes
    // the diagnostics.
    if (s.camera == 0 || s.sub == 0) return kQorGateCamNull;
    // The state must equal one of the two reference states. Zero is refused first, as it would
    // otherwise match a reference that is zero too.
    if (s.state == 0 || (s.state != s.state_n && s.state != s.state_b)) return kQorGateSpecialState;
    if (s.lock != 0) return kQorGateLock;
    if (s.pose != 0) return kQorGatePose;
    if (s.cutscene != 0) return kQorGateCutscene;
    if (s.transition != 0) return kQorGateTransition;
    float blend;
    // Copies the raw bits into a float. An integer test against 0 would differ: 0x80000000 is -0.0
    // and passes below, while 0x3F800000 is 1.0 and fails.
    std::memcpy(&blend, &s.blend, sizeof blend);
    if (!(blend <= 0.0f)) return kQorGateBlend;  // positive or NaN
    if (s.mode != 2) return kQorGateMode;
    // One set bit of a mask is enough to close the gate; here these are bits 7, 12 and 30.
    if ((s.flags_a060 & 0x40001080u) != 0) return kQorGateFlagA060;
    if ((s.flags_a070 & 0x02000480u) != 0) return kQorGateFlagA070;
    if ((s.flags_a094 & 0x00020000u) != 0) return kQorGateFlagA094;
    if (s.blade != 0) return kQorGateBladeMode;
    return kQorGateOk;
}

}  // namespace

// Gives all values or none: they are collected in a local copy that reaches the caller only if
// every read worked. `snapshot` may be null when only the success matters.
bool qor_srw_camera_read_snapshot(uint32_t camera, int64_t delta,
                                  QorSRWCameraSnapshot* snapshot) noexcept {
    QorSRWCameraSnapshot s{};
    s.camera = camera;
    // The state fields are reached through `sub`, so it is read first. A null camera or `sub`
    // fails here, and the gates report that as kQorGateSnapRead.
    if (camera == 0 || !read_field(camera, 0x6E4, &s.sub) || s.sub == 0) return false;
    const bool ok =
        read_field(s.sub, 0x64, &s.state) && read_field(s.sub, 0x04, &s.state_n) &&
        read_field(s.sub, 0x08, &s.state_b) && read_global(delta, kQorCameraGameLock, &s.lock) &&
        read_field(camera, 0x950, &s.pose) && read_field(camera, 0x580, &s.cutscene) &&
        read_field(camera, 0x8C8, &s.transition) && read_field(camera, 0x7C4, &s.blend) &&
        read_global(delta, kQorCameraGameMode, &s.mode) &&
        read_global(delta, kQorCameraGameFlagsA060, &s.flags_a060) &&
        read_global(delta, kQorCameraGameFlagsA070, &s.flags_a070) &&
        read_global(delta, kQorCameraGameFlagsA090, &s.flags_a090) &&
        read_global(delta, kQorCameraGameFlagsA094, &s.flags_a094) &&
        read_global(delta, kQorCameraGameBlade, &s.blade);
    if (ok && snapshot != nullptr) *snapshot = s;
    return ok;
}

// Tests the setting, then mouse permission and the game's mode byte, and only then reads the
// camera, so a disabled feature costs no guest reads. `snapshot` is not written on returns before
// its copy, so a caller that reports it must initialise it.
uint32_t qor_srw_camera_gate_full(uint32_t camera, int64_t delta, QorSRWCameraSnapshot* snapshot,
                                  uint8_t* kbm_mode) noexcept {
    // Cleared first, so each early return leaves a defined mode of 0.
    if (kbm_mode != nullptr) *kbm_mode = 0;
    if (!qor_srw_camera_mouse_look_enabled()) return kQorGateCfgOff;
    if (!qor_srw_mouse_allowed()) return kQorGatePadActive;
    uint8_t mode = 0;
    if (!read_global_byte(delta, kQorCameraGameKbmMode, &mode) || mode == 0)
        return kQorGateKbmMode0;
    if (kbm_mode != nullptr) *kbm_mode = mode;
    QorSRWCameraSnapshot s{};
    if (!qor_srw_camera_read_snapshot(camera, delta, &s)) return kQorGateSnapRead;
    // Copied before the tests, so a refusal can be reported with the values that caused it.
    if (snapshot != nullptr) *snapshot = s;
    const uint32_t common = common_tests(s);
    if (common != kQorGateOk) return common;
    uint32_t z = 0;
    if (!read_field(camera, 0x6E8, &z)) return kQorGateZoneLock;
    // With no object at this field there is nothing further to test and the gate is open.
    if (z == 0) return kQorGateOk;
    uint32_t zone_flags = 0, zone_lock = 0;
    // An object that cannot be read counts as locked, so the gate stays closed in doubt.
    if (!read_field(z, 0x108, &zone_flags) || !read_field(z, 0x344, &zone_lock)) {
        return kQorGateZoneLock;
    }
    if ((zone_flags & 0x40000000u) != 0 || zone_lock != 0) return kQorGateZoneLock;
    return kQorGateOk;
}

// Has its own setting and the shared tests, but asks neither for mouse permission nor for the mode
// byte or the zone. It also closes while the word at camera+0x774 is nonzero.
uint32_t qor_srw_camera_gate_basic(uint32_t camera, int64_t delta,
                                   QorSRWCameraSnapshot* snapshot) noexcept {
    if (!qor_srw_camera_free_camera_enabled()) return kQorGateCfgOff;
    QorSRWCameraSnapshot s{};
    if (!qor_srw_camera_read_snapshot(camera, delta, &s)) return kQorGateSnapRead;
    if (snapshot != nullptr) *snapshot = s;
    const uint32_t common = common_tests(s);
    if (common != kQorGateOk) return common;
    uint32_t reset = 0;
    if (!read_field(camera, 0x774, &reset)) return kQorGateSnapRead;
    return reset != 0 ? kQorGateResetRequest : kQorGateOk;
}

// Hook types 0 and 1 record the full gate's reason, types 2 and 3 the basic gate's; the other
// reason argument is ignored. `applied` and `rearmed` matter only for type 1, `zeroed` only for
// types 2 and 3, and unknown types count nothing.
void qor_srw_camera_count_hook_result(uint32_t hook_type, uint32_t full_reason,
                                      uint32_t basic_reason, bool applied, bool rearmed,
                                      bool zeroed) noexcept {
    switch (hook_type) {
    case 0:
        qor_srw_mouse_count(kQorMouseHookType0);
        qor_srw_mouse_set_last_reasons(&full_reason, nullptr);
        break;
    case 1:
        qor_srw_mouse_count(kQorMouseHookType1);
        qor_srw_mouse_set_last_reasons(&full_reason, nullptr);
        if (applied) qor_srw_mouse_count(kQorMouseLookApplied);
        if (rearmed) qor_srw_mouse_count(kQorMouseLookRearmed);
        break;
    case 2:
    case 3:
        qor_srw_mouse_count(hook_type == 2 ? kQorMouseHookType2 : kQorMouseHookType3);
        qor_srw_mouse_set_last_reasons(nullptr, &basic_reason);
        if (zeroed) qor_srw_mouse_count(kQorMouseCameraZeroed);
        break;
    default:
        break;
    }
}

// The code is the index, so the names must stay in the order of the enum. The 21 names cover 0 to
// 20; code 21 gives UNKNOWN. The strings are static and must not be freed.
const char* qor_srw_camera_reason_name(uint32_t code) noexcept {
    static const char* const kNames[] = {
        "OK",          "CFG_OFF",     "PAD_ACTIVE", "KBM_MODE_0", "SNAP_READ", "CAM_NULL",
        "SPECIAL_ST",  "LOCK_DC5344", "POSE_950",   "CUTSCENE",   "TRANS_8C8", "BLEND_7C4",
        "MODE_BE8E44", "FLAG_A060",   "FLAG_A070",  "FLAG_A090",  "FLAG_A094", "BLADE_MODE",
        "ZONE_LOCK",   "R3_RESET",    "NO_DELTA",
    };
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "UNKNOWN";
}
