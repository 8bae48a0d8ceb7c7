#pragma once
// Each thread's cache of 64 KiB guest callback stacks below 4 GiB: four blocks kept for the
// thread's life, so ordinary message traffic and one nested message allocate nothing.

#include <cstdint>

constexpr int kQorSRWCallbackStackSlots = 4;

struct QorSRWCallbackStack {
    int slot = -1;       // -1: a fresh block, freed on release
    uint64_t block = 0;  // 0: no block could be had
};

// Both keep the thread's last error unchanged.
QorSRWCallbackStack qor_srw_win_callback_stack_acquire() noexcept;
void qor_srw_win_callback_stack_release(const QorSRWCallbackStack& stack) noexcept;
