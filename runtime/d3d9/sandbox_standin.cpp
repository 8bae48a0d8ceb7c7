// Gives the inactive answers until the real bodies land: the sandbox GPU mode is off.
#include "sandbox.h"

bool qor_srw_sandbox_gpu_mode_enabled() noexcept { return false; }
uint32_t qor_srw_sandbox_frame_counter() noexcept { return 0; }
