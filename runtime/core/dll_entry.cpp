// The runtime library does no work when it is loaded: everything starts in
// qor_x64_runtime_main. Its body, the thunks and the export directives come from the core.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
