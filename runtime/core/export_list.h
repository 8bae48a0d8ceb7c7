// The runtime's exports: one line each. This list is the only place an export is named;
// the entry thunks, the DLL's export directives and the API table are generated from it.
// It is read by C++ and, through the C preprocessor, by the NASM template exports.asm.in,
// so it holds nothing but comments and these macro lines.
//
// QOR_EXPORT_NATIVE(name, args)          a native-convention function exported as itself
// QOR_EXPORT_HELPER(name)                a hand-written guest helper (x86_helpers.asm)
// QOR_EXPORT_WIN(api, args, body, table, floor)
//                                        entry thunk qor_srw_win_<api> calling body; table is
//                                        1 when the API table lists it, 0 when it does not;
//                                        floor is the runtime floor that holds body, whose
//                                        library carries the thunk
// QOR_EXPORT_TABLE_ONLY(api, args, body, floor)
//                                        API-table entry with a thunk but no export
// QOR_EXPORT_MISSING(index, "name")      trap thunk qor_srw_missing_<index> for an import the
//                                        runtime does not provide; index is four digits and
//                                        the entries stand in index order, which is also the
//                                        order of the package's missing_names.h
//
// args counts 32-bit guest stack words (a COM method counts `this`).

// An includer defines the macros it needs; the others expand to nothing, and all five are
// undefined again at the end.
#ifndef QOR_EXPORT_NATIVE
#define QOR_EXPORT_NATIVE(name, args)
#endif
#ifndef QOR_EXPORT_HELPER
#define QOR_EXPORT_HELPER(name)
#endif
#ifndef QOR_EXPORT_WIN
#define QOR_EXPORT_WIN(api, args, body, table, floor)
#endif
#ifndef QOR_EXPORT_TABLE_ONLY
#define QOR_EXPORT_TABLE_ONLY(api, args, body, floor)
#endif
#ifndef QOR_EXPORT_MISSING
#define QOR_EXPORT_MISSING(index, name)
#endif

// <windows.h> maps these names to compiler intrinsics; the export names are the plain ones.
#undef InterlockedIncrement
#undef InterlockedDecrement
#undef InterlockedCompareExchange
#undef InterlockedExchange
#undef InterlockedExchangeAdd

QOR_EXPORT_NATIVE(qor_x64_runtime_main, 1)

QOR_EXPORT_HELPER(x86_read_fs_dword)
QOR_EXPORT_HELPER(x86_write_fs_dword)
QOR_EXPORT_HELPER(x86_mov_reg_mem_32)
QOR_EXPORT_HELPER(x86_mov_mem_reg_32)

QOR_EXPORT_NATIVE(qor_srw_native_diagnostic_trap, 3)

// Process
QOR_EXPORT_WIN(GetCurrentProcess, 0, qor_srw_body_GetCurrentProcess, 1, win32)

// Guest heaps and global memory (guest_heap_api.cpp)
QOR_EXPORT_WIN(GetProcessHeap, 0, qor_srw_body_GetProcessHeap, 1, core)
QOR_EXPORT_WIN(HeapCreate, 3, qor_srw_body_HeapCreate, 1, core)
QOR_EXPORT_WIN(HeapDestroy, 1, qor_srw_body_HeapDestroy, 1, core)
QOR_EXPORT_WIN(HeapAlloc, 3, qor_srw_body_HeapAlloc, 1, core)
QOR_EXPORT_WIN(HeapFree, 3, qor_srw_body_HeapFree, 1, core)
QOR_EXPORT_WIN(HeapSize, 3, qor_srw_body_HeapSize, 1, core)
QOR_EXPORT_WIN(HeapReAlloc, 4, qor_srw_body_HeapReAlloc, 1, core)
QOR_EXPORT_WIN(HeapQueryInformation, 5, qor_srw_body_HeapQueryInformation, 1, core)
QOR_EXPORT_WIN(HeapSetInformation, 4, qor_srw_body_HeapSetInformation, 1, core)
QOR_EXPORT_WIN(GetStartupInfoW, 1, qor_srw_body_GetStartupInfoW, 1, core)
QOR_EXPORT_WIN(GlobalAlloc, 2, qor_srw_body_GlobalAlloc, 1, core)
QOR_EXPORT_WIN(GlobalSize, 1, qor_srw_body_GlobalSize, 1, core)
QOR_EXPORT_WIN(GlobalFree, 1, qor_srw_body_GlobalFree, 1, core)

// The guest's top-level exception filter (exception_filter.cpp)
QOR_EXPORT_WIN(SetUnhandledExceptionFilter, 1, qor_srw_win_SetUnhandledExceptionFilter_impl, 1, core)

// Kernel32 basics, TLS, interlocked, locale and code pages (win32/kernel/kernel_basics.cpp, locale_enum.cpp)
QOR_EXPORT_WIN(GetSystemMetrics, 1, qor_srw_body_GetSystemMetrics, 1, win32)
QOR_EXPORT_WIN(GetCurrentProcessId, 0, qor_srw_body_GetCurrentProcessId, 1, win32)
QOR_EXPORT_WIN(GetCurrentThreadId, 0, qor_srw_body_GetCurrentThreadId, 1, win32)
QOR_EXPORT_WIN(GetLastError, 0, qor_srw_body_GetLastError, 1, win32)
QOR_EXPORT_WIN(SetLastError, 1, qor_srw_body_SetLastError, 1, win32)
QOR_EXPORT_WIN(QueryPerformanceCounter, 1, qor_srw_body_QueryPerformanceCounter, 1, win32)
QOR_EXPORT_WIN(QueryPerformanceFrequency, 1, qor_srw_body_QueryPerformanceFrequency, 1, win32)
QOR_EXPORT_WIN(IsProcessorFeaturePresent, 1, qor_srw_body_IsProcessorFeaturePresent, 1, win32)
QOR_EXPORT_WIN(InterlockedIncrement, 1, qor_srw_body_InterlockedIncrement, 1, win32)
QOR_EXPORT_WIN(InterlockedDecrement, 1, qor_srw_body_InterlockedDecrement, 1, win32)
QOR_EXPORT_WIN(InterlockedCompareExchange, 3, qor_srw_body_InterlockedCompareExchange, 1, win32)
QOR_EXPORT_WIN(GetTickCount, 0, qor_srw_body_GetTickCount, 1, win32)
QOR_EXPORT_WIN(TlsAlloc, 0, qor_srw_body_TlsAlloc, 1, win32)
QOR_EXPORT_WIN(TlsFree, 1, qor_srw_body_TlsFree, 1, win32)
QOR_EXPORT_WIN(TlsGetValue, 1, qor_srw_body_TlsGetValue, 1, win32)
QOR_EXPORT_WIN(TlsSetValue, 2, qor_srw_body_TlsSetValue, 1, win32)
QOR_EXPORT_WIN(InterlockedExchange, 2, qor_srw_body_InterlockedExchange, 1, win32)
QOR_EXPORT_WIN(InterlockedExchangeAdd, 2, qor_srw_body_InterlockedExchangeAdd, 1, win32)
QOR_EXPORT_WIN(GetCurrentThread, 0, qor_srw_body_GetCurrentThread, 1, win32)
QOR_EXPORT_WIN(IsDebuggerPresent, 0, qor_srw_body_IsDebuggerPresent, 1, win32)
QOR_EXPORT_WIN(GetSystemTimeAsFileTime, 1, qor_srw_body_GetSystemTimeAsFileTime, 1, win32)
QOR_EXPORT_WIN(SetHandleCount, 1, qor_srw_body_SetHandleCount, 1, win32)
QOR_EXPORT_WIN(SetEnvironmentVariableA, 2, qor_srw_body_SetEnvironmentVariableA, 1, win32)
QOR_EXPORT_WIN(GetACP, 0, qor_srw_body_GetACP, 1, win32)
QOR_EXPORT_WIN(GetOEMCP, 0, qor_srw_body_GetOEMCP, 1, win32)
QOR_EXPORT_WIN(IsValidCodePage, 1, qor_srw_body_IsValidCodePage, 1, win32)
QOR_EXPORT_WIN(MultiByteToWideChar, 6, qor_srw_body_MultiByteToWideChar, 1, win32)
QOR_EXPORT_WIN(WideCharToMultiByte, 8, qor_srw_body_WideCharToMultiByte, 1, win32)
QOR_EXPORT_WIN(GetCPInfo, 2, qor_srw_body_GetCPInfo, 1, win32)
QOR_EXPORT_WIN(GetUserDefaultLCID, 0, qor_srw_body_GetUserDefaultLCID, 1, win32)
QOR_EXPORT_WIN(GetLocaleInfoA, 4, qor_srw_body_GetLocaleInfoA, 1, win32)
QOR_EXPORT_WIN(GetLocaleInfoW, 4, qor_srw_body_GetLocaleInfoW, 1, win32)
QOR_EXPORT_WIN(GetStringTypeW, 4, qor_srw_body_GetStringTypeW, 1, win32)
QOR_EXPORT_WIN(LCMapStringW, 6, qor_srw_body_LCMapStringW, 1, win32)
QOR_EXPORT_WIN(CompareStringW, 6, qor_srw_body_CompareStringW, 1, win32)
QOR_EXPORT_WIN(timeBeginPeriod, 1, qor_srw_body_timeBeginPeriod, 1, win32)
QOR_EXPORT_WIN(timeEndPeriod, 1, qor_srw_body_timeEndPeriod, 1, win32)
QOR_EXPORT_WIN(timeGetTime, 0, qor_srw_body_timeGetTime, 1, win32)
QOR_EXPORT_WIN(CoInitializeEx, 2, qor_srw_body_CoInitializeEx, 1, win32)
QOR_EXPORT_WIN(CoUninitialize, 0, qor_srw_body_CoUninitialize, 1, win32)
QOR_EXPORT_WIN(FileTimeToLocalFileTime, 2, qor_srw_body_FileTimeToLocalFileTime, 1, win32)
QOR_EXPORT_WIN(FileTimeToSystemTime, 2, qor_srw_body_FileTimeToSystemTime, 1, win32)
QOR_EXPORT_WIN(GetLocalTime, 1, qor_srw_body_GetLocalTime, 1, win32)
QOR_EXPORT_WIN(SleepEx, 2, qor_srw_body_SleepEx, 1, win32)
QOR_EXPORT_WIN(OutputDebugStringA, 1, qor_srw_body_OutputDebugStringA, 1, win32)
QOR_EXPORT_WIN(IsValidLocale, 2, qor_srw_body_IsValidLocale, 1, win32)
QOR_EXPORT_WIN(GetConsoleCP, 0, qor_srw_body_GetConsoleCP, 1, win32)
QOR_EXPORT_WIN(EnumSystemLocalesA, 2, qor_srw_body_EnumSystemLocalesA, 1, win32)

// Kernel objects and waits (win32/kernel/kernel_objects.cpp)
QOR_EXPORT_WIN(CloseHandle, 1, qor_srw_body_CloseHandle, 1, win32)
QOR_EXPORT_WIN(CreateEventA, 4, qor_srw_body_CreateEventA, 1, win32)
QOR_EXPORT_WIN(CreateEventW, 4, qor_srw_body_CreateEventW, 1, win32)
QOR_EXPORT_WIN(CreateSemaphoreA, 4, qor_srw_body_CreateSemaphoreA, 1, win32)
QOR_EXPORT_WIN(ReleaseSemaphore, 3, qor_srw_body_ReleaseSemaphore, 1, win32)
QOR_EXPORT_WIN(ResetEvent, 1, qor_srw_body_ResetEvent, 1, win32)
QOR_EXPORT_WIN(SetEvent, 1, qor_srw_body_SetEvent, 1, win32)
QOR_EXPORT_WIN(WaitForSingleObject, 2, qor_srw_body_WaitForSingleObject, 1, win32)
QOR_EXPORT_WIN(WaitForMultipleObjectsEx, 5, qor_srw_body_WaitForMultipleObjectsEx, 1, win32)
QOR_EXPORT_WIN(OpenThread, 3, qor_srw_body_OpenThread, 1, win32)

// Critical sections (win32/kernel/critical_sections.cpp)
QOR_EXPORT_WIN(InitializeCriticalSection, 1, qor_srw_body_InitializeCriticalSection, 1, win32)
QOR_EXPORT_WIN(InitializeCriticalSectionAndSpinCount, 2, qor_srw_body_InitializeCriticalSectionAndSpinCount, 1, win32)
QOR_EXPORT_WIN(DeleteCriticalSection, 1, qor_srw_body_DeleteCriticalSection, 1, win32)
QOR_EXPORT_WIN(EnterCriticalSection, 1, qor_srw_body_EnterCriticalSection, 1, win32)
QOR_EXPORT_WIN(LeaveCriticalSection, 1, qor_srw_body_LeaveCriticalSection, 1, win32)
QOR_EXPORT_WIN(SetCriticalSectionSpinCount, 2, qor_srw_body_SetCriticalSectionSpinCount, 1, win32)

// Guest threads (win32/kernel/thread_bridge.cpp)
QOR_EXPORT_WIN(CreateThread, 6, qor_srw_body_CreateThread, 1, win32)
QOR_EXPORT_WIN(ExitThread, 1, qor_srw_body_ExitThread, 1, win32)
QOR_EXPORT_WIN(GetExitCodeThread, 2, qor_srw_body_GetExitCodeThread, 1, win32)
QOR_EXPORT_WIN(ResumeThread, 1, qor_srw_body_ResumeThread, 1, win32)
QOR_EXPORT_WIN(Sleep, 1, qor_srw_body_Sleep, 1, win32)
QOR_EXPORT_WIN(RaiseException, 4, qor_srw_body_RaiseException, 1, win32)
QOR_EXPORT_WIN(GetThreadPriority, 1, qor_srw_body_GetThreadPriority, 1, win32)
QOR_EXPORT_WIN(SetThreadPriority, 2, qor_srw_body_SetThreadPriority, 1, win32)
QOR_EXPORT_WIN(GetProcessAffinityMask, 3, qor_srw_body_GetProcessAffinityMask, 1, win32)
QOR_EXPORT_WIN(SetThreadAffinityMask, 2, qor_srw_body_SetThreadAffinityMask, 1, win32)
QOR_EXPORT_WIN(SetThreadIdealProcessor, 2, qor_srw_body_SetThreadIdealProcessor, 1, win32)

// Process, console and environment (win32/kernel/process_console.cpp)
QOR_EXPORT_WIN(GetStdHandle, 1, qor_srw_body_GetStdHandle, 1, win32)
QOR_EXPORT_WIN(SetStdHandle, 2, qor_srw_body_SetStdHandle, 1, win32)
QOR_EXPORT_WIN(GetFileType, 1, qor_srw_body_GetFileType, 1, win32)
QOR_EXPORT_WIN(GetCommandLineA, 0, qor_srw_body_GetCommandLineA, 1, win32)
QOR_EXPORT_WIN(GetEnvironmentStringsW, 0, qor_srw_body_GetEnvironmentStringsW, 1, win32)
QOR_EXPORT_WIN(FreeEnvironmentStringsW, 1, qor_srw_body_FreeEnvironmentStringsW, 1, win32)
QOR_EXPORT_WIN(GetConsoleMode, 2, qor_srw_body_GetConsoleMode, 1, win32)
QOR_EXPORT_WIN(WriteConsoleW, 5, qor_srw_body_WriteConsoleW, 1, win32)
QOR_EXPORT_WIN(SetConsoleCtrlHandler, 2, qor_srw_body_SetConsoleCtrlHandler, 1, win32)
QOR_EXPORT_WIN(ExitProcess, 1, qor_srw_body_ExitProcess, 1, win32)
QOR_EXPORT_WIN(TerminateProcess, 2, qor_srw_body_TerminateProcess, 1, win32)
QOR_EXPORT_WIN(GetExitCodeProcess, 2, qor_srw_body_GetExitCodeProcess, 1, win32)

// Current directory, file search and system information (win32/kernel/directory_search.cpp,
// system_info.cpp); GetCurrentDirectoryA and GetLogicalProcessorInformation are table entries only
QOR_EXPORT_WIN(GetFullPathNameA, 4, qor_srw_body_GetFullPathNameA, 1, win32)
QOR_EXPORT_WIN(VirtualQuery, 3, qor_srw_body_VirtualQuery, 1, win32)
QOR_EXPORT_WIN(SetCurrentDirectoryA, 1, qor_srw_body_SetCurrentDirectoryA, 1, win32)
QOR_EXPORT_TABLE_ONLY(GetCurrentDirectoryA, 2, qor_srw_body_GetCurrentDirectoryA, win32)
QOR_EXPORT_WIN(FindFirstFileA, 2, qor_srw_body_FindFirstFileA, 1, win32)
QOR_EXPORT_WIN(FindNextFileA, 2, qor_srw_body_FindNextFileA, 1, win32)
QOR_EXPORT_WIN(FindClose, 1, qor_srw_body_FindClose, 1, win32)
QOR_EXPORT_WIN(GetSystemInfo, 1, qor_srw_body_GetSystemInfo, 1, win32)
QOR_EXPORT_TABLE_ONLY(GetLogicalProcessorInformation, 2, qor_srw_body_GetLogicalProcessorInformation, win32)
// Window procedures and classes (win32/windows/window_procs.cpp)
QOR_EXPORT_WIN(RegisterClassExA, 1, qor_srw_body_RegisterClassExA, 1, win32)
QOR_EXPORT_WIN(DefWindowProcA, 4, qor_srw_body_DefWindowProcA, 1, win32)
QOR_EXPORT_WIN(UnregisterClassA, 2, qor_srw_body_UnregisterClassA, 1, win32)
QOR_EXPORT_WIN(SetWindowLongA, 3, qor_srw_body_SetWindowLongA, 1, win32)
QOR_EXPORT_WIN(SetWindowLongW, 3, qor_srw_body_SetWindowLongW, 1, win32)
QOR_EXPORT_WIN(GetWindowLongW, 2, qor_srw_body_GetWindowLongW, 1, win32)
QOR_EXPORT_WIN(CallWindowProcW, 5, qor_srw_body_CallWindowProcW, 1, win32)

// Window lifetime, placement and cursor (win32/windows/window_lifetime.cpp)
QOR_EXPORT_WIN(GetWindowRect, 2, qor_srw_body_GetWindowRect, 1, win32)
QOR_EXPORT_WIN(AdjustWindowRect, 3, qor_srw_body_AdjustWindowRect, 1, win32)
QOR_EXPORT_WIN(SetWindowPos, 7, qor_srw_body_SetWindowPos, 1, win32)
QOR_EXPORT_WIN(ShowCursor, 1, qor_srw_body_ShowCursor, 1, win32)
QOR_EXPORT_WIN(FindWindowA, 2, qor_srw_body_FindWindowA, 1, win32)
QOR_EXPORT_WIN(SetFocus, 1, qor_srw_body_SetFocus, 1, win32)
QOR_EXPORT_WIN(PostQuitMessage, 1, qor_srw_body_PostQuitMessage, 1, win32)
QOR_EXPORT_WIN(CreateWindowExA, 12, qor_srw_body_CreateWindowExA, 1, win32)
QOR_EXPORT_WIN(ShowWindow, 2, qor_srw_body_ShowWindow, 1, win32)
QOR_EXPORT_WIN(DestroyWindow, 1, qor_srw_body_DestroyWindow, 1, win32)
QOR_EXPORT_WIN(GetForegroundWindow, 0, qor_srw_body_GetForegroundWindow, 1, win32)
QOR_EXPORT_WIN(IsIconic, 1, qor_srw_body_IsIconic, 1, win32)
QOR_EXPORT_WIN(ClipCursor, 1, qor_srw_body_ClipCursor, 1, win32)

// GDI and paint (win32/windows/gdi_paint.cpp)
QOR_EXPORT_WIN(wvsprintfA, 3, qor_srw_body_wvsprintfA, 1, win32)
QOR_EXPORT_WIN(RegisterDeviceNotificationW, 3, qor_srw_body_RegisterDeviceNotificationW, 1, win32)
QOR_EXPORT_WIN(UnregisterDeviceNotification, 1, qor_srw_body_UnregisterDeviceNotification, 1, win32)
QOR_EXPORT_WIN(BeginPaint, 2, qor_srw_body_BeginPaint, 1, win32)
QOR_EXPORT_WIN(EndPaint, 2, qor_srw_body_EndPaint, 1, win32)
QOR_EXPORT_WIN(GetDesktopWindow, 0, qor_srw_body_GetDesktopWindow, 1, win32)
QOR_EXPORT_WIN(GetDC, 1, qor_srw_body_GetDC, 1, win32)
QOR_EXPORT_WIN(GetDeviceCaps, 2, qor_srw_body_GetDeviceCaps, 1, win32)
QOR_EXPORT_WIN(GetObjectA, 3, qor_srw_body_GetObjectA, 1, win32)

// The guest's message loop (win32/windows/message_pump.cpp): exported, not in the API table
QOR_EXPORT_WIN(TranslateMessage, 1, qor_srw_body_TranslateMessage, 0, win32)
QOR_EXPORT_WIN(DispatchMessageA, 1, qor_srw_body_DispatchMessageA, 0, win32)
QOR_EXPORT_WIN(GetCursorPos, 1, qor_srw_body_GetCursorPos, 0, win32)
QOR_EXPORT_WIN(SetCursorPos, 2, qor_srw_body_SetCursorPos, 0, win32)
QOR_EXPORT_WIN(ClientToScreen, 2, qor_srw_body_ClientToScreen, 0, win32)
QOR_EXPORT_WIN(UpdateWindow, 1, qor_srw_body_UpdateWindow, 0, win32)
QOR_EXPORT_WIN(PeekMessageA, 5, qor_srw_body_PeekMessageA, 0, win32)
QOR_EXPORT_WIN(SetForegroundWindow, 1, qor_srw_body_SetForegroundWindow, 0, win32)
// Direct3D 9 entry (runtime/d3d9/direct3d9.cpp)
QOR_EXPORT_WIN(Direct3DCreate9, 1, qor_srw_win_Direct3DCreate9_impl, 1, d3d9)
// D3DX maths forwarded to the system's D3DX (d3d9/d3dx/d3dx_math.cpp)
QOR_EXPORT_WIN(D3DXMatrixRotationX, 2, qor_srw_body_D3DXMatrixRotationX, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationY, 2, qor_srw_body_D3DXMatrixRotationY, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationZ, 2, qor_srw_body_D3DXMatrixRotationZ, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixMultiply, 3, qor_srw_body_D3DXMatrixMultiply, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationAxis, 3, qor_srw_body_D3DXMatrixRotationAxis, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixTranspose, 2, qor_srw_body_D3DXMatrixTranspose, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixTranslation, 4, qor_srw_body_D3DXMatrixTranslation, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixScaling, 4, qor_srw_body_D3DXMatrixScaling, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionRotationAxis, 3, qor_srw_body_D3DXQuaternionRotationAxis, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationQuaternion, 2, qor_srw_body_D3DXMatrixRotationQuaternion, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionRotationMatrix, 2, qor_srw_body_D3DXQuaternionRotationMatrix, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixInverse, 3, qor_srw_body_D3DXMatrixInverse, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3TransformNormal, 3, qor_srw_body_D3DXVec3TransformNormal, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3Normalize, 2, qor_srw_body_D3DXVec3Normalize, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3TransformCoord, 3, qor_srw_body_D3DXVec3TransformCoord, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionSlerp, 4, qor_srw_body_D3DXQuaternionSlerp, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec4Transform, 3, qor_srw_body_D3DXVec4Transform, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionInverse, 2, qor_srw_body_D3DXQuaternionInverse, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionMultiply, 3, qor_srw_body_D3DXQuaternionMultiply, 1, d3d9)

// D3DX cube textures (runtime/d3d9/d3dx/d3dx_cube_texture.cpp)
QOR_EXPORT_WIN(D3DXCreateCubeTextureFromFileInMemoryEx, 14, qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx_impl, 1, d3d9)

// D3DX 2D textures (runtime/d3d9/d3dx/d3dx_texture.cpp)
QOR_EXPORT_WIN(D3DXCreateTextureFromFileInMemoryEx, 15, qor_srw_win_D3DXCreateTextureFromFileInMemoryEx_impl, 1, d3d9)
QOR_EXPORT_WIN(D3DXCreateTexture, 8, qor_srw_win_D3DXCreateTexture_impl, 1, d3d9)

// D3DX shader constant tables (runtime/d3d9/d3dx/constant_table.cpp)
QOR_EXPORT_WIN(D3DXGetShaderConstantTable, 2, qor_srw_win_D3DXGetShaderConstantTable_impl, 1, d3d9)

// File open, read, write and completion (win32/files/file_io.cpp)
QOR_EXPORT_WIN(CreateFileA, 7, qor_srw_body_CreateFileA, 1, win32)
QOR_EXPORT_WIN(CreateFileW, 7, qor_srw_body_CreateFileW, 1, win32)
QOR_EXPORT_WIN(ReadFile, 5, qor_srw_body_ReadFile, 1, win32)
QOR_EXPORT_WIN(WriteFile, 5, qor_srw_body_WriteFile, 1, win32)
QOR_EXPORT_WIN(ReadFileEx, 5, qor_srw_body_ReadFileEx, 1, win32)
QOR_EXPORT_WIN(WriteFileEx, 5, qor_srw_body_WriteFileEx, 1, win32)
QOR_EXPORT_WIN(FlushFileBuffers, 1, qor_srw_body_FlushFileBuffers, 1, win32)
QOR_EXPORT_WIN(SetEndOfFile, 1, qor_srw_body_SetEndOfFile, 1, win32)
QOR_EXPORT_WIN(SetFilePointer, 4, qor_srw_body_SetFilePointer, 1, win32)
QOR_EXPORT_WIN(GetFileSize, 2, qor_srw_body_GetFileSize, 1, win32)
QOR_EXPORT_WIN(GetFileInformationByHandle, 2, qor_srw_body_GetFileInformationByHandle, 1, win32)
QOR_EXPORT_WIN(CancelIo, 1, qor_srw_body_CancelIo, 1, win32)

// File mapping and path operations (win32/files/file_mapping.cpp, path_operations.cpp)
QOR_EXPORT_WIN(CreateFileMappingA, 6, qor_srw_body_CreateFileMappingA, 1, win32)
QOR_EXPORT_WIN(MapViewOfFile, 5, qor_srw_body_MapViewOfFile, 1, win32)
QOR_EXPORT_WIN(UnmapViewOfFile, 1, qor_srw_body_UnmapViewOfFile, 1, win32)
QOR_EXPORT_WIN(CopyFileA, 3, qor_srw_body_CopyFileA, 1, win32)
QOR_EXPORT_WIN(MoveFileA, 2, qor_srw_body_MoveFileA, 1, win32)
QOR_EXPORT_WIN(DeleteFileA, 1, qor_srw_body_DeleteFileA, 1, win32)
QOR_EXPORT_WIN(CreateDirectoryA, 2, qor_srw_body_CreateDirectoryA, 1, win32)
QOR_EXPORT_WIN(RemoveDirectoryA, 1, qor_srw_body_RemoveDirectoryA, 1, win32)
QOR_EXPORT_WIN(GetFileAttributesA, 1, qor_srw_body_GetFileAttributesA, 1, win32)

// OLE streams and pictures (win32/ole/ole_bridge.cpp)
QOR_EXPORT_WIN(CreateStreamOnHGlobal, 3, qor_srw_body_CreateStreamOnHGlobal, 1, win32)
QOR_EXPORT_WIN(OleLoadPicture, 5, qor_srw_body_OleLoadPicture, 1, win32)
QOR_EXPORT_WIN(OleInitialize, 1, qor_srw_body_OleInitialize, 1, win32)
QOR_EXPORT_WIN(OleUninitialize, 0, qor_srw_body_OleUninitialize, 1, win32)

// Guest module loader and GetProcAddress (win32/modules/module_loader.cpp)
QOR_EXPORT_WIN(LoadLibraryA, 1, qor_srw_body_LoadLibraryA, 1, win32)
QOR_EXPORT_WIN(LoadLibraryW, 1, qor_srw_body_LoadLibraryW, 1, win32)
QOR_EXPORT_WIN(FreeLibrary, 1, qor_srw_body_FreeLibrary, 1, win32)
QOR_EXPORT_WIN(GetModuleHandleA, 1, qor_srw_body_GetModuleHandleA, 1, win32)
QOR_EXPORT_WIN(GetModuleHandleW, 1, qor_srw_body_GetModuleHandleW, 1, win32)
QOR_EXPORT_WIN(GetModuleFileNameA, 3, qor_srw_body_GetModuleFileNameA, 1, win32)
QOR_EXPORT_WIN(GetModuleFileNameW, 3, qor_srw_body_GetModuleFileNameW, 1, win32)
QOR_EXPORT_WIN(GetProcAddress, 2, qor_srw_body_GetProcAddress, 1, win32)
QOR_EXPORT_WIN(LoadIconA, 2, qor_srw_body_LoadIconA, 1, win32)
QOR_EXPORT_WIN(LoadCursorA, 2, qor_srw_body_LoadCursorA, 1, win32)
QOR_EXPORT_WIN(EncodePointer, 1, qor_srw_body_EncodePointer, 1, win32)
QOR_EXPORT_WIN(DecodePointer, 1, qor_srw_body_DecodePointer, 1, win32)

// XInput (win32/input/xinput_bridge.cpp)
QOR_EXPORT_WIN(XInputGetState, 2, qor_srw_win_XInputGetState_impl, 1, win32)
QOR_EXPORT_WIN(XInputSetState, 2, qor_srw_win_XInputSetState_impl, 1, win32)
QOR_EXPORT_WIN(XInputGetCapabilities, 3, qor_srw_win_XInputGetCapabilities_impl, 1, win32)

// DirectInput 8 (win32/input/dinput_bridge.cpp)
QOR_EXPORT_WIN(DirectInput8Create, 5, qor_srw_win_DirectInput8Create_impl, 1, win32)

// CoCreateInstance of the audio classes (win32/ole/co_create_instance.cpp)
QOR_EXPORT_WIN(CoCreateInstance, 5, qor_srw_win_CoCreateInstance_impl, 1, win32)

// Imports the game makes that the runtime does not provide (alphabetical; ws2_32 names carry
// their module). The window and input names among them are bound to their qor_srw_win_ exports
// by the build front end, so their traps are exported but never reached.
QOR_EXPORT_MISSING(0000, "ClientToScreen")
QOR_EXPORT_MISSING(0001, "CreateProcessA")
QOR_EXPORT_MISSING(0002, "DispatchMessageA")
QOR_EXPORT_MISSING(0003, "FatalAppExitA")
QOR_EXPORT_MISSING(0004, "GetCursorPos")
QOR_EXPORT_MISSING(0005, "MessageBoxA")
QOR_EXPORT_MISSING(0006, "PeekMessageA")
QOR_EXPORT_MISSING(0007, "RtlUnwind")
QOR_EXPORT_MISSING(0008, "SetCursorPos")
QOR_EXPORT_MISSING(0009, "SetForegroundWindow")
QOR_EXPORT_MISSING(0010, "SetWindowTextA")
QOR_EXPORT_MISSING(0011, "ShellExecuteA")
QOR_EXPORT_MISSING(0012, "SuspendThread")
QOR_EXPORT_MISSING(0013, "SwitchToThread")
QOR_EXPORT_MISSING(0014, "SystemParametersInfoA")
QOR_EXPORT_MISSING(0015, "TerminateThread")
QOR_EXPORT_MISSING(0016, "ToAscii")
QOR_EXPORT_MISSING(0017, "TranslateMessage")
QOR_EXPORT_MISSING(0018, "UnhandledExceptionFilter")
QOR_EXPORT_MISSING(0019, "UpdateWindow")
QOR_EXPORT_MISSING(0020, "ws2_32.WSAAsyncSelect")
QOR_EXPORT_MISSING(0021, "ws2_32.WSAGetLastError")
QOR_EXPORT_MISSING(0022, "ws2_32.WSAStartup")
QOR_EXPORT_MISSING(0023, "ws2_32.__WSAFDIsSet")
QOR_EXPORT_MISSING(0024, "ws2_32.accept")
QOR_EXPORT_MISSING(0025, "ws2_32.bind")
QOR_EXPORT_MISSING(0026, "ws2_32.closesocket")
QOR_EXPORT_MISSING(0027, "ws2_32.connect")
QOR_EXPORT_MISSING(0028, "ws2_32.gethostbyname")
QOR_EXPORT_MISSING(0029, "ws2_32.gethostname")
QOR_EXPORT_MISSING(0030, "ws2_32.htons")
QOR_EXPORT_MISSING(0031, "ws2_32.inet_addr")
QOR_EXPORT_MISSING(0032, "ws2_32.inet_ntoa")
QOR_EXPORT_MISSING(0033, "ws2_32.ioctlsocket")
QOR_EXPORT_MISSING(0034, "ws2_32.listen")
QOR_EXPORT_MISSING(0035, "ws2_32.ntohs")
QOR_EXPORT_MISSING(0036, "ws2_32.recv")
QOR_EXPORT_MISSING(0037, "ws2_32.select")
QOR_EXPORT_MISSING(0038, "ws2_32.send")
QOR_EXPORT_MISSING(0039, "ws2_32.setsockopt")
QOR_EXPORT_MISSING(0040, "ws2_32.socket")
QOR_EXPORT_MISSING(0041, "x86_int")

#undef QOR_EXPORT_NATIVE
#undef QOR_EXPORT_HELPER
#undef QOR_EXPORT_WIN
#undef QOR_EXPORT_TABLE_ONLY
#undef QOR_EXPORT_MISSING
