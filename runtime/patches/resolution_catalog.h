#pragma once
// The resolution catalog of the options menu: the primary display's 32-bit modes of at least
// 800x600 plus the target size in force, each with an aspect label; and the menu's state.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct QorSRWResolutionEntry {
    uint32_t width;
    uint32_t height;
    char label[32];
};

struct QorSRWResolutionCatalogState {
    std::mutex mutex;  // guards everything below
    uint8_t hooks_ok = 0;
    uint8_t data_delta_ok = 0;
    int64_t data_delta = 0;
    std::vector<QorSRWResolutionEntry> entries;
    size_t active_idx = 0;
    size_t backup_idx = 0;
    // Menu-label cache.
    uint8_t* glyph_buffer = nullptr;  // 256 bytes of low read-write memory
    bool label_key_set = false;
    uint32_t label_mcd = 0;
    int32_t label_msg_idx = 0;
    int32_t label_line_idx = 0;
    uint16_t label_font_id = 0;
    int32_t label_initial_tokens = 0;
    int32_t label_initial_width = 0;
    std::string last_label;
};

// The process's one state. It is never destroyed: at process exit a killed game thread may
// still hold its mutex or the heap's lock, so no destroyer runs.
QorSRWResolutionCatalogState& qor_srw_menu_catalog_state() noexcept;

// Mode n of the primary display; false past the last mode.
using QorSRWDisplayModeSource = bool (*)(uint32_t mode, DEVMODEW* out);
// nullptr restores EnumDisplaySettingsW.
void qor_srw_menu_set_mode_source(QorSRWDisplayModeSource source) noexcept;

// May throw std::bad_alloc.
std::vector<QorSRWResolutionEntry> qor_srw_menu_catalog_build(uint32_t extra_width,
                                                              uint32_t extra_height);
// Builds the catalog when it is empty; the caller holds the mutex. May throw std::bad_alloc.
void qor_srw_menu_catalog_ensure(QorSRWResolutionCatalogState& state);
std::string qor_srw_menu_resolution_label(uint32_t width, uint32_t height);
size_t qor_srw_menu_catalog_find(const std::vector<QorSRWResolutionEntry>& entries, uint32_t width,
                                 uint32_t height) noexcept;

// The target size now in force: the configured device's, else the configured or monitor size.
void qor_srw_menu_current_target_size(uint32_t* w, uint32_t* h) noexcept;
