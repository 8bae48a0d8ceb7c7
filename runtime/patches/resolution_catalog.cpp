/*
 * Turns the display's modes into the sorted list of sizes for the menu, with labels such as
 * 1920x1080 (16:9). Filling an empty catalog reads the current target size, builds the list with
 * that size added, and points the active and backup index at it. A replaced mode source affects
 * only later builds, since a filled catalog is kept.
 */
#include "patches/resolution_catalog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <utility>

#include "d3d9/display_settings.h"

namespace {

// Bounds the loop if a mode source never returns false.
constexpr uint32_t kModeLimit = 4096;

bool system_modes(uint32_t mode, DEVMODEW* out) {
    return EnumDisplaySettingsW(nullptr, mode, out) != FALSE;
}

std::atomic<QorSRWDisplayModeSource> g_modes{nullptr};

// Needs a nonzero height. Near ratios share a name: 3440x1440 is 2.389, within 0.08 of 7/3, so
// 21:9. Others are reduced, 1000x700 to 10:7. The result may point into buffer, which must outlive
// its use.
const char* aspect_name(uint32_t width, uint32_t height, char* buffer, size_t size) {
    const double r = static_cast<double>(width) / height;
    struct Rule {
        double ratio, tolerance;
        const char* name;
    };
    static const Rule kRules[] = {
        {16.0 / 9.0, 0.025, "16:9"}, {1.6, 0.02, "16:10"},     {4.0 / 3.0, 0.02, "4:3"},
        {1.25, 0.02, "5:4"},         {5.0 / 3.0, 0.02, "5:3"}, {7.0 / 3.0, 0.08, "21:9"},
        {32.0 / 9.0, 0.08, "32:9"},
    };
    for (const Rule& rule : kRules) {
        if (std::fabs(r - rule.ratio) < rule.tolerance) return rule.name;
    }
    uint32_t g = std::gcd(width, height);
    if (g == 0) g = 1;
    std::snprintf(buffer, size, "%u:%u", width / g, height / g);
    return buffer;
}

}  // namespace

QorSRWResolutionCatalogState& qor_srw_menu_catalog_state() noexcept {
    // Never deleted, so the reference stays valid during process exit too.
    static QorSRWResolutionCatalogState* const state = new QorSRWResolutionCatalogState;
    return *state;
}

void qor_srw_menu_set_mode_source(QorSRWDisplayModeSource source) noexcept {
    g_modes.store(source);
}

std::string qor_srw_menu_resolution_label(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return std::string();
    char ratio[24];
    char label[32];
    std::snprintf(label, sizeof label, "%ux%u (%s)", width, height,
                  aspect_name(width, height, ratio, sizeof ratio));
    return label;
}

std::vector<QorSRWResolutionEntry> qor_srw_menu_catalog_build(uint32_t extra_width,
                                                              uint32_t extra_height) {
    QorSRWDisplayModeSource source = g_modes.load();
    if (source == nullptr) source = &system_modes;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t mode = 0; mode < kModeLimit; ++mode) {
        DEVMODEW dm{};
        dm.dmSize = sizeof dm;
        if (!source(mode, &dm)) break;
        if (dm.dmBitsPerPel == 32 && dm.dmPelsWidth >= 800 && dm.dmPelsHeight >= 600) {
            sizes.emplace_back(dm.dmPelsWidth, dm.dmPelsHeight);
        }
    }
    if (extra_width != 0 && extra_height != 0) sizes.emplace_back(extra_width, extra_height);
    if (sizes.empty()) {
        sizes.emplace_back(1280, 720);
        sizes.emplace_back(1920, 1080);
    }
    // Modes that differ only in refresh rate repeat a size. unique drops only neighbours, so the
    // sort must come first.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::vector<QorSRWResolutionEntry> entries;
    entries.reserve(sizes.size());
    for (const auto& [w, h] : sizes) {
        QorSRWResolutionEntry entry{w, h, {}};
        std::snprintf(entry.label, sizeof entry.label, "%s",
                      qor_srw_menu_resolution_label(w, h).c_str());
        entries.push_back(entry);
    }
    return entries;
}

size_t qor_srw_menu_catalog_find(const std::vector<QorSRWResolutionEntry>& entries, uint32_t width,
                                 uint32_t height) noexcept {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].width == width && entries[i].height == height) return i;
    }
    // An unknown size selects the last entry, the widest. For an empty list the 0 is not a valid
    // index.
    return entries.empty() ? 0 : entries.size() - 1;
}

void qor_srw_menu_current_target_size(uint32_t* w, uint32_t* h) noexcept {
    *w = 0;
    *h = 0;
    int32_t mode = 0;
    // A failed or zero-sized answer falls back to the second query.
    if (!qor_srw_display_get_target_size(w, h, &mode) || *w == 0 || *h == 0) {
        qor_srw_display_target_size(nullptr, w, h);
    }
}

void qor_srw_menu_catalog_ensure(QorSRWResolutionCatalogState& state) {
    if (!state.entries.empty()) return;
    uint32_t w = 0, h = 0;
    qor_srw_menu_current_target_size(&w, &h);
    state.entries = qor_srw_menu_catalog_build(w, h);
    state.active_idx = state.backup_idx = qor_srw_menu_catalog_find(state.entries, w, h);
}
