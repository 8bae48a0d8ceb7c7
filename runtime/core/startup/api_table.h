#pragma once
// The table of bridged functions, made from the export list: it names every floor's thunks, so
// it lives at the top and the start-up hands it to the module loader.

#include <cstddef>

#include "core/api_entry.h"

const QorSRWApiEntry* qor_srw_startup_api_table(size_t* count) noexcept;
