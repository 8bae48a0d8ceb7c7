#pragma once
// The native memory services the low-memory manager stands on. The process uses the system's;
// tests put a model of the placeholder rules behind the same interface.

#include <windows.h>

#include <cstdint>

// Placeholder flags, absent from MinGW's headers.
constexpr ULONG kQorMemReservePlaceholder = 0x00040000;
constexpr ULONG kQorMemReplacePlaceholder = 0x00004000;
constexpr ULONG kQorMemPreservePlaceholder = 0x00000002;
constexpr ULONG kQorMemCoalescePlaceholders = 0x00000001;

class QorSRWMemoryServices {
public:
    virtual ~QorSRWMemoryServices() = default;

    virtual bool has_virtual_alloc2() const = 0;
    virtual bool has_map_view3() const = 0;
    virtual bool has_unmap_view2() const = 0;

    virtual void get_system_info(SYSTEM_INFO* info) = 0;
    virtual SIZE_T virtual_query(const void* address, MEMORY_BASIC_INFORMATION* info,
                                 SIZE_T length) = 0;
    virtual void* virtual_alloc(void* address, SIZE_T size, DWORD type, DWORD protect) = 0;
    virtual void* virtual_alloc2(void* address, SIZE_T size, ULONG type, ULONG protect,
                                 MEM_EXTENDED_PARAMETER* params, ULONG param_count) = 0;
    virtual BOOL virtual_free(void* address, SIZE_T size, DWORD type) = 0;
    virtual void* map_view3(HANDLE section, void* address, ULONG64 offset, SIZE_T size, ULONG type,
                            ULONG protect) = 0;
    virtual BOOL unmap_view2(void* address, ULONG flags) = 0;
    virtual BOOL unmap_view(const void* address) = 0;
    // The section's size in bytes; false when it cannot be asked (the handle may lack the
    // query right).
    virtual bool section_size(HANDLE section, uint64_t* size) = 0;
};

// The system's services; the kernelbase functions are looked up once per process.
QorSRWMemoryServices& qor_srw_system_memory_services();

using QorVirtualAlloc2Fn = PVOID(WINAPI*)(HANDLE, PVOID, SIZE_T, ULONG, ULONG,
                                          MEM_EXTENDED_PARAMETER*, ULONG);
using QorMapViewOfFile3Fn = PVOID(WINAPI*)(HANDLE, HANDLE, PVOID, ULONG64, SIZE_T, ULONG, ULONG,
                                           MEM_EXTENDED_PARAMETER*, ULONG);
using QorUnmapViewOfFile2Fn = BOOL(WINAPI*)(HANDLE, PVOID, ULONG);
using QorNtQuerySectionFn = LONG(WINAPI*)(HANDLE, int, PVOID, SIZE_T, SIZE_T*);

QorVirtualAlloc2Fn qor_srw_lowmem_resolve_virtual_alloc2();
QorMapViewOfFile3Fn qor_srw_lowmem_resolve_map_view3();
QorUnmapViewOfFile2Fn qor_srw_lowmem_resolve_unmap_view2();
