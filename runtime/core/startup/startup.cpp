/*
 * Brings the runtime up around a translated executable, then runs the guest's entry point on a
 * stack of its own below 4 GiB. Control goes one way: low memory and telemetry, hooks and
 * settings, path redirects, the guest stack and thread block, guest callbacks and patches, and
 * last the call gate. Later steps use what earlier ones made, so their order matters: the
 * callbacks need the thread block's address, and the thread block needs the stack. A failed check
 * ends the process with its own exit code, through the telemetry exit once telemetry has been
 * started.
 */
#include "core/startup/startup.h"

#include <windows.h>

#include "core/crash_report.h"
#include "core/env_switches.h"
#include "core/event_hub.h"
#include "core/exception_filter.h"
#include "core/exit_codes.h"
#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "core/guest_teb.h"
#include "core/low_memory.h"
#include "core/sandbox_mode.h"
#include "core/settings.h"
#include "core/startup/api_table.h"
#include "core/startup/game_paths.h"
#include "core/telemetry.h"
#include "d3d9/display_override.h"
#include "d3d9/sandbox.h"
#include "d3d9/startup_display.h"
#include "patches/camera_hooks.h"
#include "patches/camera_input.h"
#include "patches/camera_settings.h"
#include "patches/display_sync.h"
#include "patches/menu_hooks.h"
#include "patches/startup_patches.h"
#include "win32/files/file_handles.h"
#include "win32/guest_threads.h"
#include "win32/input/input_hooks.h"
#include "win32/kernel/critical_sections.h"
#include "win32/kernel/locale_enum.h"
#include "win32/kernel/screen_size.h"
#include "win32/modules/module_handles.h"
#include "win32/verbose_trace.h"
#include "win32/windows/window_hooks.h"
#include "win32/windows/window_procs.h"

namespace {

constexpr wchar_t kAlertTitle[] = L"QOR x64 Alpha";
constexpr wchar_t kHighBaseText[] =
    L"qor_x64_runtime.dll was relocated above 4 GiB by Windows.\n"
    L"Please disable Force ASLR for qor_x64.exe in Windows Exploit Protection.";
constexpr wchar_t kGameDataText[] =
    L"GameData folder not found.\n"
    L"Launch via QOR_x64_Recompiler.exe or launch_qor_x64.bat pointing to your legal QOR:K "
    L"installation.";

// Looks the function up at run time, so a Windows without it simply keeps the default awareness.
// It has to run before windows are made and before telemetry records the screen size, because
// Windows scales those metrics for a process that is not DPI aware.
void request_per_monitor_dpi_awareness() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context != nullptr) {
        set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // per monitor v2
    }
}

// QOR_SRW_VERBOSE_TRACE is on only when it is exactly "1".
bool read_verbose_switch() {
    wchar_t value[16];
    // The call returns the length without the terminator when the value fits, and the needed size
    // when it does not. "1" gives 1, "10" gives 2, an unset variable gives 0, and value is read
    // only in the first case.
    return GetEnvironmentVariableW(qor::env::kVerboseTrace.wide, value, 16) == 1 &&
           value[0] == L'1';
}

// QOR_SRW_TRACE_ENGINE_LOG is on only when it is exactly "1".
bool read_engine_log_switch() {
    wchar_t value[16];
    return GetEnvironmentVariableW(qor::env::kTraceEngineLog.wide, value, 16) == 1 &&
           value[0] == L'1';
}

// Turns a slot's host address into a pointer; an empty slot becomes null. The index is not
// checked, so pass a qor_slot name.
const void* slot_code(const QorSRWStartupRecord* record, int slot) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(record->slots[slot]));
}

}  // namespace

void qor_srw_telemetry_exit_process(unsigned code) noexcept {
    // The code is stored first because the session-exit line reads it back from the telemetry
    // state. ExitProcess comes last, after the line is written and the dump thread has been told
    // to stop.
    qor_srw_telemetry_set_exit_code(code);
    qor_srw_telemetry_session_exit();
    // Pairs with the timeBeginPeriod(1) in qor_x64_runtime_main.
    timeEndPeriod(1);
    ExitProcess(code);
}

extern "C" void qor_x64_runtime_main(const QorSRWStartupRecord* record) {
    request_per_monitor_dpi_awareness();
    // Entry point is the one slot this function insists on; other empty slots are passed on as 0
    // or null. Telemetry has not started, so this exit and the next one leave only their exit
    // code.
    if (record == nullptr || record->slots[qor_slot::entry_point] == 0) {
        ExitProcess(kQorExitNoRecord);
    }
    const bool verbose = read_verbose_switch();
    if (!qor_srw_lowmem_init()) ExitProcess(kQorExitLowMemory);
    SetErrorMode(0x8003);
    qor_srw_telemetry_init();  // without telemetry the game still runs
    qor_srw_telemetry_emit("lifecycle", "portable-runtime", 0,
                           "{\"profile\":819,\"diagnostics_schema\":1}");
    qor_srw_guest_set_crash_callback(&qor_srw_crash_report_fatal_exception);
    qor_srw_patch_keep_sync_functions(record->slots[qor_slot::data_delta_anchor],
                                      record->slots[qor_slot::aspect]);
    timeBeginPeriod(1);

    // This function's own address shows where the DLL was loaded: 0xFFFFFFFF would pass,
    // 0x100000000 would not. The test waits until telemetry is up so that the event is recorded
    // before the message box blocks.
    if (reinterpret_cast<uintptr_t>(&qor_x64_runtime_main) > 0xFFFFFFFFull) {
        qor_srw_telemetry_emit("crash", "runtime-dll-high-base", kQorExitRuntimeHighBase, nullptr);
        MessageBoxW(nullptr, kHighBaseText, kAlertTitle, MB_OK | MB_ICONERROR);
        qor_srw_telemetry_exit_process(kQorExitRuntimeHighBase);
    }

    qor_srw_win_set_cs_error_handler(&qor_srw_crash_report_critical_failure);
    // From here on a fatal trap ends the process with 200.
    qor_srw_com_set_trap_callback(&qor_srw_crash_report_unimplemented_method);
    qor_srw_crash_set_thread_name_raise_query(&qor_srw_win_in_thread_name_raise);
    size_t api_count = 0;
    const QorSRWApiEntry* api_table = qor_srw_startup_api_table(&api_count);
    qor_srw_win_set_api_table(api_table, api_count);
    // The game's display override and camera reach the Windows bridges through their hooks, in
    // every mode (the override's and the sandbox's conditions are inside the functions).
    qor_srw_win_set_display_hooks(qor_srw_display_window_hooks());
    qor_srw_win_set_camera_hooks(qor_srw_camera_window_hooks());
    qor_srw_win_set_input_hooks(qor_srw_camera_input_hooks());
    qor_srw_win_set_screen_size_source(&qor_srw_display_screen_size);

    // The sandbox GPU mode reads no settings.
    if (!qor_srw_sandbox_gpu_mode_enabled()) {
        const QorSRWIniSettings settings = qor_srw_config_load_settings();
        qor_srw_d3d9_startup_apply_display(settings, &qor_srw_patch_guest_display_sync);
        qor_srw_d3d9_startup_frame_limit(settings);
        qor_srw_camera_configure_input(settings);
    }

    qor_srw_win_set_verbose_trace(verbose);
    qor_srw_d3d9_set_verbose_trace(verbose ? 1 : 0);
    qor_srw_win_set_file_trace(verbose);

    // Both redirects must be in place before guest code opens a file. If the private save copy
    // cannot be made, the process ends here, so the guest does not run against the user's original
    // saves.
    if (!qor_srw_paths_isolate_save_data()) qor_srw_telemetry_exit_process(kQorExitSaveData);
    if (!qor_srw_paths_locate_game_directory()) {
        MessageBoxW(nullptr, kGameDataText, kAlertTitle, MB_OK | MB_ICONERROR);
        qor_srw_telemetry_exit_process(kQorExitGameData);
    }
    AddVectoredExceptionHandler(1, &qor_srw_crash_vectored_handler);

    // GetModuleHandleW(nullptr) gives the load address of the executable itself. One that Windows
    // placed anywhere but 0x400000 ends here, before guest code has run.
    if (reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) != kQorSRWExecutableBase) {
        qor_srw_telemetry_exit_process(kQorExitImageBase);
    }

    void* stack = qor_srw_lowmem_alloc(kQorSRWMainStackSize, PAGE_READWRITE, false, 0);
    if (stack == nullptr) qor_srw_telemetry_exit_process(kQorExitLowMemory);
    const auto stack_base = reinterpret_cast<uintptr_t>(stack);
    // The top of the stack is narrowed to 32 bits below, so it must fit. A base of 0xFFF00000 plus
    // 0x100000 gives 0x100000000, which would be cut to 0; a base of 0xFFEF0000 gives 0xFFFF0000
    // and passes.
    if (stack_base + kQorSRWMainStackSize > 0xFFFFFFFFull) {
        qor_srw_lowmem_free(stack);
        qor_srw_telemetry_exit_process(kQorExitStackAboveLimit);
    }

    const unsigned char tls_template[kQorSRWTlsTemplateLength] = {};
    qor_srw_guest_set_tls_template(tls_template, sizeof tls_template, 0);
    // Lives in this function's native frame while the guest uses it by address. That works because
    // this function does not return: each path out of it ends the process.
    QorSRWGuestTebHolder main_teb;
    qor_srw_guest_teb_from_template(&main_teb, static_cast<uint32_t>(stack_base),
                                    static_cast<uint32_t>(stack_base + kQorSRWMainStackSize));
    const uint32_t teb = qor_srw_teb_guest_address(&main_teb);
    if (teb == 0) {
        qor_srw_lowmem_free(stack);
        qor_srw_telemetry_exit_process(kQorExitThreadBlock);
    }
    qor_srw_guest_set_main_teb(teb);

    // Guest callbacks that native code may run, in slot order.
    qor_srw_guest_set_top_filter(record->slots[qor_slot::top_level_filter], teb);
    qor_srw_win_register_guest_wndproc(record->slots[qor_slot::wndproc_0], teb);
    qor_srw_win_register_guest_wndproc(record->slots[qor_slot::wndproc_1], teb);
    qor_srw_win_register_guest_wndproc(record->slots[qor_slot::wndproc_2], teb);
    qor_srw_win_register_locale_callback(record->slots[qor_slot::locale_callback_0]);
    qor_srw_win_register_locale_callback(record->slots[qor_slot::locale_callback_1]);
    qor_srw_win_register_locale_callback(record->slots[qor_slot::locale_callback_2]);
    qor_srw_win_register_io_completion(record->slots[qor_slot::io_completion]);

    // The patches below work on translated functions, so they all come before the call gate lets
    // the guest run them.
    qor_srw_patch_image_checks(slot_code(record, qor_slot::pe_magic_check),
                               slot_code(record, qor_slot::image_base_check));
    qor_srw_patch_ui_presets(record);
    qor_srw_patch_ui_camera_z(record);
    qor_srw_patch_dynamic_heap(slot_code(record, qor_slot::dynamic_heap_sizes));

    // Installs nothing unless the display override is active; its result is not checked.
    const uint64_t* slot = record->slots;
    // The position in this array, not the slot number, tells the installer what each address is.
    // The data-delta anchor therefore stands between menu_hook_2 and menu_hook_3, and the engine
    // log stays 0 unless its switch is on.
    const uint64_t menu_hooks[7] = {slot[qor_slot::menu_hook_0],
                                    slot[qor_slot::menu_hook_1],
                                    slot[qor_slot::menu_hook_2],
                                    slot[qor_slot::data_delta_anchor],
                                    slot[qor_slot::menu_hook_3],
                                    slot[qor_slot::menu_hook_4],
                                    read_engine_log_switch() ? slot[qor_slot::engine_log] : 0};
    qor_srw_menu_install_hooks(menu_hooks);

    if (!qor_srw_sandbox_gpu_mode_enabled()) {
        // Passes the address of the first camera slot as an array of four, which relies on
        // camera_hook_0 to camera_hook_3 keeping consecutive indexes (26 to 29) in the slot list.
        qor_srw_camera_startup_hooks(record->slots[qor_slot::data_delta_anchor],
                                     &record->slots[qor_slot::camera_hook_0]);
    }

    QorSRWGuestRegisters regs{};
    regs.eflags = kQorSRWGuestInitialFlags;
    // With a stack base of 0x10000000 the guest starts at esp 0x100FF000 and pushes downwards,
    // while the stack's top is 0x10100000.
    regs.esp = static_cast<uint32_t>(stack_base + kQorSRWMainStackEntryOffset);
    qor_srw_guest_call_gate(&regs, record->slots[qor_slot::entry_point], regs.esp, teb);

    // Reached only when the guest's entry point returns to the gate. The exit code is then the
    // runtime's own, not a value taken from the guest's registers.
    qor_srw_lowmem_free(stack);
    qor_srw_telemetry_exit_process(kQorExitGuestReturned);
}
