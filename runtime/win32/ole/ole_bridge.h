#pragma once
// The OLE stream and picture bridge's bodies, and what tests may observe of a picture's
// handles.

#include <cstdint>

// How many guest GDI handles the picture has handed out and owns.
uint32_t qor_srw_ole_owned_handle_count(uint32_t picture) noexcept;

extern "C" {
uint32_t qor_srw_body_OleInitialize(uint32_t reserved) noexcept;
uint32_t qor_srw_body_OleUninitialize() noexcept;
uint32_t qor_srw_body_CreateStreamOnHGlobal(uint32_t global, uint32_t delete_on_release,
                                            uint32_t out) noexcept;
uint32_t qor_srw_body_OleLoadPicture(uint32_t stream, uint32_t size, uint32_t run_mode,
                                     uint32_t riid, uint32_t out) noexcept;
}
