/*
 * Returns one shared, changeable table that starts with the system's functions.
 */
#include "win32/windows/cursor_calls.h"

QorSRWCursorCalls& qor_srw_win_cursor_calls() noexcept {
    static QorSRWCursorCalls calls{&ClipCursor, &GetCursorPos, &SetCursorPos};
    return calls;
}
