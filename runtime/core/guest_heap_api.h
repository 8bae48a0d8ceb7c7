#pragma once
// The bodies behind the guest's heap and global-memory imports, and GetStartupInfoW.

#include <windows.h>

#include <cstdint>

extern "C" {
uint32_t qor_srw_body_GetProcessHeap() noexcept;
uint32_t qor_srw_body_HeapCreate(uint32_t flags, uint32_t initial, uint32_t maximum) noexcept;
uint32_t qor_srw_body_HeapDestroy(uint32_t heap) noexcept;
uint32_t qor_srw_body_HeapAlloc(uint32_t heap, uint32_t flags, uint32_t bytes) noexcept;
uint32_t qor_srw_body_HeapFree(uint32_t heap, uint32_t flags, uint32_t pointer) noexcept;
uint32_t qor_srw_body_HeapSize(uint32_t heap, uint32_t flags, uint32_t pointer) noexcept;
uint32_t qor_srw_body_HeapReAlloc(uint32_t heap, uint32_t flags, uint32_t pointer,
                                  uint32_t bytes) noexcept;
uint32_t qor_srw_body_HeapQueryInformation(uint32_t heap, uint32_t information_class,
                                           uint32_t buffer, uint32_t length,
                                           uint32_t return_length) noexcept;
uint32_t qor_srw_body_HeapSetInformation(uint32_t heap, uint32_t information_class,
                                         uint32_t buffer, uint32_t length) noexcept;
uint32_t qor_srw_body_GlobalAlloc(uint32_t flags, uint32_t bytes) noexcept;
uint32_t qor_srw_body_GlobalFree(uint32_t handle) noexcept;
uint32_t qor_srw_body_GlobalSize(uint32_t handle) noexcept;
void qor_srw_body_GetStartupInfoW(uint32_t pointer) noexcept;
}

// For other bridges: what a guest HGLOBAL stands for.
bool qor_srw_heap_global_query(uint32_t handle, bool* moveable, uint64_t* pointer,
                               uint64_t* size) noexcept;
bool qor_srw_heap_global_free_fixed(uint32_t pointer) noexcept;

// The guest's STARTUPINFOW: 68 bytes, 32-bit fields.
#pragma pack(push, 1)
struct QorSRWGuestStartupInfo {
    uint32_t cb;
    uint32_t lpReserved;
    uint32_t lpDesktop;
    uint32_t lpTitle;
    uint32_t dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    uint32_t dwFlags;
    uint16_t wShowWindow;
    uint16_t cbReserved2;
    uint32_t lpReserved2;
    uint32_t hStdInput;
    uint32_t hStdOutput;
    uint32_t hStdError;
};
#pragma pack(pop)
static_assert(sizeof(QorSRWGuestStartupInfo) == 68);

struct QorSRWLowHeap;
// Converts a native STARTUPINFOW for the guest, with strings and the inherited-handle block in
// the given low heap. False (with the last error) when it cannot be represented.
bool qor_srw_convert_startup_info(const STARTUPINFOW& native, QorSRWLowHeap* heap,
                                  QorSRWGuestStartupInfo* guest) noexcept;
