#pragma once
// The environment switches the runtime reads, each with what it means when it is not set.
// Platform-free: the front end sets two of them for the game it launches. A flag is on only for
// the exact value "1"; a texture switch is off only for the exact value "0".

#include <cstddef>
#include <cstdint>

namespace qor::env {

// A switch's name in both forms, from one spelling.
template <size_t N>
struct Name {
    char narrow[N] = {};
    wchar_t wide[N] = {};
    constexpr Name(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) {
            narrow[i] = text[i];
            wide[i] = static_cast<wchar_t>(text[i]);
        }
    }
};

// Start-up and traces (flags; unset: off).
inline constexpr Name kVerboseTrace{"QOR_SRW_VERBOSE_TRACE"};
inline constexpr Name kTraceEngineLog{"QOR_SRW_TRACE_ENGINE_LOG"};
inline constexpr Name kFrameTrace{"QOR_SRW_FRAME_TRACE"};
// The installation folder (unset: game_dir of the settings file, then the search).
inline constexpr Name kGameDirectory{"QOR_SRW_GAME_DIRECTORY"};
// Frame pacing limit (unset: fps_limit of the settings file, then 60).
inline constexpr Name kFpsLimit{"QOR_SRW_FPS_LIMIT"};

// Display overrides of the settings file's keys (unset: the file's value).
inline constexpr Name kRenderer{"QOR_SRW_RENDERER"};
inline constexpr Name kDisplayMode{"QOR_SRW_DISPLAY_MODE"};
inline constexpr Name kResolution{"QOR_SRW_RESOLUTION"};
inline constexpr Name kResolutionWidth{"QOR_SRW_RES_WIDTH"};
inline constexpr Name kResolutionHeight{"QOR_SRW_RES_HEIGHT"};
inline constexpr Name kVsync{"QOR_SRW_VSYNC"};
inline constexpr Name kUltrawide{"QOR_SRW_ULTRAWIDE"};
// Camera overrides of the settings file's keys (unset: the file's value).
inline constexpr Name kMouseRawInput{"QOR_SRW_MOUSE_RAW_INPUT"};
inline constexpr Name kFreeCamera{"QOR_SRW_FREE_CAMERA"};
inline constexpr Name kMouseSensitivity{"QOR_SRW_MOUSE_SENSITIVITY"};

// Texture switches (unset: on).
inline constexpr Name kTextureCache{"QOR_SRW_TEX_CACHE"};
inline constexpr Name kFastDds{"QOR_SRW_FAST_DDS"};
inline constexpr Name kFastImage{"QOR_SRW_FAST_IMAGE"};
inline constexpr Name kTextureDiskCache{"QOR_SRW_TEX_DISK_CACHE"};
// The disk cache's size in MiB (unset: 1024) and folder (unset: beside the executable).
inline constexpr Name kTextureDiskCacheMiB{"QOR_SRW_TEX_DISK_CACHE_MB"};
inline constexpr Name kTextureDiskCacheDir{"QOR_SRW_TEX_DISK_CACHE_DIR"};
inline constexpr uint64_t kTextureDiskCacheDefaultMiB = 1024;

// Sandbox GPU mode (flags; unset: off) and its Direct3D 9 DLL (unset: the system's).
inline constexpr Name kSandboxGpuMode{"QOR_SRW_SANDBOX_GPU_MODE"};
inline constexpr Name kTarnelDxvkBackend{"QOR_SRW_TARNEL_DXVK_BACKEND"};
inline constexpr Name kSandboxD3d9Dll{"QOR_SRW_SANDBOX_D3D9_DLL"};
// Sandbox captures: the frames (unset: none), the folder (unset: no captures) and how many at
// most (unset, 0 or not a number: 12).
inline constexpr Name kSandboxCaptureFrames{"QOR_SRW_SANDBOX_CAPTURE_FRAMES"};
inline constexpr Name kSandboxCaptureDir{"QOR_SRW_SANDBOX_CAPTURE_DIR"};
inline constexpr Name kSandboxCaptureMax{"QOR_SRW_SANDBOX_CAPTURE_MAX"};
inline constexpr uint32_t kSandboxCaptureMaxDefault = 12;
// The scripted sandbox gamepad (unset: no script).
inline constexpr Name kSandboxAutoInput{"QOR_SRW_SANDBOX_AUTO_INPUT"};

}  // namespace qor::env
