#pragma once
// The texture switches and the process-wide memory cache, shared by the loader and the disk
// cache.

class QorSRWMemoryTextureCache;

// A texture switch (QOR_SRW_TEX_CACHE, QOR_SRW_FAST_DDS, ...): off only for the exact value "0".
bool qor_srw_texcache_switch_on(const char* name) noexcept;
// The texture cache switch (QOR_SRW_TEX_CACHE), read once.
bool qor_srw_texcache_enabled() noexcept;
// The memory cache, whose budget follows the machine's physical memory; never destroyed.
QorSRWMemoryTextureCache* qor_srw_texcache_memory_cache() noexcept;
