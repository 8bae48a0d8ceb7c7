#pragma once
// DirectSound 8 for the guest: IDirectSound8 and its sound buffers as guest proxies, and the
// buffer locks whose regions the guest reaches through 32-bit pointers.

#include <windows.h>
#include <dsound.h>

#include <cstdint>

struct QorSRWProxyRegistry;

QorSRWProxyRegistry* qor_srw_com_IDirectSound8_registry() noexcept;
QorSRWProxyRegistry* qor_srw_com_IDirectSoundBuffer8_registry() noexcept;

// The guest object for a native DirectSound object or buffer, or 0; it takes over the caller's
// native reference.
uint32_t qor_srw_com_IDirectSound8_wrap(IDirectSound8* native) noexcept;
uint32_t qor_srw_com_IDirectSoundBuffer8_wrap(IDirectSoundBuffer* native) noexcept;
IDirectSoundBuffer* qor_srw_com_IDirectSoundBuffer8_native(uint32_t guest) noexcept;

// Whether the guest buffer holds a lock that Unlock has not yet ended.
bool qor_srw_dsound_buffer_locked(uint32_t guest) noexcept;
