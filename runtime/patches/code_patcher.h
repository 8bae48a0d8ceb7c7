#pragma once
// The tools every game patch rests on: writing over translated code, diverting a translated
// function into a trampoline, guarded access to guest data, and finding the data delta.
//
// Guest data is never trusted: every access checks its range with VirtualQuery first and a
// failed check changes nothing. Code is only changed after its expected bytes were seen.

#include <cstddef>
#include <cstdint>

// Game address of the first of the two globals that the data-delta anchor stores to.
constexpr uint32_t kQorSRWDeltaAnchorGlobal = 0x0189F580;

// Stub cells of the trampolines that run a hooked function: five menu hooks, four camera hooks.
constexpr size_t kQorSRWHookStubSlotCount = 9;
extern "C" uint64_t qor_srw_hook_stub_slots[kQorSRWHookStubSlotCount];

bool qor_srw_patch_write_code_bytes(void* address, const void* bytes, size_t count) noexcept;
// Diverts `target` (size 14..32 bytes matching `expected` under `mask`) into `trampoline`; on
// success `stub_slot` holds the relocated start of the function.
bool qor_srw_patch_install_inline_hook(void* target, const uint8_t* expected, const uint8_t* mask,
                                       size_t size, const void* trampoline,
                                       uint64_t* stub_slot) noexcept;

bool qor_srw_patch_is_range_readable(const void* address, size_t length) noexcept;
bool qor_srw_patch_is_range_writable(const void* address, size_t length) noexcept;
size_t qor_srw_patch_readable_length(const void* address, size_t limit) noexcept;

bool qor_srw_patch_read_guest_dword(uint64_t address, uint32_t* value) noexcept;
bool qor_srw_patch_write_guest_dword(uint64_t address, uint32_t value) noexcept;
bool qor_srw_patch_write_guest_float(uint64_t address, float value) noexcept;

// Delta between the executable's copy of the game's static data and the game addresses.
bool qor_srw_patch_locate_data_delta(const void* anchor, int64_t* delta) noexcept;

// Host address of a game global: delta + game address.
inline uint64_t qor_srw_patch_game_global(int64_t delta, uint32_t game_address) noexcept {
    return static_cast<uint64_t>(delta + static_cast<int64_t>(game_address));
}
// Host pointer of a 32-bit guest address plus an offset, 0 when the 32-bit sum wraps to 0.
inline uint64_t qor_srw_patch_guest_field(uint32_t base, uint32_t offset) noexcept {
    return static_cast<uint32_t>(base + offset);
}
