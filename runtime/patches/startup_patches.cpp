#include "patches/startup_patches.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/low_memory.h"
#include "core/startup_record.h"
#include "d3d9/display_settings.h"
#include "patches/code_patcher.h"
#include "patches/patch_events.h"

namespace {

// A [disp32] operand without a base register is sign-extended: what the patched code reads
// must end at or below 2 GiB.
constexpr uint64_t kDisp32Limit = 0x80000000ull;

float g_static_camera_z = -10.5f;

const char* word(bool value) { return value ? "true" : "false"; }

// Slot values are 64-bit integers; a zero slot has to be filtered out before this, as the result
// is read at once.
const uint8_t* code_at(uint64_t address) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// True only when the whole pattern lies inside the readable bound, so a match near the end of
// readable memory is refused rather than read past.
bool bytes_at(const uint8_t* code, size_t offset, size_t bound, const uint8_t* pattern,
              size_t length) {
    return offset + length <= bound && std::memcmp(code + offset, pattern, length) == 0;
}

// Immediates and displacements sit at arbitrary byte offsets in code, so they are copied out
// rather than read through a possibly misaligned pointer.
uint32_t load_u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

bool write_u32(const uint8_t* at, uint32_t value) {
    return qor_srw_patch_write_code_bytes(const_cast<uint8_t*>(at), &value, 4);
}

// GetModuleHandleW(nullptr) yields the base address of the running executable; just its low 32
// bits are kept, the width of the immediates it replaces.
uint32_t module_handle32() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
}

}  // namespace

float* qor_srw_patch_place_camera_z_slot(float* preferred) noexcept {
    if (preferred != nullptr && reinterpret_cast<uint64_t>(preferred) + 4 <= kDisp32Limit) {
        *preferred = -10.5f;
        return preferred;
    }
    void* block = qor_srw_lowmem_alloc(4, PAGE_READWRITE, false, 0);
    if (block == nullptr) return nullptr;
    if (reinterpret_cast<uint64_t>(block) + 4 > kDisp32Limit) {
        qor_srw_lowmem_free(block);
        return nullptr;
    }
    auto* slot = static_cast<float*>(block);
    *slot = -10.5f;
    return slot;
}

namespace {

// The pattern is xor edx,edx, then mov ecx,0x10B, then a 16-bit compare with [eax+0x18]. Offset 3
// is the low half of the mov's immediate, so writing 0B 02 turns 0x10B, the PE32 optional-header
// magic, into 0x20B, the PE32+ magic of a 64-bit image. The first match ends the search.
void patch_pe_magic(const uint8_t* code) {
    static const uint8_t kPattern[12] = {0x31, 0xD2, 0xB9, 0x0B, 0x01, 0x00,
                                         0x00, 0x66, 0x67, 0x39, 0x48, 0x18};
    const size_t bound = qor_srw_patch_readable_length(code, 127 + sizeof kPattern);
    for (size_t s = 0; s <= 127; ++s) {
        if (!bytes_at(code, s, bound, kPattern, sizeof kPattern)) continue;
        static const uint8_t kMagic64[2] = {0x0B, 0x02};
        qor_srw_patch_write_code_bytes(const_cast<uint8_t*>(code + s + 3), kMagic64, 2);
        return;
    }
}

// The pattern ends in the opcode of a mov to memory whose 32-bit immediate is the expected image
// base. That value is read from the code itself, and its copies in the 160 bytes from the match on
// are replaced with the real module handle.
void patch_image_base(const uint8_t* code) {
    static const uint8_t kPattern[17] = {0x67, 0xC7, 0x45, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x67,
                                         0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0xC7, 0x03};
    constexpr size_t kWalk = 160;
    // The furthest read starts at 255 + 159 and takes 4 bytes, which this length covers.
    const size_t bound = qor_srw_patch_readable_length(code, 255 + kWalk + 4);
    for (size_t s = 0; s <= 255; ++s) {
        if (!bytes_at(code, s, bound, kPattern, sizeof kPattern)) continue;
        if (s + sizeof kPattern + 4 > bound) return;
        const uint32_t old_base = load_u32(code + s + sizeof kPattern);
        const uint32_t handle = module_handle32();
        // With a zero base the walk would overwrite unrelated zero bytes, and with an equal one
        // there is nothing to change.
        if (old_base == 0 || old_base == handle) return;
        // Steps one byte at a time, since immediates have no alignment; after a hit it skips the
        // four bytes just handled.
        for (size_t k = s; k < s + kWalk && k + 4 <= bound;) {
            if (load_u32(code + k) == old_base) {
                write_u32(code + k, handle);  // a refused write still moves on
                k += 4;
            } else {
                ++k;
            }
        }
        return;
    }
}

// The 1680 compare, then within 5 to 13 bytes the 1920 compare whose branch is turned.
bool patch_preset(const uint8_t* code, uint8_t branch, uint8_t replacement) {
    static const uint8_t k1680[5] = {0x3D, 0x90, 0x06, 0x00, 0x00};
    static const uint8_t k1920[6] = {0x3D, 0x80, 0x07, 0x00, 0x00, 0x0F};
    constexpr size_t kWindow = 256;
    // The last start, 232, plus the largest branch offset, 19, plus 5 bytes for the opcode's
    // second byte and its rel32 comes to exactly 256.
    const size_t bound = qor_srw_patch_readable_length(code, kWindow);
    for (size_t s = 0; s <= 232; ++s) {
        if (!bytes_at(code, s, bound, k1680, sizeof k1680)) continue;
        // p is the second byte of a 0F 8x branch: the six bytes before it are cmp eax,1920 and the
        // 0F prefix. With p running from s + 11 to s + 19, that compare starts 5 to 13 bytes after
        // the 1680 one.
        for (size_t p = s + 11; p <= s + 19 && p + 5 <= bound; ++p) {
            if (std::memcmp(code + p - 6, k1920, sizeof k1920) != 0 || code[p] != branch) continue;
            return qor_srw_patch_write_code_bytes(const_cast<uint8_t*>(code + p), &replacement, 1);
        }
    }
    return false;
}

}  // namespace

float* qor_srw_patch_ui_camera_z_slot() noexcept {
    static float* const slot = qor_srw_patch_place_camera_z_slot(&g_static_camera_z);
    return slot;
}

void qor_srw_patch_image_checks(const void* pe_magic_function,
                                const void* image_base_function) noexcept {
    if (pe_magic_function != nullptr)
        patch_pe_magic(static_cast<const uint8_t*>(pe_magic_function));
    if (image_base_function != nullptr) {
        patch_image_base(static_cast<const uint8_t*>(image_base_function));
    }
}

// A null record or an empty slot counts as not applied, and the event is sent regardless. 0x85
// (jne) becomes 0x82 (jb) and 0x84 (je) becomes 0x83 (jae), so a width of 2560 takes the same path
// as 1920 instead of failing an equality test.
void qor_srw_patch_ui_presets(const QorSRWStartupRecord* record) noexcept {
    static const int kSlots[5] = {qor_slot::ui_preset_0, qor_slot::ui_preset_1,
                                  qor_slot::ui_preset_2, qor_slot::ui_preset_3,
                                  qor_slot::ui_preset_4};
    bool applied[5] = {};
    unsigned count = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t function = record != nullptr ? record->slots[kSlots[i]] : 0;
        if (function == 0) continue;
        // The first two jump to the 1920 layout unless equal, the last three when equal.
        applied[i] = i < 2 ? patch_preset(code_at(function), 0x85, 0x82)
                           : patch_preset(code_at(function), 0x84, 0x83);
        if (applied[i]) ++count;
    }
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "{\"applied\":%u,\"total\":5,\"f_00a49a70\":%s,\"f_009c5330\":%s,"
                  "\"f_009943e0\":%s,\"f_00cd1c60\":%s,\"f_00cd9820\":%s}",
                  count, word(applied[0]), word(applied[1]), word(applied[2]), word(applied[3]),
                  word(applied[4]));
    qor_srw_patch_emit("display", "ui-preset-patches", count, detail);
}

// Looks for an 11-byte pair: fld dword [disp32], then fst or fstp to [eax+8]. Where the loaded
// constant looks like the camera's Z, the displacement is pointed at the slot. Without a slot or
// function nothing is patched, yet the event still goes out with ok false.
void qor_srw_patch_ui_camera_z(const QorSRWStartupRecord* record) noexcept {
    if (!qor_srw_display_override_active()) return;
    float* slot = qor_srw_patch_ui_camera_z_slot();
    const uint64_t function = record != nullptr ? record->slots[qor_slot::ui_camera_z] : 0;
    const auto slot_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot));
    unsigned patched = 0;
    if (slot != nullptr && function != 0) {
        static const uint8_t kLoad[3] = {0xD9, 0x04, 0x25};
        static const uint8_t kStore[4] = {0x67, 0xD9, 0x50, 0x08};
        static const uint8_t kStorePop[4] = {0x67, 0xD9, 0x58, 0x08};
        const uint8_t* code = code_at(function);
        const size_t bound = qor_srw_patch_readable_length(code, 165 + 11);
        for (size_t s = 0; s <= 165 && s + 11 <= bound;) {
            if (std::memcmp(code + s, kLoad, 3) != 0 ||
                (std::memcmp(code + s + 7, kStore, 4) != 0 &&
                 std::memcmp(code + s + 7, kStorePop, 4) != 0)) {
                ++s;
                continue;
            }
            // The displacement is sign-extended, as the processor reads it.
            const auto constant = reinterpret_cast<const float*>(
                static_cast<intptr_t>(static_cast<int32_t>(load_u32(code + s + 3))));
            float value = 0;
            // The range test is written as a negation so that a NaN is rejected as well.
            // Readability is checked first, because the address comes from bytes that merely
            // resemble a load.
            if (!qor_srw_patch_is_range_readable(constant, 4) ||
                (std::memcpy(&value, constant, 4), !(value >= -11.0f && value <= -5.0f))) {
                ++s;
                continue;
            }
            if (write_u32(code + s + 3, slot_address)) {
                ++patched;
                s += 11;
            } else {
                ++s;
            }
        }
    }
    // Exactly five loads must have been redirected; fewer or more is reported as not ok.
    const bool ok = patched == 5 && slot != nullptr;
    char detail[192];
    std::snprintf(detail, sizeof detail,
                  "{\"patched_loads\":%u,\"expected\":5,\"slot_addr\":\"0x%08x\",\"ok\":%s}",
                  patched, slot_address, word(ok));
    qor_srw_patch_emit("display", "ui-camera-z-patch", patched, detail);
}

bool qor_srw_patch_replace_heap_sizes(const void* heap_function, size_t limit) noexcept {
    static const uint8_t kPattern[27] = {0x67, 0x41, 0xC7, 0x43, 0x10, 0x00, 0x00, 0x28, 0x00,
                                         0x67, 0x41, 0xC7, 0x43, 0x14, 0x00, 0xA0, 0x34, 0x00,
                                         0x67, 0x41, 0xC7, 0x43, 0x18, 0x00, 0xB0, 0x20, 0x00};
    if (heap_function == nullptr || limit < sizeof kPattern) return false;
    const auto* code = static_cast<const uint8_t*>(heap_function);
    const size_t bound = qor_srw_patch_readable_length(code, limit);
    if (bound < sizeof kPattern) return false;
    for (size_t m = 0; m + sizeof kPattern <= bound; ++m) {
        if (std::memcmp(code + m, kPattern, sizeof kPattern) != 0) continue;
        return write_u32(code + m + 5, 0x500000) && write_u32(code + m + 14, 0x1000000) &&
               write_u32(code + m + 23, 0x600000);
    }
    return false;
}

// Searches the first 4096 bytes at most. The sizes in the event are fixed text, so its ok field
// and count of 3 or 0 are what tell whether they were written.
bool qor_srw_patch_dynamic_heap(const void* heap_function) noexcept {
    if (!qor_srw_display_override_active()) return false;
    const bool ok = qor_srw_patch_replace_heap_sizes(heap_function, 4096);
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "{\"ok\":%s,\"prim_total\":\"0x00500000\",\"vb_total\":\"0x01000000\","
                  "\"ib_total\":\"0x00600000\"}",
                  word(ok));
    qor_srw_patch_emit("display", "dynamic-heap-patch", ok ? 3 : 0, detail);
    return ok;
}
