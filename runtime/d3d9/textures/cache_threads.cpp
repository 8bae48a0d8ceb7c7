/*
 * Runs a callback on a detached thread through a replaceable starter kept in an atomic, passing
 * entry and argument in a heap block that the new thread frees.
 */
#include "d3d9/textures/cache_threads.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace {

struct Start {
    QorSRWTexCacheThreadEntry entry;
    void* argument;
};

DWORD WINAPI trampoline(void* raw) {
    // Copied and freed before the entry runs, so the block is not held for the thread's lifetime.
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    start.entry(start.argument);
    return 0;
}

bool create_detached(QorSRWTexCacheThreadEntry entry, void* argument) {
    auto* start = new (std::nothrow) Start{entry, argument};
    if (start == nullptr) return false;
    HANDLE thread = CreateThread(nullptr, 0, trampoline, start, 0, nullptr);
    if (thread == nullptr) {
        // No thread exists to take ownership, so the block is freed here.
        delete start;
        return false;
    }
    // Closing the handle does not stop the thread; it only gives up the means to wait for it.
    CloseHandle(thread);
    return true;
}

std::atomic<QorSRWTexCacheThreadStarter> g_starter{create_detached};

}  // namespace

bool qor_srw_texcache_start_thread(QorSRWTexCacheThreadEntry entry, void* argument) noexcept {
    return g_starter.load()(entry, argument);
}

QorSRWTexCacheThreadStarter qor_srw_texcache_set_thread_starter(
    QorSRWTexCacheThreadStarter starter) noexcept {
    // Null maps to the default, so the stored pointer is never null and can be called unchecked.
    return g_starter.exchange(starter != nullptr ? starter : create_detached);
}
