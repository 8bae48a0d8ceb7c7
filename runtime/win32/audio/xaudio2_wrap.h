#pragma once
// Wrapping a native XAudio2 2.7 engine for the guest. Callers that only hand an engine over
// (CoCreateInstance) take it as the IUnknown it derives from, so they need not see the 2.7
// declarations.

#include <cstdint>
#include <unknwn.h>

struct QorSRWProxyRegistry;

// The guest IXAudio2 object for the native engine (the engine's IXAudio2 2.7 interface), or 0.
// The guest object takes over the caller's native reference.
uint32_t qor_srw_com_IXAudio2_27_wrap(IUnknown* engine) noexcept;

// The guest engines' registry (guest object to native engine, guest reference counts).
QorSRWProxyRegistry* qor_srw_com_IXAudio2_27_registry() noexcept;
