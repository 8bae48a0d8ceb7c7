#include <windows.h>

#include "tool_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return qor::bugreport::bug_reporter_main();
}
