// The runtime's exports: one line each. This list is the only place an export is named;
// the entry thunks, the DLL's export directives and the API table are generated from it.
// It is read by C++ and, through the C preprocessor, by the NASM template exports.asm.in,
// so it holds nothing but comments and these macro lines.
//
// QOR_EXPORT_NATIVE(name, args)          a native-convention function exported as itself
// QOR_EXPORT_HELPER(name)                a hand-written guest helper (x86_helpers.asm)
// QOR_EXPORT_WIN(api, args, body, table) entry thunk qor_srw_win_<api> calling body; table is
//                                        1 when the API table lists it, 0 when it does not
// QOR_EXPORT_TABLE_ONLY(api, args, body) API-table entry with a thunk but no export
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
#define QOR_EXPORT_WIN(api, args, body, table)
#endif
#ifndef QOR_EXPORT_TABLE_ONLY
#define QOR_EXPORT_TABLE_ONLY(api, args, body)
#endif
#ifndef QOR_EXPORT_MISSING
#define QOR_EXPORT_MISSING(index, name)
#endif

QOR_EXPORT_NATIVE(qor_x64_runtime_main, 1)

QOR_EXPORT_HELPER(x86_read_fs_dword)
QOR_EXPORT_HELPER(x86_write_fs_dword)
QOR_EXPORT_HELPER(x86_mov_reg_mem_32)
QOR_EXPORT_HELPER(x86_mov_mem_reg_32)

QOR_EXPORT_NATIVE(qor_srw_native_diagnostic_trap, 3)

// Process
QOR_EXPORT_WIN(GetCurrentProcess, 0, qor_srw_body_GetCurrentProcess, 1)

// Guest heaps and global memory (guest_heap_api.cpp)
QOR_EXPORT_WIN(GetProcessHeap, 0, qor_srw_body_GetProcessHeap, 1)
QOR_EXPORT_WIN(HeapCreate, 3, qor_srw_body_HeapCreate, 1)
QOR_EXPORT_WIN(HeapDestroy, 1, qor_srw_body_HeapDestroy, 1)
QOR_EXPORT_WIN(HeapAlloc, 3, qor_srw_body_HeapAlloc, 1)
QOR_EXPORT_WIN(HeapFree, 3, qor_srw_body_HeapFree, 1)
QOR_EXPORT_WIN(HeapSize, 3, qor_srw_body_HeapSize, 1)
QOR_EXPORT_WIN(HeapReAlloc, 4, qor_srw_body_HeapReAlloc, 1)
QOR_EXPORT_WIN(HeapQueryInformation, 5, qor_srw_body_HeapQueryInformation, 1)
QOR_EXPORT_WIN(HeapSetInformation, 4, qor_srw_body_HeapSetInformation, 1)
QOR_EXPORT_WIN(GetStartupInfoW, 1, qor_srw_body_GetStartupInfoW, 1)
QOR_EXPORT_WIN(GlobalAlloc, 2, qor_srw_body_GlobalAlloc, 1)
QOR_EXPORT_WIN(GlobalSize, 1, qor_srw_body_GlobalSize, 1)
QOR_EXPORT_WIN(GlobalFree, 1, qor_srw_body_GlobalFree, 1)

// The guest's top-level exception filter (exception_filter.cpp)
QOR_EXPORT_WIN(SetUnhandledExceptionFilter, 1, qor_srw_win_SetUnhandledExceptionFilter_impl, 1)

// Direct3D 9 entry (runtime/d3d9/direct3d9.cpp)
QOR_EXPORT_WIN(Direct3DCreate9, 1, qor_srw_win_Direct3DCreate9_impl, 1)

// D3DX cube textures (runtime/d3d9/resources/d3dx_cube_texture.cpp)
QOR_EXPORT_WIN(D3DXCreateCubeTextureFromFileInMemoryEx, 14, qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx_impl, 1)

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
