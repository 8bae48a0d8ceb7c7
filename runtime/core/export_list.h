// clang-format off: a list read by NASM through the C preprocessor, one macro line an entry.
// The runtime's exports: one line each. This list is the only place an export is named;
// the entry thunks, the DLL's export directives, the API table and the bodies' declarations
// (api_bodies.h) are generated from it. It is read by C++ and, through the C preprocessor, by
// the NASM templates, so it holds nothing but comments and these macro lines.
//
// QOR_EXPORT_NATIVE(name, args)          a native-convention function exported as itself
// QOR_EXPORT_HELPER(name)                a hand-written guest helper (x86_helpers.asm)
// QOR_EXPORT_WIN(api, args, table, floor)
//                                        entry thunk qor_srw_win_<api> calling the body
//                                        qor_srw_body_<api>; table is 1 when the API table
//                                        lists it, 0 when it does not; floor is the runtime
//                                        floor that holds the body, whose library carries the
//                                        thunk
// QOR_EXPORT_TABLE_ONLY(api, args, floor)
//                                        API-table entry with a thunk but no export
// QOR_EXPORT_MISSING(index, "name")      trap thunk qor_srw_missing_<index> for an import the
//                                        runtime does not provide; index is four digits and
//                                        the entries stand in index order, which is also the
//                                        order of the package's missing_names.h
//
// args counts 32-bit guest stack words (a COM method counts `this`); the body takes as many
// uint32_t parameters.

// An includer defines the macros it needs; the others expand to nothing, and all five are
// undefined again at the end.
#ifndef QOR_EXPORT_NATIVE
#define QOR_EXPORT_NATIVE(name, args)
#endif
#ifndef QOR_EXPORT_HELPER
#define QOR_EXPORT_HELPER(name)
#endif
#ifndef QOR_EXPORT_WIN
#define QOR_EXPORT_WIN(api, args, table, floor)
#endif
#ifndef QOR_EXPORT_TABLE_ONLY
#define QOR_EXPORT_TABLE_ONLY(api, args, floor)
#endif
#ifndef QOR_EXPORT_MISSING
// index is meant for pasting into a name, not for arithmetic: as C++ integers 0008 and 0009 are
// invalid octal, and 0010 would be eight. name is a string because entries such as "ws2_32.accept"
// contain a dot and cannot be identifiers. A new name inserted in sorted order shifts every index
// after it, so the package's list has to change with it. Eight names here also have a
// QOR_EXPORT_WIN entry, the ones with table 0; their symbols do not clash, because the trap is
// named by index and the thunk by api.
#define QOR_EXPORT_MISSING(index, name)
#endif

// <windows.h> maps these names to compiler intrinsics; the export names are the plain ones.
#undef InterlockedIncrement
#undef InterlockedDecrement
#undef InterlockedCompareExchange
#undef InterlockedExchange
#undef InterlockedExchangeAdd

// From here on the entries expand in the order written, so anything generated from them keeps that
// order. The Interlocked names undefined just above stay undefined after the include, since
// nothing restores them: later code in the same source file no longer gets the <windows.h>
// mapping. They have to be gone before the entries, because an api argument that is passed on to
// another macro without # or ## is expanded first, and the export would then carry the intrinsic's
// name.
QOR_EXPORT_NATIVE(qor_x64_runtime_main, 1)

QOR_EXPORT_HELPER(x86_read_fs_dword)
QOR_EXPORT_HELPER(x86_write_fs_dword)
QOR_EXPORT_HELPER(x86_mov_reg_mem_32)
QOR_EXPORT_HELPER(x86_mov_mem_reg_32)

QOR_EXPORT_NATIVE(qor_srw_native_diagnostic_trap, 3)

// Process
QOR_EXPORT_WIN(GetCurrentProcess, 0, 1, win32)

// Guest heaps and global memory (guest_heap_api.cpp)
QOR_EXPORT_WIN(GetProcessHeap, 0, 1, core)
QOR_EXPORT_WIN(HeapCreate, 3, 1, core)
QOR_EXPORT_WIN(HeapDestroy, 1, 1, core)
QOR_EXPORT_WIN(HeapAlloc, 3, 1, core)
QOR_EXPORT_WIN(HeapFree, 3, 1, core)
QOR_EXPORT_WIN(HeapSize, 3, 1, core)
QOR_EXPORT_WIN(HeapReAlloc, 4, 1, core)
QOR_EXPORT_WIN(HeapQueryInformation, 5, 1, core)
QOR_EXPORT_WIN(HeapSetInformation, 4, 1, core)
QOR_EXPORT_WIN(GetStartupInfoW, 1, 1, core)
QOR_EXPORT_WIN(GlobalAlloc, 2, 1, core)
QOR_EXPORT_WIN(GlobalSize, 1, 1, core)
QOR_EXPORT_WIN(GlobalFree, 1, 1, core)

// The guest's top-level exception filter (exception_filter.cpp)
QOR_EXPORT_WIN(SetUnhandledExceptionFilter, 1, 1, core)

// Kernel32 basics, TLS, interlocked, locale and code pages (win32/kernel/kernel_basics.cpp, locale_enum.cpp)
QOR_EXPORT_WIN(GetSystemMetrics, 1, 1, win32)
QOR_EXPORT_WIN(GetCurrentProcessId, 0, 1, win32)
QOR_EXPORT_WIN(GetCurrentThreadId, 0, 1, win32)
QOR_EXPORT_WIN(GetLastError, 0, 1, win32)
QOR_EXPORT_WIN(SetLastError, 1, 1, win32)
QOR_EXPORT_WIN(QueryPerformanceCounter, 1, 1, win32)
QOR_EXPORT_WIN(QueryPerformanceFrequency, 1, 1, win32)
QOR_EXPORT_WIN(IsProcessorFeaturePresent, 1, 1, win32)
QOR_EXPORT_WIN(InterlockedIncrement, 1, 1, win32)
QOR_EXPORT_WIN(InterlockedDecrement, 1, 1, win32)
QOR_EXPORT_WIN(InterlockedCompareExchange, 3, 1, win32)
QOR_EXPORT_WIN(GetTickCount, 0, 1, win32)
QOR_EXPORT_WIN(TlsAlloc, 0, 1, win32)
QOR_EXPORT_WIN(TlsFree, 1, 1, win32)
QOR_EXPORT_WIN(TlsGetValue, 1, 1, win32)
QOR_EXPORT_WIN(TlsSetValue, 2, 1, win32)
QOR_EXPORT_WIN(InterlockedExchange, 2, 1, win32)
QOR_EXPORT_WIN(InterlockedExchangeAdd, 2, 1, win32)
QOR_EXPORT_WIN(GetCurrentThread, 0, 1, win32)
QOR_EXPORT_WIN(IsDebuggerPresent, 0, 1, win32)
QOR_EXPORT_WIN(GetSystemTimeAsFileTime, 1, 1, win32)
QOR_EXPORT_WIN(SetHandleCount, 1, 1, win32)
QOR_EXPORT_WIN(SetEnvironmentVariableA, 2, 1, win32)
QOR_EXPORT_WIN(GetACP, 0, 1, win32)
QOR_EXPORT_WIN(GetOEMCP, 0, 1, win32)
QOR_EXPORT_WIN(IsValidCodePage, 1, 1, win32)
QOR_EXPORT_WIN(MultiByteToWideChar, 6, 1, win32)
QOR_EXPORT_WIN(WideCharToMultiByte, 8, 1, win32)
QOR_EXPORT_WIN(GetCPInfo, 2, 1, win32)
QOR_EXPORT_WIN(GetUserDefaultLCID, 0, 1, win32)
QOR_EXPORT_WIN(GetLocaleInfoA, 4, 1, win32)
QOR_EXPORT_WIN(GetLocaleInfoW, 4, 1, win32)
QOR_EXPORT_WIN(GetStringTypeW, 4, 1, win32)
QOR_EXPORT_WIN(LCMapStringW, 6, 1, win32)
QOR_EXPORT_WIN(CompareStringW, 6, 1, win32)
QOR_EXPORT_WIN(timeBeginPeriod, 1, 1, win32)
QOR_EXPORT_WIN(timeEndPeriod, 1, 1, win32)
QOR_EXPORT_WIN(timeGetTime, 0, 1, win32)
QOR_EXPORT_WIN(CoInitializeEx, 2, 1, win32)
QOR_EXPORT_WIN(CoUninitialize, 0, 1, win32)
QOR_EXPORT_WIN(FileTimeToLocalFileTime, 2, 1, win32)
QOR_EXPORT_WIN(FileTimeToSystemTime, 2, 1, win32)
QOR_EXPORT_WIN(GetLocalTime, 1, 1, win32)
QOR_EXPORT_WIN(SleepEx, 2, 1, win32)
QOR_EXPORT_WIN(OutputDebugStringA, 1, 1, win32)
QOR_EXPORT_WIN(IsValidLocale, 2, 1, win32)
QOR_EXPORT_WIN(GetConsoleCP, 0, 1, win32)
QOR_EXPORT_WIN(EnumSystemLocalesA, 2, 1, win32)

// Kernel objects and waits (win32/kernel/kernel_objects.cpp)
QOR_EXPORT_WIN(CloseHandle, 1, 1, win32)
QOR_EXPORT_WIN(CreateEventA, 4, 1, win32)
QOR_EXPORT_WIN(CreateEventW, 4, 1, win32)
QOR_EXPORT_WIN(CreateSemaphoreA, 4, 1, win32)
QOR_EXPORT_WIN(ReleaseSemaphore, 3, 1, win32)
QOR_EXPORT_WIN(ResetEvent, 1, 1, win32)
QOR_EXPORT_WIN(SetEvent, 1, 1, win32)
QOR_EXPORT_WIN(WaitForSingleObject, 2, 1, win32)
QOR_EXPORT_WIN(WaitForMultipleObjectsEx, 5, 1, win32)
QOR_EXPORT_WIN(OpenThread, 3, 1, win32)

// Critical sections (win32/kernel/critical_sections.cpp)
QOR_EXPORT_WIN(InitializeCriticalSection, 1, 1, win32)
QOR_EXPORT_WIN(InitializeCriticalSectionAndSpinCount, 2, 1, win32)
QOR_EXPORT_WIN(DeleteCriticalSection, 1, 1, win32)
QOR_EXPORT_WIN(EnterCriticalSection, 1, 1, win32)
QOR_EXPORT_WIN(LeaveCriticalSection, 1, 1, win32)
QOR_EXPORT_WIN(SetCriticalSectionSpinCount, 2, 1, win32)

// Guest threads (win32/kernel/thread_bridge.cpp)
QOR_EXPORT_WIN(CreateThread, 6, 1, win32)
QOR_EXPORT_WIN(ExitThread, 1, 1, win32)
QOR_EXPORT_WIN(GetExitCodeThread, 2, 1, win32)
QOR_EXPORT_WIN(ResumeThread, 1, 1, win32)
QOR_EXPORT_WIN(Sleep, 1, 1, win32)
QOR_EXPORT_WIN(RaiseException, 4, 1, win32)
QOR_EXPORT_WIN(GetThreadPriority, 1, 1, win32)
QOR_EXPORT_WIN(SetThreadPriority, 2, 1, win32)
QOR_EXPORT_WIN(GetProcessAffinityMask, 3, 1, win32)
QOR_EXPORT_WIN(SetThreadAffinityMask, 2, 1, win32)
QOR_EXPORT_WIN(SetThreadIdealProcessor, 2, 1, win32)

// Process, console and environment (win32/kernel/process_console.cpp)
QOR_EXPORT_WIN(GetStdHandle, 1, 1, win32)
QOR_EXPORT_WIN(SetStdHandle, 2, 1, win32)
QOR_EXPORT_WIN(GetFileType, 1, 1, win32)
QOR_EXPORT_WIN(GetCommandLineA, 0, 1, win32)
QOR_EXPORT_WIN(GetEnvironmentStringsW, 0, 1, win32)
QOR_EXPORT_WIN(FreeEnvironmentStringsW, 1, 1, win32)
QOR_EXPORT_WIN(GetConsoleMode, 2, 1, win32)
QOR_EXPORT_WIN(WriteConsoleW, 5, 1, win32)
QOR_EXPORT_WIN(SetConsoleCtrlHandler, 2, 1, win32)
QOR_EXPORT_WIN(ExitProcess, 1, 1, win32)
QOR_EXPORT_WIN(TerminateProcess, 2, 1, win32)
QOR_EXPORT_WIN(GetExitCodeProcess, 2, 1, win32)

// Current directory, file search and system information (win32/kernel/directory_search.cpp,
// system_info.cpp); GetCurrentDirectoryA and GetLogicalProcessorInformation are table entries only
QOR_EXPORT_WIN(GetFullPathNameA, 4, 1, win32)
QOR_EXPORT_WIN(VirtualQuery, 3, 1, win32)
QOR_EXPORT_WIN(SetCurrentDirectoryA, 1, 1, win32)
QOR_EXPORT_TABLE_ONLY(GetCurrentDirectoryA, 2, win32)
QOR_EXPORT_WIN(FindFirstFileA, 2, 1, win32)
QOR_EXPORT_WIN(FindNextFileA, 2, 1, win32)
QOR_EXPORT_WIN(FindClose, 1, 1, win32)
QOR_EXPORT_WIN(GetSystemInfo, 1, 1, win32)
QOR_EXPORT_TABLE_ONLY(GetLogicalProcessorInformation, 2, win32)
// Window procedures and classes (win32/windows/window_procs.cpp)
QOR_EXPORT_WIN(RegisterClassExA, 1, 1, win32)
QOR_EXPORT_WIN(DefWindowProcA, 4, 1, win32)
QOR_EXPORT_WIN(UnregisterClassA, 2, 1, win32)
QOR_EXPORT_WIN(SetWindowLongA, 3, 1, win32)
QOR_EXPORT_WIN(SetWindowLongW, 3, 1, win32)
QOR_EXPORT_WIN(GetWindowLongW, 2, 1, win32)
QOR_EXPORT_WIN(CallWindowProcW, 5, 1, win32)

// Window lifetime, placement and cursor (win32/windows/window_lifetime.cpp)
QOR_EXPORT_WIN(GetWindowRect, 2, 1, win32)
QOR_EXPORT_WIN(AdjustWindowRect, 3, 1, win32)
QOR_EXPORT_WIN(SetWindowPos, 7, 1, win32)
QOR_EXPORT_WIN(ShowCursor, 1, 1, win32)
QOR_EXPORT_WIN(FindWindowA, 2, 1, win32)
QOR_EXPORT_WIN(SetFocus, 1, 1, win32)
QOR_EXPORT_WIN(PostQuitMessage, 1, 1, win32)
QOR_EXPORT_WIN(CreateWindowExA, 12, 1, win32)
QOR_EXPORT_WIN(ShowWindow, 2, 1, win32)
QOR_EXPORT_WIN(DestroyWindow, 1, 1, win32)
QOR_EXPORT_WIN(GetForegroundWindow, 0, 1, win32)
QOR_EXPORT_WIN(IsIconic, 1, 1, win32)
QOR_EXPORT_WIN(ClipCursor, 1, 1, win32)

// GDI and paint (win32/windows/gdi_paint.cpp)
QOR_EXPORT_WIN(wvsprintfA, 3, 1, win32)
QOR_EXPORT_WIN(RegisterDeviceNotificationW, 3, 1, win32)
QOR_EXPORT_WIN(UnregisterDeviceNotification, 1, 1, win32)
QOR_EXPORT_WIN(BeginPaint, 2, 1, win32)
QOR_EXPORT_WIN(EndPaint, 2, 1, win32)
QOR_EXPORT_WIN(GetDesktopWindow, 0, 1, win32)
QOR_EXPORT_WIN(GetDC, 1, 1, win32)
QOR_EXPORT_WIN(GetDeviceCaps, 2, 1, win32)
QOR_EXPORT_WIN(GetObjectA, 3, 1, win32)

// The guest's message loop (win32/windows/message_pump.cpp): exported, not in the API table
QOR_EXPORT_WIN(TranslateMessage, 1, 0, win32)
QOR_EXPORT_WIN(DispatchMessageA, 1, 0, win32)
QOR_EXPORT_WIN(GetCursorPos, 1, 0, win32)
QOR_EXPORT_WIN(SetCursorPos, 2, 0, win32)
QOR_EXPORT_WIN(ClientToScreen, 2, 0, win32)
QOR_EXPORT_WIN(UpdateWindow, 1, 0, win32)
QOR_EXPORT_WIN(PeekMessageA, 5, 0, win32)
QOR_EXPORT_WIN(SetForegroundWindow, 1, 0, win32)
// Direct3D 9 entry (runtime/d3d9/direct3d9.cpp)
QOR_EXPORT_WIN(Direct3DCreate9, 1, 1, d3d9)
// D3DX maths forwarded to the system's D3DX (d3d9/d3dx/d3dx_math.cpp)
QOR_EXPORT_WIN(D3DXMatrixRotationX, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationY, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationZ, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixMultiply, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationAxis, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixTranspose, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixTranslation, 4, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixScaling, 4, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionRotationAxis, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixRotationQuaternion, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionRotationMatrix, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXMatrixInverse, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3TransformNormal, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3Normalize, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec3TransformCoord, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionSlerp, 4, 1, d3d9)
QOR_EXPORT_WIN(D3DXVec4Transform, 3, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionInverse, 2, 1, d3d9)
QOR_EXPORT_WIN(D3DXQuaternionMultiply, 3, 1, d3d9)

// D3DX cube textures (runtime/d3d9/d3dx/d3dx_cube_texture.cpp)
QOR_EXPORT_WIN(D3DXCreateCubeTextureFromFileInMemoryEx, 14, 1, d3d9)

// D3DX 2D textures (runtime/d3d9/d3dx/d3dx_texture.cpp)
QOR_EXPORT_WIN(D3DXCreateTextureFromFileInMemoryEx, 15, 1, d3d9)
QOR_EXPORT_WIN(D3DXCreateTexture, 8, 1, d3d9)

// D3DX shader constant tables (runtime/d3d9/d3dx/constant_table.cpp)
QOR_EXPORT_WIN(D3DXGetShaderConstantTable, 2, 1, d3d9)

// File open, read, write and completion (win32/files/file_io.cpp)
QOR_EXPORT_WIN(CreateFileA, 7, 1, win32)
QOR_EXPORT_WIN(CreateFileW, 7, 1, win32)
QOR_EXPORT_WIN(ReadFile, 5, 1, win32)
QOR_EXPORT_WIN(WriteFile, 5, 1, win32)
QOR_EXPORT_WIN(ReadFileEx, 5, 1, win32)
QOR_EXPORT_WIN(WriteFileEx, 5, 1, win32)
QOR_EXPORT_WIN(FlushFileBuffers, 1, 1, win32)
QOR_EXPORT_WIN(SetEndOfFile, 1, 1, win32)
QOR_EXPORT_WIN(SetFilePointer, 4, 1, win32)
QOR_EXPORT_WIN(GetFileSize, 2, 1, win32)
QOR_EXPORT_WIN(GetFileInformationByHandle, 2, 1, win32)
QOR_EXPORT_WIN(CancelIo, 1, 1, win32)

// File mapping and path operations (win32/files/file_mapping.cpp, path_operations.cpp)
QOR_EXPORT_WIN(CreateFileMappingA, 6, 1, win32)
QOR_EXPORT_WIN(MapViewOfFile, 5, 1, win32)
QOR_EXPORT_WIN(UnmapViewOfFile, 1, 1, win32)
QOR_EXPORT_WIN(CopyFileA, 3, 1, win32)
QOR_EXPORT_WIN(MoveFileA, 2, 1, win32)
QOR_EXPORT_WIN(DeleteFileA, 1, 1, win32)
QOR_EXPORT_WIN(CreateDirectoryA, 2, 1, win32)
QOR_EXPORT_WIN(RemoveDirectoryA, 1, 1, win32)
QOR_EXPORT_WIN(GetFileAttributesA, 1, 1, win32)

// OLE streams and pictures (win32/ole/ole_bridge.cpp)
QOR_EXPORT_WIN(CreateStreamOnHGlobal, 3, 1, win32)
QOR_EXPORT_WIN(OleLoadPicture, 5, 1, win32)
QOR_EXPORT_WIN(OleInitialize, 1, 1, win32)
QOR_EXPORT_WIN(OleUninitialize, 0, 1, win32)

// Guest module loader and GetProcAddress (win32/modules/module_loader.cpp)
QOR_EXPORT_WIN(LoadLibraryA, 1, 1, win32)
QOR_EXPORT_WIN(LoadLibraryW, 1, 1, win32)
QOR_EXPORT_WIN(FreeLibrary, 1, 1, win32)
QOR_EXPORT_WIN(GetModuleHandleA, 1, 1, win32)
QOR_EXPORT_WIN(GetModuleHandleW, 1, 1, win32)
QOR_EXPORT_WIN(GetModuleFileNameA, 3, 1, win32)
QOR_EXPORT_WIN(GetModuleFileNameW, 3, 1, win32)
QOR_EXPORT_WIN(GetProcAddress, 2, 1, win32)
QOR_EXPORT_WIN(LoadIconA, 2, 1, win32)
QOR_EXPORT_WIN(LoadCursorA, 2, 1, win32)
QOR_EXPORT_WIN(EncodePointer, 1, 1, win32)
QOR_EXPORT_WIN(DecodePointer, 1, 1, win32)

// XInput (win32/input/xinput_bridge.cpp)
QOR_EXPORT_WIN(XInputGetState, 2, 1, win32)
QOR_EXPORT_WIN(XInputSetState, 2, 1, win32)
QOR_EXPORT_WIN(XInputGetCapabilities, 3, 1, win32)

// DirectInput 8 (win32/input/dinput_bridge.cpp)
QOR_EXPORT_WIN(DirectInput8Create, 5, 1, win32)

// CoCreateInstance of the audio classes (win32/ole/co_create_instance.cpp)
QOR_EXPORT_WIN(CoCreateInstance, 5, 1, win32)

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
