#pragma once
// The runtime's settings file and its keys: written by the front end, read by the runtime's
// loader, rewritten by the resolution menu, summarised in bug reports. Platform-free, so the
// front end, the runtime and the native format build all take it from here. Each reader keeps
// its own set of keys: the writer, the loader and the report summary read different ones.

#include <string_view>

// The file beside the built executable (a macro, so that wide literals can be made from it).
#define QOR_SETTINGS_FILE_NAME "qor_x64_paths.ini"

namespace qor::settings {

inline constexpr std::string_view kFileName = QOR_SETTINGS_FILE_NAME;
inline constexpr std::wstring_view kFileNameW = L"" QOR_SETTINGS_FILE_NAME;

// Written by the front end on every build, read by the start-up.
inline constexpr std::string_view kGameDir = "game_dir";
inline constexpr std::string_view kFpsLimit = "fps_limit";
// Display.
inline constexpr std::string_view kRenderer = "renderer";
inline constexpr std::string_view kNvidiaReflex = "nvidia_reflex";  // summarised, read by none
inline constexpr std::string_view kDisplayMode = "display_mode";
inline constexpr std::string_view kResolution = "resolution";
inline constexpr std::string_view kResolutionWidth = "resolution_width";
inline constexpr std::string_view kResolutionHeight = "resolution_height";
inline constexpr std::string_view kVsync = "vsync";
inline constexpr std::string_view kUltrawide = "ultrawide";
// Camera.
inline constexpr std::string_view kMouseRawInput = "mouse_raw_input";
inline constexpr std::string_view kMouseSensitivity = "mouse_sensitivity";
inline constexpr std::string_view kFreeCamera = "free_camera";
inline constexpr std::string_view kFreeCameraToggleKey = "free_camera_toggle_key";

}  // namespace qor::settings
