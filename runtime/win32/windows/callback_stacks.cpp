/*
 * Hands out low-memory stacks for guest callbacks. Acquire takes the first free slot of the
 * thread's cache and fills it on first use; with all four busy, as in a fifth nested callback, it
 * allocates a block outside the cache. Release must run on the acquiring thread, because a slot
 * number means something only in that thread's cache.
 */
#include "win32/windows/callback_stacks.h"

#include <windows.h>

#include "core/guest_abi.h"
#include "core/low_memory.h"

namespace {

struct StackCache {
    uint64_t blocks[kQorSRWCallbackStackSlots] = {};
    bool busy[kQorSRWCallbackStackSlots] = {};
    ~StackCache() {
        for (uint64_t block : blocks) {
            if (block != 0) qor_srw_lowmem_free(reinterpret_cast<void*>(block));
        }
    }
};

thread_local StackCache t_cache;

uint64_t allocate_block() {
    return reinterpret_cast<uint64_t>(
        qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0));
}

}  // namespace

QorSRWCallbackStack qor_srw_win_callback_stack_acquire() noexcept {
    const DWORD error = GetLastError();
    QorSRWCallbackStack result;
    StackCache& cache = t_cache;
    for (int i = 0; i < kQorSRWCallbackStackSlots; ++i) {
        if (cache.busy[i]) continue;
        if (cache.blocks[i] == 0) cache.blocks[i] = allocate_block();
        // When allocation fails, slot stays -1 and block 0, which release accepts and ignores.
        if (cache.blocks[i] != 0) {
            cache.busy[i] = true;
            result.slot = i;
            result.block = cache.blocks[i];
        }
        SetLastError(error);
        return result;
    }
    result.block = allocate_block();
    SetLastError(error);
    return result;
}

void qor_srw_win_callback_stack_release(const QorSRWCallbackStack& stack) noexcept {
    const DWORD error = GetLastError();
    if (stack.slot >= 0 && stack.slot < kQorSRWCallbackStackSlots) {
        t_cache.busy[stack.slot] = false;
    } else if (stack.block != 0) {
        qor_srw_lowmem_free(reinterpret_cast<void*>(stack.block));
    }
    SetLastError(error);
}
