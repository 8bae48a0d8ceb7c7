/*
 * Expands the export list twice, first to declare the thunks and then to build a constant table of
 * their names, addresses and args, handed out by pointer and count.
 */
#include "core/startup/api_table.h"

#include <cstdint>

// Thunks generated from the export list.
extern "C" {
#define QOR_EXPORT_WIN(api, args, table, floor) void qor_srw_win_##api();
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) void qor_srw_win_##api();
#include "core/export_list.h"
}

namespace {

uint64_t thunk_address(void (*thunk)()) { return reinterpret_cast<uint64_t>(thunk); }

// The list's table argument is pasted into the macro name: 0 yields no entry, 1 yields one.
#define QOR_API_ENTRY_0(api, args)
#define QOR_API_ENTRY_1(api, args) {#api, thunk_address(&qor_srw_win_##api), args},
#define QOR_EXPORT_WIN(api, args, table, floor) QOR_API_ENTRY_##table(api, args)
#define QOR_EXPORT_TABLE_ONLY(api, args, floor) QOR_API_ENTRY_1(api, args)
const QorSRWApiEntry kApiTable[] = {
#include "core/export_list.h"
};

}  // namespace

const QorSRWApiEntry* qor_srw_startup_api_table(size_t* count) noexcept {
    if (count != nullptr) *count = sizeof kApiTable / sizeof kApiTable[0];
    return kApiTable;
}
