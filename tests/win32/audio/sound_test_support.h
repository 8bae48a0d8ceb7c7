#pragma once
// Calling the audio bridges' guest objects as translated code does: slot by slot through their
// guest vtables, on a guest stack, with every thunk's pop checked.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "kernel_test_support.h"

// Slot `slot` of the guest object's vtable, called with the object as `this`.
template <typename... Args>
uint32_t com_call(uint32_t object, uint32_t slot, Args... args) {
    const uint32_t vtable = *guest_ptr(object);
    const uint32_t thunk = guest_ptr(vtable)[slot];
    const uint32_t result =
        guest().call(reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(thunk)),
                     {object, static_cast<uint32_t>(args)...});
    EXPECT_TRUE(guest().pops_ok()) << "slot " << slot;
    return result;
}

inline uint32_t vtable_of(uint32_t object) { return *guest_ptr(object); }

// A committed block that the system placed above 4 GiB, as it places some buffers' memory.
class HighBlock {
public:
    explicit HighBlock(size_t size)
        : bytes_(static_cast<uint8_t*>(VirtualAlloc(
              nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE))) {}
    ~HighBlock() {
        if (bytes_ != nullptr) VirtualFree(bytes_, 0, MEM_RELEASE);
    }
    HighBlock(const HighBlock&) = delete;
    HighBlock& operator=(const HighBlock&) = delete;
    uint8_t* bytes() const { return bytes_; }
    bool high() const { return reinterpret_cast<uintptr_t>(bytes_) > 0xFFFFFFFFull; }

private:
    uint8_t* bytes_;
};
