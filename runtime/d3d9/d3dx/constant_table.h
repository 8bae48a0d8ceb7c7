#pragma once
// The guest's ID3DXConstantTable: D3DXGetShaderConstantTable, the proxy registry, and the two
// translations a 64-bit table needs before 32-bit code can use it: native D3DXHANDLEs become
// 4-byte guest cells, and pointers into the table's memory become guest copies below 4 GiB.

#include <cstdint>

#include "core/proxy_registry.h"

struct ID3DXConstantTable;

void* qor_srw_constant_table_resolve_D3DXGetShaderConstantTable() noexcept;

QorSRWProxyRegistry* qor_srw_com_ID3DXConstantTable_registry() noexcept;
ID3DXConstantTable* qor_srw_com_ID3DXConstantTable_native(uint32_t proxy) noexcept;
// Takes over the caller's native reference; 0 on failure.
uint32_t qor_srw_com_ID3DXConstantTable_wrap(ID3DXConstantTable* table) noexcept;

// 0 stays 0; a value that is not a cell passes unchanged; a cell of another table is fatal.
const char* qor_srw_constant_table_handle_to_native(uint32_t table, uint32_t guest) noexcept;
// 0 for a null handle or no memory. One cell per (table, native handle).
uint32_t qor_srw_constant_table_handle_to_guest(uint32_t table, const char* native) noexcept;
// A guest copy of [native, native + size), 0 for a null pointer or no memory. Copies are taken
// once and never refreshed.
uint32_t qor_srw_constant_table_guest_view(uint32_t table, const void* native,
                                           uint64_t size) noexcept;
void qor_srw_constant_table_forget_handles(uint32_t table) noexcept;
void qor_srw_constant_table_forget_buffer(uint32_t table) noexcept;

// Cells and views alive (tests).
uint64_t qor_srw_constant_table_cell_count() noexcept;
uint64_t qor_srw_constant_table_view_count() noexcept;
