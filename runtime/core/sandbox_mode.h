#pragma once
// The sandbox GPU mode: decided once per process from the environment and the thread's desktop;
// while on, the runtime renders through the configured d3d9 library, prints diagnostic lines to
// standard output and leaves the display override, pacing and camera hooks off.

#include <cstdint>

bool qor_srw_sandbox_gpu_mode_enabled() noexcept;
// The configured sandbox d3d9 path (empty unless the decision read one).
const wchar_t* qor_srw_sandbox_d3d9_path() noexcept;
// The desktop-name rule: begins with "tarnel", case ignored.
bool qor_srw_sandbox_desktop_name_matches(const wchar_t* name) noexcept;
bool qor_srw_sandbox_is_tarnel_desktop() noexcept;
bool qor_srw_sandbox_is_usable_d3d9_path(const wchar_t* path) noexcept;

// Sandbox Presents so far; the Present handler counts one and gets the new count.
uint64_t qor_srw_sandbox_frame_counter() noexcept;
uint64_t qor_srw_sandbox_count_present() noexcept;
