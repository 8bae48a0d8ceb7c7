#pragma once
// Whether the camera hooks may touch the game's camera right now: a snapshot of the camera
// object and a few game globals, tested in a fixed order; the first failing test names the
// reason, 0 lets the hook act. Decisions are counted and reported as camera/diag events.
//
// Every guest value is read with a guarded read; the gates never write.

#include <cstdint>

enum QorSRWCameraGateReason : uint32_t {
    kQorGateOk = 0,
    kQorGateCfgOff = 1,
    kQorGatePadActive = 2,
    kQorGateKbmMode0 = 3,
    kQorGateSnapRead = 4,
    kQorGateCamNull = 5,
    kQorGateSpecialState = 6,
    kQorGateLock = 7,
    kQorGatePose = 8,
    kQorGateCutscene = 9,
    kQorGateTransition = 10,
    kQorGateBlend = 11,
    kQorGateMode = 12,
    kQorGateFlagA060 = 13,
    kQorGateFlagA070 = 14,
    kQorGateFlagA090 = 15,  // named and reported, never tested
    kQorGateFlagA094 = 16,
    kQorGateBladeMode = 17,
    kQorGateZoneLock = 18,
    kQorGateResetRequest = 19,
    kQorGateNoDelta = 20,
};

// Game addresses (host address = data delta + game address).
constexpr uint32_t kQorCameraGameLock = 0x01DC5344;
constexpr uint32_t kQorCameraGameKbmMode = 0x01DC1418;
constexpr uint32_t kQorCameraGameMode = 0x01BE8E44;
constexpr uint32_t kQorCameraGameFlagsA060 = 0x01BEA060;
constexpr uint32_t kQorCameraGameFlagsA070 = 0x01BEA070;
constexpr uint32_t kQorCameraGameFlagsA090 = 0x01BEA090;
constexpr uint32_t kQorCameraGameFlagsA094 = 0x01BEA094;
constexpr uint32_t kQorCameraGameBlade = 0x01B83B50;

struct QorSRWCameraSnapshot {
    uint32_t camera;
    uint32_t sub;         // camera+0x6E4
    uint32_t state;       // sub+0x64
    uint32_t state_n;     // sub+0x04
    uint32_t state_b;     // sub+0x08
    uint32_t lock;        // game lock word
    uint32_t pose;        // camera+0x950
    uint32_t cutscene;    // camera+0x580
    uint32_t transition;  // camera+0x8C8
    uint32_t blend;       // camera+0x7C4, an f32
    uint32_t mode;
    uint32_t flags_a060;
    uint32_t flags_a070;
    uint32_t flags_a090;
    uint32_t flags_a094;
    uint32_t blade;
};
static_assert(sizeof(QorSRWCameraSnapshot) == 64);

bool qor_srw_camera_read_snapshot(uint32_t camera, int64_t data_delta,
                                  QorSRWCameraSnapshot* snapshot) noexcept;
uint32_t qor_srw_camera_gate_full(uint32_t camera, int64_t data_delta,
                                  QorSRWCameraSnapshot* snapshot, uint8_t* kbm_mode) noexcept;
uint32_t qor_srw_camera_gate_basic(uint32_t camera, int64_t data_delta,
                                   QorSRWCameraSnapshot* snapshot) noexcept;
void qor_srw_camera_count_hook_result(uint32_t hook_type, uint32_t full_reason,
                                      uint32_t basic_reason, bool applied, bool rearmed,
                                      bool zeroed) noexcept;
void qor_srw_camera_emit_diag(const char* source_tag, uint32_t reason, bool basic,
                              const QorSRWCameraSnapshot& snapshot, uint8_t kbm_mode, int32_t dx,
                              int32_t dy) noexcept;
const char* qor_srw_camera_reason_name(uint32_t code) noexcept;

// For tests: the diag reporter as at process start.
void qor_srw_camera_reset_diag() noexcept;
