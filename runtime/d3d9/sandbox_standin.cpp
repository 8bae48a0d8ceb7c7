// Gives the inactive answers until the real bodies land: no sandbox GPU mode, no frames.
#include "sandbox.h"

bool qor_srw_sandbox_gpu_mode_enabled() noexcept { return false; }
uint32_t qor_srw_sandbox_frame_counter() noexcept { return 0; }
