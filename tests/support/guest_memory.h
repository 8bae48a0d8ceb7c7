#pragma once
// Guest stacks and thread blocks for tests that run guest code through the call gate.

#include <cstdint>

#include "core/guest_teb.h"

// A committed read-write block below 4 GiB, freed on destruction.
class LowBlock {
public:
    explicit LowBlock(uint64_t size = 0x10000);
    ~LowBlock();
    LowBlock(const LowBlock&) = delete;
    LowBlock& operator=(const LowBlock&) = delete;

    uint32_t address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block_)); }
    uint32_t top() const { return address() + static_cast<uint32_t>(size_); }
    bool ok() const { return block_ != nullptr; }

private:
    void* block_;
    uint64_t size_;
};

// A guest stack of 64 KiB with its own guest thread block.
class GuestEnvironment {
public:
    GuestEnvironment();
    ~GuestEnvironment();
    GuestEnvironment(const GuestEnvironment&) = delete;
    GuestEnvironment& operator=(const GuestEnvironment&) = delete;

    bool ok() const { return stack_.ok() && teb_.block != nullptr; }
    uint32_t fs_base() const { return qor_srw_teb_guest_address(&teb_); }
    uint32_t frame() const;  // callback frame 0x100 below the stack's top
    uint32_t stack_top() const { return stack_.top(); }

private:
    LowBlock stack_;
    QorSRWGuestTebHolder teb_;
};

inline uint32_t* guest_ptr(uint32_t address) {
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(address));
}

// Guest address of a function or datum of the (low-based) test executable.
template <typename T>
uint32_t guest_address_of(T* symbol) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(symbol));
}
