/*
 * Finds, checks and changes memory of the running process for the patches. Guest reads and writes
 * first ask VirtualQuery whether the range is committed and has the right access, and report
 * failure instead of faulting. Hook installation compares the target's bytes, copies them into a
 * newly allocated stub, publishes the stub's address in the caller's slot and then overwrites the
 * target with a jump. The data delta comes from scanning machine code for a pair of stores, and
 * the other patches add it to game addresses to reach the globals.
 */
#include "patches/code_patcher.h"

#include <windows.h>

#include <cstring>

uint64_t qor_srw_hook_stub_slots[kQorSRWHookStubSlotCount] = {};

namespace {

// PAGE_* protection bits: 0xEE takes in all of the basic ones except PAGE_NOACCESS (0x01) and
// PAGE_EXECUTE (0x10), which do not allow reads.
constexpr DWORD kReadableMask = 0xEE;
// Read-write and write-copy, each with or without execute: 0x04, 0x08, 0x40 and 0x80.
constexpr DWORD kWritableMask = 0xCC;
constexpr size_t kJumpLength = 14;
constexpr size_t kStubBlock = 4096;
constexpr size_t kDeltaScan = 160;

// FF 25 00 00 00 00 and the 64-bit destination: an indirect jump through the next 8 bytes.
void make_absolute_jump(uint8_t* at, uint64_t destination) {
    static const uint8_t kIndirect[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(at, kIndirect, sizeof kIndirect);
    std::memcpy(at + 6, &destination, sizeof destination);
}

bool query(const void* address, MEMORY_BASIC_INFORMATION* info) {
    return VirtualQuery(address, info, sizeof *info) == sizeof *info;
}

bool region_usable(const MEMORY_BASIC_INFORMATION& info, DWORD mask) {
    return info.State == MEM_COMMIT && (info.Protect & mask) != 0 &&
           (info.Protect & PAGE_GUARD) == 0;
}

// The first test rejects a range whose end wraps past the top of the address space; without it a
// huge length could pass the last comparison.
bool inside(const MEMORY_BASIC_INFORMATION& info, const void* address, size_t length) {
    const auto first = reinterpret_cast<uintptr_t>(address);
    const auto base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    return first + length >= first && base <= first && first + length <= base + info.RegionSize;
}

// Looks at one region only, so a range that runs on into a second region fails even if both are
// accessible. `seen` is filled as soon as the query succeeds, whatever the verdict on the range.
bool range_has(const void* address, size_t length, DWORD mask,
               MEMORY_BASIC_INFORMATION* seen = nullptr) {
    if (address == nullptr || length == 0) return false;
    MEMORY_BASIC_INFORMATION info;
    if (!query(address, &info)) return false;
    if (seen != nullptr) *seen = info;
    return region_usable(info, mask) && inside(info, address, length);
}

bool protect_write_restore(void* address, const void* bytes, size_t count) {
    DWORD old = 0;
    if (!VirtualProtect(address, count, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(address, bytes, count);
    DWORD ignored = 0;
    VirtualProtect(address, count, old, &ignored);
    // The processor may still hold the old instructions, so the cache is flushed after each code
    // change.
    FlushInstructionCache(GetCurrentProcess(), address, count);
    return true;
}

uint32_t load_u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool is_eax_store(const uint8_t* at) { return at[0] == 0x89 && at[1] == 0x04 && at[2] == 0x25; }

}  // namespace

bool qor_srw_patch_write_code_bytes(void* address, const void* bytes, size_t count) noexcept {
    if (address == nullptr || bytes == nullptr || count == 0) return false;
    return protect_write_restore(address, bytes, count);
}

bool qor_srw_patch_install_inline_hook(void* target, const uint8_t* expected, const uint8_t* mask,
                                       size_t size, const void* trampoline,
                                       uint64_t* stub_slot) noexcept {
    // 14 bytes is the length of the absolute jump, and 32 is the size of the `patch` buffer below.
    if (target == nullptr || trampoline == nullptr || stub_slot == nullptr || expected == nullptr ||
        mask == nullptr || size < kJumpLength || size > 32) {
        return false;
    }
    if (!qor_srw_patch_is_range_readable(target, size)) return false;
    auto* code = static_cast<uint8_t*>(target);
    // Mask bytes of 0 let operands differ, such as an address that is not known beforehand. One
    // mismatch refuses the hook before anything is allocated or written.
    for (size_t i = 0; i < size; ++i) {
        if ((code[i] & mask[i]) != (expected[i] & mask[i])) return false;
    }

    auto* stub = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kStubBlock, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (stub == nullptr) return false;
    // The bytes are copied unchanged, so `size` must end on an instruction boundary and the copied
    // instructions must not use operands relative to their own address. The stub then jumps to the
    // first byte after them.
    std::memcpy(stub, code, size);
    make_absolute_jump(stub + size, reinterpret_cast<uint64_t>(code) + size);
    FlushInstructionCache(GetCurrentProcess(), stub, size + kJumpLength);

    uint8_t patch[32];
    // Bytes beyond the jump become NOPs: with size 16 the jump takes 14 and two NOPs follow. The
    // stub resumes after them.
    std::memset(patch, 0x90, size);
    make_absolute_jump(patch, reinterpret_cast<uint64_t>(trampoline));

    // The slot is filled first: a thread reaching the new jump always finds its stub.
    *stub_slot = reinterpret_cast<uint64_t>(stub);
    if (!protect_write_restore(code, patch, size)) {
        *stub_slot = 0;
        VirtualFree(stub, 0, MEM_RELEASE);
        return false;
    }
    return true;
}

bool qor_srw_patch_is_range_readable(const void* address, size_t length) noexcept {
    return range_has(address, length, kReadableMask);
}

bool qor_srw_patch_is_range_writable(const void* address, size_t length) noexcept {
    return range_has(address, length, kWritableMask);
}

// When the second range lies in the region already queried for the first, that answer is reused
// and a second VirtualQuery is saved.
bool qor_srw_patch_are_ranges_accessible(const void* first, size_t first_length,
                                         bool first_writable, const void* second,
                                         size_t second_length, bool second_writable) noexcept {
    const DWORD first_mask = first_writable ? kWritableMask : kReadableMask;
    const DWORD second_mask = second_writable ? kWritableMask : kReadableMask;
    MEMORY_BASIC_INFORMATION info{};
    if (!range_has(first, first_length, first_mask, &info)) return false;
    if (second != nullptr && second_length != 0 && inside(info, second, second_length)) {
        return region_usable(info, second_mask);
    }
    return range_has(second, second_length, second_mask);
}

// Walks region by region, so unlike the range checks it can cross region borders. With limit 96, a
// start 64 bytes before an unreadable region gives 64.
size_t qor_srw_patch_readable_length(const void* address, size_t limit) noexcept {
    if (address == nullptr || limit == 0) return 0;
    const auto start = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = start + limit;
    if (end < start) end = UINTPTR_MAX;
    uintptr_t at = start;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!query(reinterpret_cast<const void*>(at), &info) ||
            !region_usable(info, kReadableMask)) {
            break;
        }
        const uintptr_t region_end =
            reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (region_end <= at) break;
        at = region_end;
    }
    return (at < end ? at : end) - start;
}

// On failure `value` keeps what it held.
bool qor_srw_patch_read_guest_dword(uint64_t address, uint32_t* value) noexcept {
    const auto* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    if (value == nullptr || !qor_srw_patch_is_range_readable(at, 4)) return false;
    std::memcpy(value, at, 4);
    return true;
}

bool qor_srw_patch_write_guest_dword(uint64_t address, uint32_t value) noexcept {
    auto* at = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    if (!qor_srw_patch_is_range_writable(at, 4)) return false;
    std::memcpy(at, &value, 4);
    return true;
}

bool qor_srw_patch_write_guest_float(uint64_t address, float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return qor_srw_patch_write_guest_dword(address, bits);
}

// Looks for two `mov [disp32], eax` stores, seven bytes each and at most six bytes apart, where
// the first address is 8 above the second. If the stores go to 0x0199F588 and then 0x0199F580, the
// delta is 0x0199F580 - 0x0189F580 = 0x100000. `delta` is written only on success.
bool qor_srw_patch_locate_data_delta(const void* anchor, int64_t* delta) noexcept {
    if (anchor == nullptr || delta == nullptr) return false;
    if (!qor_srw_patch_is_range_readable(anchor, kDeltaScan)) return false;
    const auto* code = static_cast<const uint8_t*>(anchor);
    for (size_t i = 0; i + 16 <= kDeltaScan; ++i) {
        if (!is_eax_store(code + i)) continue;
        const uint32_t high = load_u32(code + i + 3);
        for (size_t s = i + 7; s <= i + 13 && s + 7 <= kDeltaScan; ++s) {
            if (!is_eax_store(code + s)) continue;
            const uint32_t low = load_u32(code + s + 3);
            if (low == 0 || low >= high || high - low != 8) continue;
            // A byte pattern can match by chance, so the lower address must also point at 16
            // writable bytes before it is accepted.
            if (!qor_srw_patch_is_range_writable(
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(low)), 16)) {
                continue;
            }
            *delta = static_cast<int64_t>(low) - static_cast<int64_t>(kQorSRWDeltaAnchorGlobal);
            return true;
        }
    }
    return false;
}
