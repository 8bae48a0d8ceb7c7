/*
 * Reads on/off settings from the environment and builds the shared memory cache on first use.
 * Function-local statics make each initialisation run once, even when threads race for it.
 */
#include "d3d9/textures/texture_caches.h"

#include <windows.h>

#include <cstdint>
#include <new>

#include "core/env_switches.h"
#include "d3d9/textures/memory_cache.h"

bool qor_srw_texcache_switch_on(const char* name) noexcept {
    char value[16] = {};
    // An unset variable gives length 0, which counts as on.
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return !(n == 1 && value[0] == '0');
}

bool qor_srw_texcache_enabled() noexcept {
    static const bool on = qor_srw_texcache_switch_on(qor::env::kTextureCache.narrow);
    return on;
}

QorSRWMemoryTextureCache* qor_srw_texcache_memory_cache() noexcept {
    // Never destroyed: a detached thread may still be inside it while the process exits.
    static QorSRWMemoryTextureCache* cache = [] {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        const uint64_t physical = GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
        // A failed allocation yields null, which then stays for the life of the process, so
        // callers must check.
        return new (std::nothrow) QorSRWMemoryTextureCache(qor_srw_texcache_budget_for(physical));
    }();
    return cache;
}
