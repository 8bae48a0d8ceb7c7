/*
 * Takes the process from the executable's entry to the translated program: it checks the record
 * and load addresses, allocates a stack that must end below 4 GiB, builds the main thread block
 * and enters the guest through the call gate. A failed check ends the process with an exit code
 * for its cause, and a guest that returns ends it with 0. Low memory is initialised before the
 * stack is allocated, and the thread block needs the stack's bounds.
 */
#include "startup.h"

#include <windows.h>

#include "guest_abi.h"
#include "guest_teb.h"
#include "guest_threads.h"
#include "low_memory.h"

namespace {

constexpr wchar_t kAlertTitle[] = L"QOR x64 Alpha";
constexpr wchar_t kHighBaseText[] =
    L"qor_x64_runtime.dll was relocated above 4 GiB by Windows.\n"
    L"Please disable Force ASLR for qor_x64.exe in Windows Exploit Protection.";

void request_per_monitor_dpi_awareness() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // Looked up at run time, so a Windows without this export still starts and keeps its current
    // awareness.
    if (set_context != nullptr) {
        set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // per monitor v2
    }
}

}  // namespace

void qor_srw_telemetry_exit_process(unsigned code) noexcept {
    timeEndPeriod(1);
    ExitProcess(code);
}

extern "C" void qor_x64_runtime_main(const QorSRWStartupRecord* record) {
    request_per_monitor_dpi_awareness();
    if (record == nullptr || record->slots[qor_slot::entry_point] == 0) {
        ExitProcess(kQorExitNoRecord);
    }
    if (!qor_srw_lowmem_init()) ExitProcess(kQorExitLowMemory);
    SetErrorMode(0x8003);
    // Undone by qor_srw_telemetry_exit_process, which is why the exits above call ExitProcess
    // directly and those below do not.
    timeBeginPeriod(1);

    if (reinterpret_cast<uintptr_t>(&qor_x64_runtime_main) > 0xFFFFFFFFull) {
        MessageBoxW(nullptr, kHighBaseText, kAlertTitle, MB_OK | MB_ICONERROR);
        qor_srw_telemetry_exit_process(kQorExitRuntimeHighBase);
    }

    if (reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) != kQorSRWExecutableBase) {
        qor_srw_telemetry_exit_process(kQorExitImageBase);
    }

    void* stack = qor_srw_lowmem_alloc(kQorSRWMainStackSize, PAGE_READWRITE, false, 0);
    if (stack == nullptr) qor_srw_telemetry_exit_process(kQorExitLowMemory);
    const auto stack_base = reinterpret_cast<uintptr_t>(stack);
    // Both bounds are cast to 32 bits below, so the end must fit too: a base of 0xFFF00000 ends at
    // 0x100000000 and is refused.
    if (stack_base + kQorSRWMainStackSize > 0xFFFFFFFFull) {
        qor_srw_lowmem_free(stack);
        qor_srw_telemetry_exit_process(kQorExitStackAboveLimit);
    }

    const unsigned char tls_template[kQorSRWTlsTemplateLength] = {};
    qor_srw_guest_set_tls_template(tls_template, sizeof tls_template, 0);
    QorSRWGuestTebHolder main_teb;
    qor_srw_guest_teb_from_template(&main_teb, static_cast<uint32_t>(stack_base),
                                    static_cast<uint32_t>(stack_base + kQorSRWMainStackSize));
    const uint32_t teb = qor_srw_teb_guest_address(&main_teb);
    if (teb == 0) {
        qor_srw_lowmem_free(stack);
        qor_srw_telemetry_exit_process(kQorExitThreadBlock);
    }
    qor_srw_guest_set_main_teb(teb);

    QorSRWGuestRegisters regs{};
    regs.eflags = kQorSRWGuestInitialFlags;
    regs.esp = static_cast<uint32_t>(stack_base + kQorSRWMainStackEntryOffset);
    qor_srw_guest_call_gate(&regs, record->slots[qor_slot::entry_point], regs.esp, teb);

    // Reached only once the guest's entry function has returned, so nothing runs on this stack any
    // more.
    qor_srw_lowmem_free(stack);
    qor_srw_telemetry_exit_process(kQorExitGuestReturned);
}
