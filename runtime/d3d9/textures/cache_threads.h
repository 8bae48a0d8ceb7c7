#pragma once
// Starting the disk texture cache's background threads (the preload and the writer): detached,
// below normal priority. A thread that cannot start only means no preload or no writing.

#include <cstdint>

using QorSRWTexCacheThreadEntry = void (*)(void* argument);
// Starts `entry(argument)` on a detached thread; false when no thread could be started.
using QorSRWTexCacheThreadStarter = bool (*)(QorSRWTexCacheThreadEntry entry, void* argument);

bool qor_srw_texcache_start_thread(QorSRWTexCacheThreadEntry entry, void* argument) noexcept;

// Test seam: another starter (null: the default, CreateThread); returns the previous one.
QorSRWTexCacheThreadStarter qor_srw_texcache_set_thread_starter(
    QorSRWTexCacheThreadStarter starter) noexcept;
