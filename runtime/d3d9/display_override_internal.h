#pragma once
// The window fit without the system: a client of w x h in a work area of ww x wh with a frame of
// fw x fh, shrunk to the largest aspect-preserving client that fits (never below 320 x 240).

#include <windows.h>

#include <cstdint>

void qor_srw_display_fit_client(LONG ww, LONG wh, LONG fw, LONG fh, uint32_t w, uint32_t h,
                                LONG* cw, LONG* ch) noexcept;
