/*
 * Lets native tests call guest thunks with guest conventions and gives them guest-readable strings
 * and captured output. A test takes its thread's caller from guest(), passes 32-bit words or arena
 * addresses to call(), and gets eax back, with the stack check kept until the next call. Output
 * capture swaps the process's standard output handle, so it affects every thread until it is
 * finished.
 */
#include "kernel_test_support.h"

#include <cstring>
#include <cwchar>

#include "win32/guest_threads.h"

// Reached from guest code through a test thunk: the native stack of the thread it runs on and
// the guest thread block the runtime thinks it has.
extern "C" uint32_t test_stack_limits_body(uint32_t out) {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    uint32_t* words = guest_ptr(out);
    std::memcpy(words + 4, &low, 8);
    std::memcpy(words + 6, &high, 8);
    words[9] = qor_srw_guest_current_teb();
    return 0;
}

uint32_t GuestCaller::call(GuestThunk thunk, std::initializer_list<uint32_t> args) {
    // Word 0 of the frame is left for the return address, so the arguments start at word 1.
    const uint32_t frame = env_.frame();
    uint32_t* words = guest_ptr(frame);
    uint32_t i = 1;
    for (uint32_t a : args) words[i++] = a;
    QorSRWGuestRegisters regs{};
    regs.eflags = kQorSRWGuestInitialFlags;
    regs.esp = frame;
    qor_srw_guest_call_gate(&regs, guest_address_of(thunk), frame, env_.fs_base());
    // The thunk must pop the return address and its own arguments: with four arguments esp ends at
    // frame + 20.
    pops_ok_ = regs.esp == frame + 4 + 4 * static_cast<uint32_t>(args.size());
    return regs.eax;
}

GuestCaller& guest() {
    // Making the thread's stack on first use must not disturb the last error a test set.
    const DWORD error = GetLastError();
    thread_local GuestCaller caller;
    SetLastError(error);
    return caller;
}

char* GuestArena::text(const char* s) {
    char* p = take<char>(static_cast<uint32_t>(std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}

wchar_t* GuestArena::wtext(const wchar_t* s) {
    wchar_t* p = take<wchar_t>(static_cast<uint32_t>((std::wcslen(s) + 1) * sizeof(wchar_t)));
    std::wcscpy(p, s);
    return p;
}

StdoutCapture::StdoutCapture() {
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"out", 0, file);
    path_ = file;
    file_ = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file_);
}

StdoutCapture::~StdoutCapture() {
    finish();
    DeleteFileW(path_.c_str());
}

std::string StdoutCapture::finish() {
    // A second call returns an empty string, which lets the destructor call it again after a test
    // has.
    if (file_ == INVALID_HANDLE_VALUE) return {};
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    std::string bytes;
    // Writes through the same handle left the file position at the end, so it is moved back before
    // reading.
    SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file_, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    return bytes;
}
