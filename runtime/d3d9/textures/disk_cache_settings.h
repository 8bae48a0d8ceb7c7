#pragma once
// The disk texture cache's folder and size limit from the raw environment values. Pure: the
// caller reads the variables (null when unset) and the module path.

#include <cstdint>
#include <string>

#include "core/env_switches.h"

constexpr uint64_t kQorSRWTexDiskCacheDefaultMiB = qor::env::kTextureDiskCacheDefaultMiB;

// QOR_SRW_TEX_DISK_CACHE_MB: 1 to 31 decimal digits and nothing else, clamped to 64..8192 MiB;
// anything else gives 1024 MiB. In bytes.
uint64_t qor_srw_texcache_limit_bytes(const wchar_t* mb_value) noexcept;

// QOR_SRW_TEX_DISK_CACHE_DIR (1 to 1039 characters, trailing separators removed) when it is
// left non-empty; else the folder of `module_path` (1 to 1039 characters) followed by
// "\runtime-data\tex-cache". Empty when neither gives a folder.
std::wstring qor_srw_texcache_folder_for(const wchar_t* dir_value, const wchar_t* module_path);
