// A library of another name with an export that shares a bridged function's name.
extern "C" __declspec(dllexport) unsigned long GetTickCount() { return 42; }
