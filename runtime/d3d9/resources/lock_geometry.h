#pragma once
// How many rows and bytes a locked rectangle of a texture level covers.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

struct QorSRWLockGeometry {
    uint32_t rows;
    uint32_t row_bytes;
    uint32_t abs_pitch;
    uint32_t total;
    uint32_t
        start_offset;  // rows run downwards from the returned pointer when the pitch is negative
};

// Block width, height and bytes of a format; false for a format outside the table.
bool qor_srw_d3d9_format_block(uint32_t format, uint32_t* bw, uint32_t* bh,
                               uint32_t* bytes) noexcept;
// False when the format is unknown, the rectangle lies outside the level, or the totals overflow.
bool qor_srw_d3d9_lock_geometry(const D3DSURFACE_DESC& level, const RECT& rect, int32_t pitch,
                                QorSRWLockGeometry* out) noexcept;
