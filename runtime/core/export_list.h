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
//
// args counts 32-bit guest stack words (a COM method counts `this`).

QOR_EXPORT_NATIVE(qor_x64_runtime_main, 1)

QOR_EXPORT_HELPER(x86_read_fs_dword)
QOR_EXPORT_HELPER(x86_write_fs_dword)
QOR_EXPORT_HELPER(x86_mov_reg_mem_32)
QOR_EXPORT_HELPER(x86_mov_mem_reg_32)
