// D3DXGetShaderConstantTable and the guest's ID3DXConstantTable. The native table hands out
// 64-bit D3DXHANDLEs and pointers into its own memory; the guest gets 4-byte cells and copies
// below 4 GiB instead, which live as long as the table's proxy.
#include "d3d9/d3dx/constant_table.h"

#include <windows.h>
#include <d3dx9shader.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/api_bodies.h"
#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "core/low_heap.h"
#include "d3d9/d3dx/d3dx_support.h"
#include "d3d9/resources/resource_common.h"

namespace {

using GetTableFn = HRESULT(WINAPI*)(const DWORD*, ID3DXConstantTable**);
constexpr uint32_t kModNotFound = 0x8007007E;
// Upper bound on the constant count a native table may report before the description array is
// allocated. A larger count is fatal.
constexpr uint32_t kMaxDescriptors = 0x10000;
constexpr IID kIidConstantTable = {
    0xAB3C758F, 0x093E, 0x4356, {0xB7, 0x62, 0x4D, 0xB1, 0x8F, 0x1B, 0x3A, 0x01}};

// What a guest handle stands for. The guest sees only the address of a 4-byte low block, which is
// the key in the cells map; the block's content is not used for the translation.
struct Cell {
    uint32_t table;
    const char* native;
};

// Two maps that mirror each other under one lock: cells goes from guest address to native handle,
// reverse from (table, native handle) to guest address. Every entry must be in both. Reverse is
// ordered by table first, so the entries of one table are adjacent and can be dropped as a range.
struct HandleMaps {
    std::mutex lock;
    std::unordered_map<uint32_t, Cell> cells;
    std::map<std::pair<uint32_t, uintptr_t>, uint32_t> reverse;
    QorSRWLowHeap heap;
};

// The low copy of a table's whole buffer. native is kept as a number for range checks and offsets;
// copy and size stay 0 when the table has no buffer.
struct BufferView {
    uintptr_t native = 0;
    uint32_t copy = 0;
    uint64_t size = 0;
};
// A copy of a single block that lies outside the table's buffer, with the size it was taken at.
struct ExternalView {
    uint32_t copy;
    uint64_t size;
};

// All guest copies, at most one buffer per table plus any number of external blocks. The external
// map is ordered like the reverse map of the handles, for the same range clean-up.
struct Views {
    std::mutex lock;
    std::unordered_map<uint32_t, BufferView> buffers;
    std::map<std::pair<uint32_t, uintptr_t>, ExternalView> external;
    QorSRWLowHeap heap;
};

// Returns null when memory runs out, so users of handle_maps() and views() have to test the
// pointer. The heap is set up before the object is published through the callers' statics.
template <typename T>
T* make_with_heap() {
    try {
        auto* object = new T;  // lives until the process ends: guest threads may still use it
        qor_srw_heap_init(&object->heap, 0, 0, false);
        return object;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HandleMaps* handle_maps() {
    static HandleMaps* maps = make_with_heap<HandleMaps>();
    return maps;
}
Views* views() {
    static Views* v = make_with_heap<Views>();
    return v;
}
// Both created when the library loads, before any guest call.
[[maybe_unused]] HandleMaps* g_maps_at_load = handle_maps();
[[maybe_unused]] Views* g_views_at_load = views();

// Wrapping a table and forgetting a released one never interleave, so a new table that gets a
// released proxy's address cannot lose its fresh cells to the old table's clean-up.
std::mutex& lifecycle_lock() {
    // Allocated and not deleted, so the mutex stays usable during process shutdown. Where it is
    // combined with a map lock, as in Release, it is taken first; taking it while holding a map
    // lock could deadlock.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Drops the upper 32 bits, which is correct only for blocks from the low heaps.
uint32_t low_address(const void* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}

void write_u32(uint32_t address, uint32_t value) { qor_srw_guest_write_u32(address, value); }
uint32_t read_u32(uint32_t address) { return qor_srw_guest_read_u32(address); }

// The lookup runs once and its result is kept, a null one included, so a failed lookup is not
// tried again.
GetTableFn resolved() {
    static GetTableFn function =
        reinterpret_cast<GetTableFn>(qor_srw_constant_table_resolve_D3DXGetShaderConstantTable());
    return function;
}

// The size includes the terminating NUL. A return of 0 is ambiguous between null text and no
// memory, so callers compare it with the native pointer.
uint32_t string_view(uint32_t table, const char* text) {
    if (text == nullptr) return 0;
    return qor_srw_constant_table_guest_view(table, text, std::strlen(text) + 1);
}

}  // namespace

void* qor_srw_constant_table_resolve_D3DXGetShaderConstantTable() noexcept {
    return qor_srw_d3dx_resolve("D3DXGetShaderConstantTable");
}

QorSRWProxyRegistry* qor_srw_com_ID3DXConstantTable_registry() noexcept {
    static QorSRWProxyRegistry* registry = qor_srw_res_new_registry();
    return registry;
}

ID3DXConstantTable* qor_srw_com_ID3DXConstantTable_native(uint32_t proxy) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_ID3DXConstantTable_registry();
    if (registry == nullptr) return nullptr;
    return static_cast<ID3DXConstantTable*>(qor_srw_proxy_native(registry, proxy));
}

// On 0 the native reference still belongs to the caller, who must release it. The vtable is
// fetched before the lock is taken, so only the registry update is serialised with Release.
uint32_t qor_srw_com_ID3DXConstantTable_wrap(ID3DXConstantTable* table) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_ID3DXConstantTable_registry();
    if (registry == nullptr || table == nullptr) return 0;
    const uint32_t vtable = qor_srw_com_vtable_ID3DXConstantTable();
    if (vtable == 0) return 0;
    std::lock_guard<std::mutex> hold(lifecycle_lock());
    return qor_srw_proxy_wrap(registry, table, vtable);
}

const char* qor_srw_constant_table_handle_to_native(uint32_t table, uint32_t guest) noexcept {
    if (guest == 0) return nullptr;
    HandleMaps* maps = handle_maps();
    if (maps != nullptr) {
        std::lock_guard<std::mutex> hold(maps->lock);
        auto found = maps->cells.find(guest);
        if (found != maps->cells.end()) {
            // A cell is valid only with the table that issued it, because its native handle
            // belongs to that table.
            if (found->second.table == table) return found->second.native;
            qor_srw_com_fatal_trap("ID3DXConstantTable::GetConstantByName(foreign-handle)", 0, 0);
        }
    }
    // Not a cell: the guest may pass anything the native table accepts itself.
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(guest));
}

// Looks in the reverse map first, so asking twice for the same constant gives the guest the same
// handle value and handles can be compared. A new cell is allocated only on a miss.
uint32_t qor_srw_constant_table_handle_to_guest(uint32_t table, const char* native) noexcept {
    if (native == nullptr) return 0;
    HandleMaps* maps = handle_maps();
    if (maps == nullptr) return 0;
    std::lock_guard<std::mutex> hold(maps->lock);
    const auto key = std::make_pair(table, reinterpret_cast<uintptr_t>(native));
    auto known = maps->reverse.find(key);
    if (known != maps->reverse.end()) return known->second;
    // The block serves as a unique address below 4 GiB; no other live cell can have the same one.
    void* block = qor_srw_heap_alloc(&maps->heap, 4, true);
    if (block == nullptr) return 0;
    const uint32_t cell = low_address(block);
    try {
        auto added = maps->cells.emplace(cell, Cell{table, native});
        try {
            maps->reverse.emplace(key, cell);
        } catch (const std::bad_alloc&) {
            // Takes back the first insertion when the second fails, so the maps stay paired. The
            // rethrow lets the outer handler free the block.
            maps->cells.erase(added.first);
            throw;
        }
    } catch (const std::bad_alloc&) {
        qor_srw_heap_free(&maps->heap, block);
        return 0;
    }
    return cell;
}

// The first request for a table copies its entire buffer, and later pointers into that buffer are
// answered by offset, which keeps their relative positions. A pointer outside it gets a separate
// copy, found again by its native address. One lock covers lookup and insertion, so two threads
// cannot copy the same block twice.
uint32_t qor_srw_constant_table_guest_view(uint32_t table, const void* native,
                                           uint64_t size) noexcept {
    if (native == nullptr) return 0;
    Views* v = views();
    if (v == nullptr) return 0;
    const auto p = reinterpret_cast<uintptr_t>(native);
    std::lock_guard<std::mutex> hold(v->lock);
    try {
        auto buffer = v->buffers.find(table);
        if (buffer == v->buffers.end()) {
            ID3DXConstantTable* object = qor_srw_com_ID3DXConstantTable_native(table);
            if (object == nullptr) return 0;
            BufferView view;
            view.native = reinterpret_cast<uintptr_t>(object->GetBufferPointer());
            view.size = object->GetBufferSize();
            // Without a pointer there is nothing to copy. The empty view is still recorded, and
            // every pointer of this table then takes the external path.
            if (view.native == 0) view.size = 0;
            if (view.size != 0) {
                void* block = qor_srw_heap_alloc(&v->heap, view.size, false);
                if (block == nullptr) return 0;
                std::memcpy(block, reinterpret_cast<const void*>(view.native), view.size);
                view.copy = low_address(block);
            }
            try {
                buffer = v->buffers.emplace(table, view).first;
            } catch (const std::bad_alloc&) {
                // The copy is not yet reachable from the map, so it has to be freed here or it
                // would be lost.
                if (view.copy != 0)
                    qor_srw_heap_free(&v->heap, qor_srw_guest_pointer<void>(view.copy));
                return 0;
            }
        }
        const BufferView& view = buffer->second;
        // The whole range must lie in the buffer. Testing size <= view.size first keeps the
        // subtraction from wrapping. For a 1000-byte buffer and size 16, offset 984 is accepted
        // and 985 is not.
        if (view.size != 0 && p >= view.native && size <= view.size &&
            p - view.native <= view.size - size) {
            // The offset is below the buffer size, so it fits the cast. A native pointer 984 bytes
            // into the buffer becomes copy + 984.
            return view.copy + static_cast<uint32_t>(p - view.native);
        }
        const auto key = std::make_pair(table, p);
        auto known = v->external.find(key);
        if (known != v->external.end()) {
            // The guest may already hold the address of the shorter copy, so it can be neither
            // moved nor extended. A smaller or equal request reuses it.
            if (size > known->second.size) {
                qor_srw_com_fatal_trap("ID3DXConstantTable::GetConstantDesc(external-view-growth)",
                                       0, 0);
            }
            return known->second.copy;
        }
        // An empty block still gets one byte, so that its address is nonzero and not mistaken for
        // a failure.
        void* block = qor_srw_heap_alloc(&v->heap, size != 0 ? size : 1, false);
        if (block == nullptr) return 0;
        std::memcpy(block, native, size);
        try {
            v->external.emplace(key, ExternalView{low_address(block), size});
        } catch (const std::bad_alloc&) {
            qor_srw_heap_free(&v->heap, block);
            return 0;
        }
        return low_address(block);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Drops every cell of one table. Uses the reverse map to find them, since the cells map is not
// ordered by table.
void qor_srw_constant_table_forget_handles(uint32_t table) noexcept {
    HandleMaps* maps = handle_maps();
    if (maps == nullptr) return;
    std::lock_guard<std::mutex> hold(maps->lock);
    // Zero is the smallest possible native address, so this finds the table's first entry. The
    // loop ends at the first key with another table.
    auto first = maps->reverse.lower_bound(std::make_pair(table, uintptr_t{0}));
    auto it = first;
    while (it != maps->reverse.end() && it->first.first == table) {
        maps->cells.erase(it->second);
        qor_srw_heap_free(&maps->heap, qor_srw_guest_pointer<void>(it->second));
        ++it;
    }
    // The range is erased after the loop, because the loop still reads the cell addresses from
    // these entries.
    maps->reverse.erase(first, it);
}

// Frees the buffer copy and all external copies of one table. Guest pointers into them are invalid
// afterwards, so this belongs after the last release. A table that was never viewed has no entries
// and nothing happens.
void qor_srw_constant_table_forget_buffer(uint32_t table) noexcept {
    Views* v = views();
    if (v == nullptr) return;
    std::lock_guard<std::mutex> hold(v->lock);
    auto buffer = v->buffers.find(table);
    if (buffer != v->buffers.end()) {
        // An empty buffer has an entry but no block to free.
        if (buffer->second.copy != 0) {
            qor_srw_heap_free(&v->heap, qor_srw_guest_pointer<void>(buffer->second.copy));
        }
        v->buffers.erase(buffer);
    }
    auto first = v->external.lower_bound(std::make_pair(table, uintptr_t{0}));
    auto it = first;
    while (it != v->external.end() && it->first.first == table) {
        qor_srw_heap_free(&v->heap, qor_srw_guest_pointer<void>(it->second.copy));
        ++it;
    }
    v->external.erase(first, it);
}

uint64_t qor_srw_constant_table_cell_count() noexcept {
    HandleMaps* maps = handle_maps();
    if (maps == nullptr) return 0;
    std::lock_guard<std::mutex> hold(maps->lock);
    return maps->cells.size();
}

// A table's buffer counts as one view even when it is empty, and each external block counts as one
// more.
uint64_t qor_srw_constant_table_view_count() noexcept {
    Views* v = views();
    if (v == nullptr) return 0;
    std::lock_guard<std::mutex> hold(v->lock);
    return v->buffers.size() + v->external.size();
}

extern "C" {

uint32_t qor_srw_body_D3DXGetShaderConstantTable(uint32_t function, uint32_t out) noexcept {
    const GetTableFn get = resolved();
    if (get == nullptr) return kModNotFound;
    // Cleared before the native call, so the guest reads 0 on each later failure. If the function
    // itself could not be resolved, out is left as it was.
    if (out != 0) write_u32(out, 0);
    ID3DXConstantTable* table = nullptr;
    // A zero out is passed on as null, leaving the native function to choose the error code.
    const HRESULT hr =
        get(qor_srw_guest_pointer<const DWORD>(function), out != 0 ? &table : nullptr);
    // With a zero out, table stays null and the function returns here, so the write to out below
    // is not reached with address 0.
    if (FAILED(hr) || table == nullptr) return static_cast<uint32_t>(hr);
    const uint32_t proxy = qor_srw_com_ID3DXConstantTable_wrap(table);
    if (proxy == 0) {
        // Wrapping failed, so the reference from the native call is still ours and is given back.
        table->Release();
        return kQorSRWResOutOfMemory;
    }
    write_u32(out, proxy);
    return static_cast<uint32_t>(hr);
}

uint32_t qor_srw_com_ID3DXConstantTable_QueryInterface(uint32_t self, uint32_t riid,
                                                       uint32_t out) noexcept {
    // A zero riid is refused before anything is read through it.
    if (riid == 0) return static_cast<uint32_t>(E_POINTER);
    QorSRWProxyRegistry* registry = qor_srw_com_ID3DXConstantTable_registry();
    if (registry == nullptr) return kQorSRWD3DErrInvalidCall;
    return qor_srw_res_strict_query_interface(registry, self, riid, out, kIidConstantTable);
}

uint32_t qor_srw_com_ID3DXConstantTable_AddRef(uint32_t self) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_ID3DXConstantTable_registry();
    return registry != nullptr ? qor_srw_proxy_add_ref(registry, self) : 0;
}

uint32_t qor_srw_com_ID3DXConstantTable_Release(uint32_t self) noexcept {
    QorSRWProxyRegistry* registry = qor_srw_com_ID3DXConstantTable_registry();
    if (registry == nullptr) return 0;
    // The cells and views go before the proxy's address can be handed to another table.
    std::lock_guard<std::mutex> hold(lifecycle_lock());
    const uint32_t result = qor_srw_proxy_release(registry, self);
    // A proxy with no native object after the release has lost its last reference. While others
    // remain, the handles and copies must survive, as the guest may still use them.
    if (qor_srw_proxy_native(registry, self) == nullptr) {
        qor_srw_constant_table_forget_handles(self);
        qor_srw_constant_table_forget_buffer(self);
    }
    return result;
}

uint32_t qor_srw_com_ID3DXConstantTable_GetDesc(uint32_t self, uint32_t desc) noexcept {
    ID3DXConstantTable* table = qor_srw_com_ID3DXConstantTable_native(self);
    if (table == nullptr) return kQorSRWD3DErrInvalidCall;
    D3DXCONSTANTTABLE_DESC local{};
    // The description goes to a local first, because the native struct holds a 64-bit pointer and
    // does not match the guest's layout.
    const HRESULT hr = table->GetDesc(desc != 0 ? &local : nullptr);
    if (FAILED(hr) || desc == 0) return static_cast<uint32_t>(hr);
    const uint32_t creator = string_view(self, local.Creator);
    // Tells a failed copy from a table without a creator string. Nothing has been written to desc
    // at this point.
    if (local.Creator != nullptr && creator == 0) return kQorSRWResOutOfMemory;
    // The guest struct is three 4-byte words, 12 bytes, while the native one takes 16 with its
    // 8-byte pointer.
    const uint32_t words[3] = {creator, local.Version, local.Constants};
    std::memcpy(qor_srw_guest_pointer<void>(desc), words, sizeof words);
    return static_cast<uint32_t>(hr);
}

// Translates in both directions: the parent handle to native, the found handle to a cell. A result
// of 0 means not found, or no memory for the cell.
uint32_t qor_srw_com_ID3DXConstantTable_GetConstantByName(uint32_t self, uint32_t constant,
                                                          uint32_t name) noexcept {
    ID3DXConstantTable* table = qor_srw_com_ID3DXConstantTable_native(self);
    if (table == nullptr) return 0;
    const D3DXHANDLE found =
        table->GetConstantByName(qor_srw_constant_table_handle_to_native(self, constant),
                                 qor_srw_guest_pointer<const char>(name));
    return qor_srw_constant_table_handle_to_guest(self, found);
}

// Works in two native calls: one without an array to learn the count, then one that fills a native
// array of that size. Each entry is then rebuilt in the guest's layout, with its two pointers
// replaced by low copies.
uint32_t qor_srw_com_ID3DXConstantTable_GetConstantDesc(uint32_t self, uint32_t constant,
                                                        uint32_t descs, uint32_t count) noexcept {
    ID3DXConstantTable* table = qor_srw_com_ID3DXConstantTable_native(self);
    if (table == nullptr) return kQorSRWD3DErrInvalidCall;
    const D3DXHANDLE handle = qor_srw_constant_table_handle_to_native(self, constant);
    // A pure count query involves no structs, so the guest's count pointer is handed to the native
    // table directly.
    if (descs == 0) {
        return static_cast<uint32_t>(
            table->GetConstantDesc(handle, nullptr, qor_srw_guest_pointer<UINT>(count)));
    }
    UINT probed = count != 0 ? read_u32(count) : 0;
    if (FAILED(table->GetConstantDesc(handle, nullptr, &probed))) {
        // A table that cannot report its count must not take an array of a guessed size.
        D3DXCONSTANT_DESC one{};
        // Retries with room for a single description. If this fails too, its error is the guest's
        // answer; if it succeeds, the true count is unknown and going on could overrun the array.
        const HRESULT second =
            table->GetConstantDesc(handle, &one, qor_srw_guest_pointer<UINT>(count));
        if (FAILED(second)) return static_cast<uint32_t>(second);
        qor_srw_com_fatal_trap("ID3DXConstantTable::GetConstantDesc(query-mode)", 0, 0);
    }
    if (probed > kMaxDescriptors) {
        qor_srw_com_fatal_trap("ID3DXConstantTable::GetConstantDesc(descriptor-count)", 0, 0);
    }
    // At least one element, so the native table has a real entry to write to even when it reported
    // none.
    const UINT allocated = probed != 0 ? probed : 1;
    auto* natives = new (std::nothrow) D3DXCONSTANT_DESC[allocated]();
    if (natives == nullptr) return kQorSRWResOutOfMemory;
    // The native table writes up to n descriptions: never more than were allocated.
    UINT n = count != 0 ? read_u32(count) : probed;
    // Example: the guest asks for 10 and the table has 3, so n becomes 3. If the guest asks for 2,
    // n stays 2 and only two entries are requested.
    if (n > allocated) n = allocated;
    const HRESULT hr = table->GetConstantDesc(handle, natives, &n);
    // Written before the result is tested, so the guest also sees the native count after a
    // failure.
    if (count != 0) write_u32(count, n);
    if (FAILED(hr)) {
        delete[] natives;
        return static_cast<uint32_t>(hr);
    }
    // A count above the array size would make the loop below read past its end.
    if (n > allocated) {
        qor_srw_com_fatal_trap("ID3DXConstantTable::GetConstantDesc(changed-count)", 0, 0);
    }
    uint32_t result = static_cast<uint32_t>(hr);
    for (UINT i = 0; i < n; ++i) {
        const D3DXCONSTANT_DESC& d = natives[i];
        const uint32_t name = string_view(self, d.Name);
        const uint32_t value = d.DefaultValue != nullptr ? qor_srw_constant_table_guest_view(
                                                               self, d.DefaultValue, d.Bytes)
                                                         : 0;
        // A zero copy for a non-null pointer means memory ran out. Entries already written stay in
        // the guest's array, and the break still reaches the delete below.
        if ((d.Name != nullptr && name == 0) || (d.DefaultValue != nullptr && value == 0)) {
            result = kQorSRWResOutOfMemory;
            break;
        }
        // The order is that of the struct's fields. Twelve 4-byte words make 48 bytes, against 56
        // in the 64-bit struct with its two 8-byte pointers.
        const uint32_t words[12] = {name,
                                    static_cast<uint32_t>(d.RegisterSet),
                                    d.RegisterIndex,
                                    d.RegisterCount,
                                    static_cast<uint32_t>(d.Class),
                                    static_cast<uint32_t>(d.Type),
                                    d.Rows,
                                    d.Columns,
                                    d.Elements,
                                    d.StructMembers,
                                    d.Bytes,
                                    value};
        // Entry i starts at 48 * i, so entry 2 is at descs + 96. With at most 65536 entries the
        // product stays far below 32 bits.
        std::memcpy(qor_srw_guest_pointer<void>(descs + 48 * i), words, sizeof words);
    }
    delete[] natives;
    return result;
}

}  // extern "C"
