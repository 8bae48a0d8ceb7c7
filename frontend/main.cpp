/*
 * Windows entry point; passes its arguments unchanged to front_end_main and returns its result.
 */
#include <windows.h>

#include "entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show_command) {
    return qor::frontend::front_end_main(instance, previous, command_line, show_command);
}
