#pragma once
// Calling the kernel bridges as translated code does: through their entry thunks on a guest
// stack, the thunk's pop checked on every call.

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/guest_abi.h"
#include "guest_memory.h"

extern "C" {
#define QOR_EXPORT_WIN(api, args, table, floor) void qor_srw_win_##api();
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) void qor_srw_win_##api();
#include "core/export_list.h"
}

using GuestThunk = void (*)();

// One guest stack and thread block; each call builds a fresh frame.
class GuestCaller {
public:
    // EAX after the call. `pops_ok` turns false when the thunk popped anything but its
    // return address and `args` words.
    uint32_t call(GuestThunk thunk, std::initializer_list<uint32_t> args);
    bool pops_ok() const { return pops_ok_; }
    uint32_t fs_base() const { return env_.fs_base(); }

private:
    GuestEnvironment env_;
    bool pops_ok_ = true;
};

// The thread's own caller (the gate needs a guest stack per thread).
GuestCaller& guest();

template <typename T>
uint32_t g32(T* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A committed low block with a bump allocator for guest-visible test data.
class GuestArena {
public:
    explicit GuestArena(uint32_t size = 0x40000) : block_(size) {}
    template <typename T = void>
    T* take(uint32_t bytes) {
        used_ = (used_ + 15) & ~15u;
        void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(block_.address() + used_));
        used_ += bytes;
        return static_cast<T*>(p);
    }
    char* text(const char* s);
    wchar_t* wtext(const wchar_t* s);

private:
    LowBlock block_;
    uint32_t used_ = 0;
};

// Standard output of the calling process written to a file for the length of a scope.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string finish();  // restores standard output and returns what was written

private:
    HANDLE saved_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
};
