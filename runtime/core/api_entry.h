#pragma once
// One entry of the table of bridged functions that GetProcAddress answers from.

#include <cstdint>

struct QorSRWApiEntry {
    const char* name;  // the plain Win32 or D3DX name
    uint64_t thunk;    // entry thunk address
    uint64_t args;     // 32-bit guest stack words
};
