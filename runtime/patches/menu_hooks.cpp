// The five resolution-menu hooks and the engine-log patch, and the menu bodies behind them.
#include "patches/menu_hooks.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/event_hub.h"
#include "d3d9/display_settings.h"
#include "patches/code_patcher.h"
#include "patches/patch_events.h"
#include "patches/resolution_catalog.h"
#include "patches/resolution_save.h"

// Set when the menu opens and never cleared; the engine log then stops filtering by keyword.
std::atomic<uint8_t> qor_srw_menu_hook_seen{0};

namespace {

// Counts selections that asked for a frame trace; only the first four arm one.
std::atomic<uint32_t> g_select_trace_arms{0};

// Game globals the menu bodies set (game addresses).
constexpr uint32_t kMenuRefresh = 0x01F20668;
constexpr uint32_t kMenuState = 0x01B6EFB0;
constexpr uint32_t kDirtyFlags = 0x01BEA088;
// The value that stands for no arrow pressed: selection compares against it, and the bodies write
// it back to kMenuState and to the fields at 244 and 284.
constexpr uint32_t kArrowNeutral = 5;

// Indexes into the address array given to the installer, whose order must match. The anchor sits
// between the hook targets, so these are not indexes into kHooks.
enum Address { kInit, kCommit, kSelect, kAnchor, kQuad, kDirty, kEngineLog };

struct HookSpec {
    const char* name;
    // Only the first `size` bytes of `expected` and `mask` are compared; it must be 14 to 16 here,
    // as the arrays hold 16.
    size_t size;
    uint8_t expected[16];
    uint8_t mask[16];
    void (*trampoline)();
    // Cell of qor_srw_hook_stub_slots that receives the stub; these hooks use 0 to 4.
    size_t slot;
};

#define QOR_FULL_MASK_14 \
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
// The order matters: the installer requires the first three and pairs each entry with its target
// by index. In the first entry the mask skips bytes 3 to 6, the address operand of a load, so any
// address is accepted there.
const HookSpec kHooks[5] = {
    {"h_00996e70",
     14,
     {0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x67, 0x89, 0x81, 0xF0, 0x00, 0x00, 0x00},
     {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_00996e70,
     0},
    {"h_00996fd0",
     14,
     {0x67, 0x41, 0x8B, 0x43, 0x04, 0x41, 0x83, 0xEB, 0x28, 0x67, 0x45, 0x8D, 0x5B, 0xF0},
     {QOR_FULL_MASK_14},
     &qor_srw_guest_trampoline_h_00996fd0,
     1},
    {"h_009975b0",
     16,
     {0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3,
      0xF8},
     {QOR_FULL_MASK_14, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_009975b0,
     2},
    {"h_00ce6d00",
     16,
     {0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3,
      0xF0},
     {QOR_FULL_MASK_14, 0xFF, 0xFF},
     &qor_srw_guest_trampoline_h_00ce6d00,
     3},
    {"h_009a9650",
     14,
     {0x31, 0xC0, 0x67, 0x8D, 0x91, 0x50, 0x02, 0x00, 0x00, 0x67, 0x45, 0x8D, 0x5B, 0xFC},
     {QOR_FULL_MASK_14},
     &qor_srw_guest_trampoline_h_009a9650,
     4},
};
#undef QOR_FULL_MASK_14

const char* word(bool value) { return value ? "true" : "false"; }

void* code(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

bool install(const HookSpec& hook, uint64_t target) {
    return qor_srw_patch_install_inline_hook(code(target), hook.expected, hook.mask, hook.size,
                                             reinterpret_cast<const void*>(hook.trampoline),
                                             &qor_srw_hook_stub_slots[hook.slot]);
}

// The engine's empty print function becomes a jump to the replacement trampoline.
bool patch_engine_log(uint64_t target) {
    static const uint8_t kEmpty[12] = {0x67, 0x45, 0x8B, 0x03, 0x67, 0x45,
                                       0x8D, 0x5B, 0x04, 0x41, 0xFF, 0xE0};
    const auto* bytes = static_cast<const uint8_t*>(code(target));
    // The jump needs 14 bytes but the function has only 12. The two bytes after it must be
    // padding, CC CC or 90 90, or the jump would overwrite the start of other code. No stub is
    // made, since the old body is never run again.
    if (!qor_srw_patch_is_range_readable(bytes, 14)) return false;
    if (std::memcmp(bytes, kEmpty, sizeof kEmpty) != 0) return false;
    if (!((bytes[12] == 0xCC && bytes[13] == 0xCC) || (bytes[12] == 0x90 && bytes[13] == 0x90))) {
        return false;
    }
    uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    const auto to = reinterpret_cast<uint64_t>(&qor_srw_guest_trampoline_h_00dd5650);
    std::memcpy(jump + 6, &to, 8);
    return qor_srw_patch_write_code_bytes(code(target), jump, sizeof jump);
}

// Does nothing while the data delta is unknown, so the menu bodies can call it without a check of
// their own.
void set_game(const QorSRWResolutionCatalogState& state, uint32_t address, uint32_t value) {
    if (state.data_delta_ok) {
        qor_srw_patch_write_guest_dword(qor_srw_patch_game_global(state.data_delta, address),
                                        value);
    }
}

// Sets one bit and keeps the others: flags 0x3 become 0x403. If the flags cannot be read, nothing
// is written.
void mark_dirty(const QorSRWResolutionCatalogState& state) {
    if (!state.data_delta_ok) return;
    const uint64_t at = qor_srw_patch_game_global(state.data_delta, kDirtyFlags);
    uint32_t flags = 0;
    if (qor_srw_patch_read_guest_dword(at, &flags))
        qor_srw_patch_write_guest_dword(at, flags | 0x400);
}

void set_field(uint32_t parts, uint32_t offset, uint32_t value) {
    qor_srw_patch_write_guest_dword(qor_srw_patch_guest_field(parts, offset), value);
}

// The fallback stands in for an unreadable field, so callers choose a value that suits their use:
// neutral for comparing, -1 for event details.
int32_t field_or(uint32_t parts, uint32_t offset, int32_t fallback) {
    uint32_t value = 0;
    return qor_srw_patch_read_guest_dword(qor_srw_patch_guest_field(parts, offset), &value)
               ? static_cast<int32_t>(value)
               : fallback;
}

// Guards each use of an index into the catalog, which may be empty.
bool valid(const QorSRWResolutionCatalogState& state, size_t index) {
    return index < state.entries.size();
}

}  // namespace

bool qor_srw_menu_install_hooks(const uint64_t* addresses) noexcept {
    if (addresses == nullptr || !qor_srw_display_override_active()) return false;
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    // After a full success a second call changes nothing. Installing again would fail, because the
    // targets now start with the jump and no longer match.
    if (state.hooks_ok) return true;
    int64_t delta = 0;
    // A missing delta does not stop the hooks: the selection logic still works, and writes to game
    // globals are skipped.
    state.data_delta_ok = qor_srw_patch_locate_data_delta(code(addresses[kAnchor]), &delta) ? 1 : 0;
    state.data_delta = state.data_delta_ok ? delta : 0;
    try {
        qor_srw_menu_catalog_ensure(state);
    } catch (...) {
        // No catalog yet: the bodies try again when the menu opens.
    }
    // All trampolines are checked before the first hook is written, so this refusal leaves the
    // game's code untouched.
    for (const HookSpec& hook : kHooks) {
        // Each continuation lies within its trampoline's first 256 bytes.
        if (reinterpret_cast<uint64_t>(hook.trampoline) + 256 > 0xFFFFFFFFull) {
            qor_srw_patch_emit("display", "res-menu-hooks", 0,
                               "{\"ok\":false,\"reason\":\"ret-above-4gb\"}");
            return false;
        }
    }
    // Reorders the addresses to match kHooks.
    const uint64_t targets[5] = {addresses[kInit], addresses[kCommit], addresses[kSelect],
                                 addresses[kQuad], addresses[kDirty]};
    bool installed[5] = {};
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        // The first three hooks must succeed. The other two may be left out with address 0, but a
        // given address that fails to install makes the result false.
        const bool required = i < 3;
        if (targets[i] != 0) installed[i] = install(kHooks[i], targets[i]);
        if ((required || targets[i] != 0) && !installed[i]) ok = false;
    }
    // Follows the same rule as the optional hooks: address 0 is accepted, a failed patch is not.
    const bool engine_log = addresses[kEngineLog] != 0 && patch_engine_log(addresses[kEngineLog]);
    if (addresses[kEngineLog] != 0 && !engine_log) ok = false;
    state.hooks_ok = ok ? 1 : 0;

    // The index may not be valid if building the catalog failed, so the event then carries an
    // empty label.
    const char* active_label =
        valid(state, state.active_idx) ? state.entries[state.active_idx].label : "";
    char detail[512];
    std::snprintf(detail, sizeof detail,
                  "{\"ok\":%s,\"h_00996e70\":%s,\"h_00996fd0\":%s,\"h_009975b0\":%s,"
                  "\"h_00ce6d00\":%s,\"h_009a9650\":%s,\"h_00dd5650\":%s,\"data_delta_ok\":%s,"
                  "\"catalog_count\":%zu,\"active_idx\":%zu,\"active_label\":\"%s\"}",
                  word(ok), word(installed[0]), word(installed[1]), word(installed[2]),
                  word(installed[3]), word(installed[4]), word(engine_log),
                  word(state.data_delta_ok != 0), state.entries.size(), state.active_idx,
                  active_label);
    qor_srw_patch_emit("display", "res-menu-hooks", static_cast<uint32_t>(state.entries.size()),
                       detail);
    return ok;
}

// Bodies run inside the game's own call with no unwind information: nothing may leave them.
extern "C" void qor_srw_menu_on_init(uint32_t parts) noexcept {
    // Runs when the menu opens. It rebuilds the catalog for the current target size instead of
    // keeping the old list. Both indexes are set to the same entry, so the dirty check sees no
    // change until the player selects something.
    if (!qor_srw_display_override_active() || parts == 0) return;
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    try {
        set_game(state, kMenuRefresh, 1);
        set_game(state, kMenuState, kArrowNeutral);
        uint32_t w = 0, h = 0;
        qor_srw_menu_current_target_size(&w, &h);
        state.entries = qor_srw_menu_catalog_build(w, h);
        state.active_idx = state.backup_idx = qor_srw_menu_catalog_find(state.entries, w, h);
        set_field(parts, 244, kArrowNeutral);
        set_field(parts, 284, kArrowNeutral);
        // From here on the engine log reports prints without a keyword match too.
        qor_srw_menu_hook_seen.store(1, std::memory_order_release);
        char detail[192];
        std::snprintf(detail, sizeof detail,
                      "{\"parts\":\"0x%08x\",\"active_idx\":%zu,\"backup_idx\":%zu,\"width\":%u,"
                      "\"height\":%u}",
                      parts, state.active_idx, state.backup_idx, w, h);
        qor_srw_patch_emit("display", "menu-res-init", parts, detail);
    } catch (...) {}
}

// Runs ahead of the game's select function and takes over the arrow press. `state_address` points
// at that function's own argument: the wanted state is read from it, the catalog index moves, and
// the neutral value is written back. The new size is requested at once, while saving waits for the
// commit.
extern "C" void qor_srw_menu_on_select_before(uint32_t parts, uint32_t code_value,
                                              uint32_t state_address) noexcept {
    if (code_value != 1 || parts == 0 || state_address == 0 || !qor_srw_display_override_active()) {
        return;
    }
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    try {
        qor_srw_menu_catalog_ensure(state);
    } catch (...) {
        return;
    }
    // The steps below divide by the number of entries.
    if (state.entries.empty()) return;
    set_game(state, kMenuRefresh, 1);
    const int32_t current = field_or(parts, 244, kArrowNeutral);
    uint32_t wanted = 0;
    // If the argument cannot be read, the selection stays where it is.
    if (!qor_srw_patch_read_guest_dword(state_address, &wanted)) return;
    if (static_cast<int32_t>(wanted) != current) {
        const size_t n = state.entries.size();
        const size_t from = valid(state, state.active_idx) ? state.active_idx : 0;
        // A value above the current state moves forward, one below moves back, and both wrap. With
        // four entries and a current state of 5, 6 takes index 3 to (3 + 1) % 4 = 0, and 4 takes
        // index 0 to (0 + 4 - 1) % 4 = 3.
        state.active_idx =
            static_cast<int32_t>(wanted) > current ? (from + 1) % n : (from + n - 1) % n;
        set_field(parts, 244, 0);
        const QorSRWResolutionEntry& entry = state.entries[state.active_idx];
        qor_srw_display_set_requested_size(entry.width, entry.height);
        // A failure to set the label is caught here, so the neutral value is still written below.
        // If it left this block, the game would act on the arrow press as well.
        try {
            qor_srw_menu_set_label_text(state, parts, entry.label);
        } catch (...) {}
    }
    // The live argument: the game's function then runs with the neutral state.
    qor_srw_patch_write_guest_dword(state_address, kArrowNeutral);
}

// Runs after the game's select function and puts back what that call may have changed: the neutral
// state and the label of the active entry.
extern "C" void qor_srw_menu_on_select_after(uint32_t parts, uint32_t code_value,
                                             uint32_t entry_state) noexcept {
    if (code_value != 1 || parts == 0 || !qor_srw_display_override_active()) return;
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    try {
        qor_srw_menu_catalog_ensure(state);
        set_game(state, kMenuRefresh, 1);
        set_game(state, kMenuState, kArrowNeutral);
        set_field(parts, 244, kArrowNeutral);
        if (!valid(state, state.active_idx)) return;
        const QorSRWResolutionEntry& entry = state.entries[state.active_idx];
        qor_srw_menu_set_label_text(state, parts, entry.label);
        // With a neutral entry state there was no arrow press, so the label is refreshed but no
        // flag, event or trace follows.
        if (entry_state == kArrowNeutral || !state.data_delta_ok) return;
        mark_dirty(state);
        const int32_t after = field_or(parts, 284, -1);
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "{\"idx\":%zu,\"count\":%zu,\"width\":%u,\"height\":%u,\"label\":\"%s\","
                      "\"parts\":\"0x%08x\",\"c11_after\":%d}",
                      state.active_idx, state.entries.size(), entry.width, entry.height,
                      entry.label, parts, after);
        qor_srw_patch_emit("display", "menu-res-select", entry.width, detail);
        // The counter moves only while frame tracing is enabled; it returns the old value, so 0 to
        // 3 pass and the fifth selection does not.
        if (qor_srw_menu_frame_trace_enabled() && g_select_trace_arms.fetch_add(1) < 4) {
            qor_srw_event_frame_trace_arm(25);
        }
    } catch (...) {}
}

// Ends a menu visit. If it opened on index 2 and the player moved to 3, a nonzero `apply` makes 3
// the new backup and saves it, while zero returns to 2 and requests that size again.
extern "C" void qor_srw_menu_on_commit(uint32_t parts, uint32_t apply) noexcept {
    if (parts == 0 || !qor_srw_display_override_active()) return;
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    try {
        qor_srw_menu_catalog_ensure(state);
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "{\"apply_flag\":%u,\"active_idx\":%zu,\"backup_idx\":%zu,\"f4_val\":%d,"
                      "\"c11_val\":%d,\"parts\":\"0x%08x\"}",
                      apply, state.active_idx, state.backup_idx, field_or(parts, 244, -1),
                      field_or(parts, 284, -1), parts);
        // Sent before the fields are reset, so the event shows the values the game left in them;
        // after the reset both would read 5.
        qor_srw_patch_emit("display", "menu-res-commit", apply, detail);
        set_game(state, kMenuRefresh, 1);
        set_game(state, kMenuState, kArrowNeutral);
        set_field(parts, 244, kArrowNeutral);
        set_field(parts, 284, kArrowNeutral);
        if (apply != 0) {
            // The backup moves first, so the dirty check no longer reports a change, even if
            // saving fails; the event then carries `saved` false.
            state.backup_idx = state.active_idx;
            if (!valid(state, state.active_idx)) return;
            const QorSRWResolutionEntry& entry = state.entries[state.active_idx];
            const bool saved = qor_srw_menu_save_resolution(entry.width, entry.height);
            std::snprintf(detail, sizeof detail,
                          "{\"width\":%u,\"height\":%u,\"label\":\"%s\",\"saved\":%s}", entry.width,
                          entry.height, entry.label, word(saved));
            qor_srw_patch_emit("display", "menu-res-save", saved ? 1 : 0, detail);
        } else if (state.active_idx != state.backup_idx && valid(state, state.backup_idx)) {
            // Selecting had already requested the new size, so cancelling must restore the index,
            // the label and the requested size together. When nothing was changed this branch is
            // not entered.
            state.active_idx = state.backup_idx;
            const QorSRWResolutionEntry& entry = state.entries[state.active_idx];
            qor_srw_menu_set_label_text(state, parts, entry.label);
            qor_srw_display_set_requested_size(entry.width, entry.height);
            mark_dirty(state);
            std::snprintf(detail, sizeof detail, "{\"width\":%u,\"height\":%u,\"label\":\"%s\"}",
                          entry.width, entry.height, entry.label);
            qor_srw_patch_emit("display", "menu-res-cancel", entry.width, detail);
        }
    } catch (...) {}
}

// Reports a pending change to the game while the active entry differs from the backup. Otherwise
// the game's own answer passes through, so changes to its other settings still count.
extern "C" uint32_t qor_srw_menu_on_dirty_check(uint32_t game_result) noexcept {
    if (!qor_srw_display_override_active()) return game_result;
    QorSRWResolutionCatalogState& state = qor_srw_menu_catalog_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.active_idx == state.backup_idx ? game_result : 1;
}
