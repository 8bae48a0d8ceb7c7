#include "d3d9/resources/lock_geometry.h"

#include <cstdlib>

bool qor_srw_d3d9_format_block(uint32_t format, uint32_t* bw, uint32_t* bh,
                               uint32_t* bytes) noexcept {
    *bw = 1;
    *bh = 1;
    switch (format) {
    case 20:
        *bytes = 3;
        return true;
    case 21:
    case 22:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 62:
    case 63:
    case 64:
    case 67:
    case 112:
    case 114:
        *bytes = 4;
        return true;
    case 23:
    case 24:
    case 25:
    case 26:
    case 29:
    case 30:
    case 40:
    case 51:
    case 60:
    case 61:
    case 70:
    case 81:
    case 111:
        *bytes = 2;
        return true;
    case 27:
    case 28:
    case 41:
    case 50:
    case 52:
        *bytes = 1;
        return true;
    case 36:
    case 110:
    case 113:
    case 115:
        *bytes = 8;
        return true;
    case 116:
        *bytes = 16;
        return true;
    default:
        break;
    }
    switch (format) {
    case D3DFMT_DXT1:
        *bw = 4;
        *bh = 4;
        *bytes = 8;
        return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        *bw = 4;
        *bh = 4;
        *bytes = 16;
        return true;
    case D3DFMT_YUY2:
    case D3DFMT_UYVY:
    case D3DFMT_R8G8_B8G8:
    case D3DFMT_G8R8_G8B8:
        *bw = 2;
        *bh = 1;
        *bytes = 4;
        return true;
    default:
        return false;
    }
}

bool qor_srw_d3d9_lock_geometry(const D3DSURFACE_DESC& level, const RECT& rect, int32_t pitch,
                                QorSRWLockGeometry* out) noexcept {
    uint32_t bw = 0, bh = 0, bytes = 0;
    if (!qor_srw_d3d9_format_block(static_cast<uint32_t>(level.Format), &bw, &bh, &bytes))
        return false;
    const int64_t left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    if (left < 0 || top < 0 || right <= left || bottom <= top || right > int64_t{level.Width} ||
        bottom > int64_t{level.Height} || pitch == 0) {
        return false;
    }
    const uint64_t rows = static_cast<uint64_t>((bottom + bh - 1) / bh - top / bh);
    const uint64_t row_bytes = static_cast<uint64_t>((right + bw - 1) / bw - left / bw) * bytes;
    const uint64_t abs_pitch = static_cast<uint64_t>(std::llabs(int64_t{pitch}));
    const uint64_t total = rows * abs_pitch;
    if (rows == 0 || row_bytes > abs_pitch || total > 0xFFFFFFFFull) return false;
    out->rows = static_cast<uint32_t>(rows);
    out->row_bytes = static_cast<uint32_t>(row_bytes);
    out->abs_pitch = static_cast<uint32_t>(abs_pitch);
    out->total = static_cast<uint32_t>(total);
    out->start_offset = pitch < 0 ? static_cast<uint32_t>((rows - 1) * abs_pitch) : 0;
    return true;
}
