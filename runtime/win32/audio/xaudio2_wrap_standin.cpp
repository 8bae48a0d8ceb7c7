// Gives the inactive answer until the XAudio2 engine bridge lands: no guest engine, so
// CoCreateInstance of the XAudio2 class answers E_OUTOFMEMORY.
#include "audio/xaudio2_wrap.h"

uint32_t qor_srw_com_IXAudio2_27_wrap(IUnknown*) noexcept { return 0; }
