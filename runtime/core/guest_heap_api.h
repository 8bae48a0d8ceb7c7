#pragma once
// What other bridges use of the guest's heap and global memory, and the guest's STARTUPINFOW.

#include <windows.h>

#include <cstdint>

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
