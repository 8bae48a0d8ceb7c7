#pragma once
// The native cursor calls of the window bridges, behind one table: the sandbox desktop refuses
// cursor clipping and moves, which tests must be able to reproduce on a desktop that does not.

#include <windows.h>

struct QorSRWCursorCalls {
    BOOL(WINAPI* clip_cursor)(const RECT*);
    BOOL(WINAPI* get_cursor_pos)(POINT*);
    BOOL(WINAPI* set_cursor_pos)(int, int);
};

QorSRWCursorCalls& qor_srw_win_cursor_calls() noexcept;
