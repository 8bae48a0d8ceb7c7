#pragma once
// What tests may observe of the OLE picture bridge's handles.

#include <cstdint>

// How many guest GDI handles the picture has handed out and owns.
uint32_t qor_srw_ole_owned_handle_count(uint32_t picture) noexcept;
