#include "core/memory_services.h"

namespace {

template <typename Fn>
Fn resolve_kernelbase(const char* name) {
    // Finds the module only if it is already loaded and takes no reference on it, so there is
    // nothing to free. A missing module and a missing export both end as null.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    if (kernelbase == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernelbase, name)));
}

class SystemMemoryServices final : public QorSRWMemoryServices {
public:
    bool has_virtual_alloc2() const override {
        return qor_srw_lowmem_resolve_virtual_alloc2() != nullptr;
    }
    bool has_map_view3() const override { return qor_srw_lowmem_resolve_map_view3() != nullptr; }
    bool has_unmap_view2() const override {
        return qor_srw_lowmem_resolve_unmap_view2() != nullptr;
    }

    void get_system_info(SYSTEM_INFO* info) override { GetSystemInfo(info); }
    SIZE_T virtual_query(const void* address, MEMORY_BASIC_INFORMATION* info,
                         SIZE_T length) override {
        return VirtualQuery(address, info, length);
    }
    void* virtual_alloc(void* address, SIZE_T size, DWORD type, DWORD protect) override {
        return VirtualAlloc(address, size, type, protect);
    }
    void* virtual_alloc2(void* address, SIZE_T size, ULONG type, ULONG protect,
                         MEM_EXTENDED_PARAMETER* params, ULONG param_count) override {
        QorVirtualAlloc2Fn fn = qor_srw_lowmem_resolve_virtual_alloc2();
        if (fn == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return fn(nullptr, address, size, type, protect, params, param_count);
    }
    BOOL virtual_free(void* address, SIZE_T size, DWORD type) override {
        return VirtualFree(address, size, type);
    }
    void* map_view3(HANDLE section, void* address, ULONG64 offset, SIZE_T size, ULONG type,
                    ULONG protect) override {
        QorMapViewOfFile3Fn fn = qor_srw_lowmem_resolve_map_view3();
        if (fn == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        // Wine wants the real process handle here, not 0.
        return fn(section, GetCurrentProcess(), address, offset, size, type, protect, nullptr, 0);
    }
    BOOL unmap_view2(void* address, ULONG flags) override {
        QorUnmapViewOfFile2Fn fn = qor_srw_lowmem_resolve_unmap_view2();
        if (fn == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return FALSE;
        }
        return fn(GetCurrentProcess(), address, flags);
    }
    BOOL unmap_view(const void* address) override { return UnmapViewOfFile(address); }
    bool section_size(HANDLE section, uint64_t* size) override {
        static const QorNtQuerySectionFn query = [] {
            HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
            return ntdll == nullptr ? nullptr
                                    : reinterpret_cast<QorNtQuerySectionFn>(reinterpret_cast<void*>(
                                          GetProcAddress(ntdll, "NtQuerySection")));
        }();
        if (query == nullptr) return false;
        // SectionBasicInformation: base address, allocation attributes, maximum size.
        struct {
            void* base;
            ULONG attributes;
            LARGE_INTEGER maximum;
        } basic{};
        SIZE_T written = 0;
        if (query(section, 0, &basic, sizeof basic, &written) < 0 || basic.maximum.QuadPart <= 0) {
            return false;
        }
        *size = static_cast<uint64_t>(basic.maximum.QuadPart);
        return true;
    }
};

}  // namespace

QorVirtualAlloc2Fn qor_srw_lowmem_resolve_virtual_alloc2() {
    // Initialised once even when threads race to the first call. A failed look-up is remembered
    // too and never retried.
    static const QorVirtualAlloc2Fn fn = resolve_kernelbase<QorVirtualAlloc2Fn>("VirtualAlloc2");
    return fn;
}

QorMapViewOfFile3Fn qor_srw_lowmem_resolve_map_view3() {
    static const QorMapViewOfFile3Fn fn = resolve_kernelbase<QorMapViewOfFile3Fn>("MapViewOfFile3");
    return fn;
}

QorUnmapViewOfFile2Fn qor_srw_lowmem_resolve_unmap_view2() {
    static const QorUnmapViewOfFile2Fn fn =
        resolve_kernelbase<QorUnmapViewOfFile2Fn>("UnmapViewOfFile2");
    return fn;
}

QorSRWMemoryServices& qor_srw_system_memory_services() {
    // Built on first use, so code that runs during static initialisation can already call it.
    static SystemMemoryServices services;
    return services;
}
