#pragma once
// The options menu's resolution row driven by the runtime's catalog: the five menu hooks, their
// native bodies, the row's label text and the UI panel recompute.

#include <atomic>
#include <cstdint>
#include <string>

struct QorSRWResolutionCatalogState;

// Set by the first menu init; read by the engine-log hook.
extern std::atomic<uint8_t> qor_srw_menu_hook_seen;

bool qor_srw_menu_install_hooks(const uint64_t* addresses) noexcept;
bool qor_srw_menu_frame_trace_enabled() noexcept;

// Bodies called by the trampolines (guest values as u32).
extern "C" {
void qor_srw_menu_on_init(uint32_t parts) noexcept;
void qor_srw_menu_on_commit(uint32_t parts, uint32_t apply) noexcept;
void qor_srw_menu_on_select_before(uint32_t parts, uint32_t code, uint32_t state_address) noexcept;
void qor_srw_menu_on_select_after(uint32_t parts, uint32_t code, uint32_t entry_state) noexcept;
uint32_t qor_srw_menu_on_dirty_check(uint32_t game_result) noexcept;
void qor_srw_menu_on_quad_before(uint32_t source, uint32_t quad, uint32_t* state) noexcept;
void qor_srw_menu_on_quad_after(uint32_t source, uint32_t quad, uint32_t* state) noexcept;

void qor_srw_guest_trampoline_h_00996e70();
void qor_srw_guest_trampoline_h_00996fd0();
void qor_srw_guest_trampoline_h_009975b0();
void qor_srw_guest_trampoline_h_00ce6d00();
void qor_srw_guest_trampoline_h_009a9650();
void qor_srw_guest_trampoline_h_00dd5650();
}

// The text object of a menu row, 0 when any step is unreadable or out of range.
uint32_t qor_srw_menu_row_label_object(uint32_t row) noexcept;
// Encodes the label into the game's glyph tokens for the row; the caller holds the mutex.
bool qor_srw_menu_set_label_text(QorSRWResolutionCatalogState& state, uint32_t row,
                                 const std::string& label) noexcept;
