#include "core/guest_heap_api.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/low_heap.h"

namespace {

// Accepted where listed, but without effect: no call here hands it to a heap.
constexpr uint32_t kNoSerialize = HEAP_NO_SERIALIZE;
constexpr uint32_t kGenerateExceptions = HEAP_GENERATE_EXCEPTIONS;
constexpr uint32_t kZeroMemory = HEAP_ZERO_MEMORY;
constexpr uint32_t kInPlaceOnly = HEAP_REALLOC_IN_PLACE_ONLY;
constexpr uint32_t kEnableExecute = 0x00040000;

// 0 until GetProcessHeap has created the heap. It is stored after the object pointer, so a thread
// that reads a handle here also finds the object.
std::atomic<uint32_t> g_process_heap_published{0};
// The process heap is never destroyed, so calls on it need no reference of their own.
std::atomic<QorSRWLowHeap*> g_process_heap_object{nullptr};

// The heap a call works on, kept alive for the call.
class HeapRef {
public:
    // The test against 0 matters: before the process heap exists the published value is 0 and
    // would match a null handle. Any other handle goes through the lookup, which yields a shared
    // reference; if it yields nothing, the object tests false.
    explicit HeapRef(uint32_t handle) {
        if (handle != 0 && handle == g_process_heap_published.load(std::memory_order_acquire)) {
            heap_ = g_process_heap_object.load(std::memory_order_acquire);
        }
        if (heap_ == nullptr) {
            owned_ = qor_srw_heap_from_guest_handle(handle);
            heap_ = owned_.get();
        }
    }
    explicit operator bool() const { return heap_ != nullptr; }
    QorSRWLowHeap* get() const { return heap_; }

private:
    QorSRWLowHeap* heap_ = nullptr;
    std::shared_ptr<QorSRWLowHeap> owned_;
};

// Rejects flags outside `allowed`; HEAP_GENERATE_EXCEPTIONS has its own error.
bool flags_ok(uint32_t flags, uint32_t allowed) {
    if (flags & kGenerateExceptions) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (flags & ~allowed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// A result the guest can hold; blocks of low heaps always fit.
uint32_t to_guest(void* block) {
    const auto address = reinterpret_cast<uint64_t>(block);
    if (address > 0xFFFFFFFFull) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    return static_cast<uint32_t>(address);
}

// Backs fixed GlobalAlloc memory. The mutex covers both the prepared flag and the use of the heap,
// and blocks are handed out only once prepared is true.
struct GlobalArena {
    std::mutex mutex;
    QorSRWLowHeap heap{4096, 0, false};
    bool prepared = false;
};

GlobalArena& global_arena() {
    static GlobalArena arena;
    return arena;
}

bool lookup_moveable(uint32_t handle, HGLOBAL* native) {
    uint64_t value = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), handle, kQorHandleGlobalMemory, &value)) {
        return false;
    }
    *native = reinterpret_cast<HGLOBAL>(value);
    return true;
}

}  // namespace

extern "C" uint32_t qor_srw_body_GetProcessHeap() noexcept {
    if (uint32_t published = g_process_heap_published.load(std::memory_order_acquire))
        return published;
    QorSRWHeapRegistry& registry = qor_srw_heap_registry();
    AcquireSRWLockExclusive(&registry.lock);
    if (registry.process_heap == 0) {
        registry.process_heap = qor_srw_heap_create_guest_heap(registry, 4096, 0, false);
        if (registry.process_heap != 0) {
            g_process_heap_object.store(registry.heaps.at(registry.process_heap).get(),
                                        std::memory_order_release);
        }
        g_process_heap_published.store(registry.process_heap, std::memory_order_release);
    }
    const uint32_t heap = registry.process_heap;
    ReleaseSRWLockExclusive(&registry.lock);
    return heap;
}

extern "C" uint32_t qor_srw_body_HeapCreate(uint32_t flags, uint32_t initial,
                                            uint32_t maximum) noexcept {
    if (!flags_ok(flags, kNoSerialize | kEnableExecute)) return 0;
    QorSRWHeapRegistry& registry = qor_srw_heap_registry();
    AcquireSRWLockExclusive(&registry.lock);
    const uint32_t heap =
        qor_srw_heap_create_guest_heap(registry, initial, maximum, (flags & kEnableExecute) != 0);
    ReleaseSRWLockExclusive(&registry.lock);
    return heap;
}

extern "C" uint32_t qor_srw_body_HeapDestroy(uint32_t heap) noexcept {
    QorSRWHeapRegistry& registry = qor_srw_heap_registry();
    std::shared_ptr<QorSRWLowHeap> dropped;
    AcquireSRWLockExclusive(&registry.lock);
    auto found = registry.heaps.find(heap);
    if (found == registry.heaps.end()) {
        ReleaseSRWLockExclusive(&registry.lock);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // HeapRef relies on this refusal: it uses the process heap without holding a reference.
    if (heap == registry.process_heap) {
        ReleaseSRWLockExclusive(&registry.lock);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moved out of the map so that the heap is not torn down while the registry lock is held;
    // otherwise the erase could drop the last reference here.
    dropped = std::move(found->second);
    registry.heaps.erase(found);
    qor_srw_handle_remove(qor_srw_handle_table(), heap, kQorHandleHeap);
    ReleaseSRWLockExclusive(&registry.lock);
    // The heap and its memory go with the last reference, possibly held by another call.
    dropped.reset();
    return TRUE;
}

extern "C" uint32_t qor_srw_body_HeapAlloc(uint32_t heap, uint32_t flags, uint32_t bytes) noexcept {
    if (!flags_ok(flags, kNoSerialize | kZeroMemory)) return 0;
    HeapRef h(heap);
    if (!h) return 0;
    void* block = qor_srw_heap_alloc(h.get(), bytes, (flags & kZeroMemory) != 0);
    return block != nullptr ? to_guest(block) : 0;
}

extern "C" uint32_t qor_srw_body_HeapFree(uint32_t heap, uint32_t flags,
                                          uint32_t pointer) noexcept {
    if (!flags_ok(flags, kNoSerialize)) return FALSE;
    HeapRef h(heap);
    if (!h) return FALSE;
    // Freeing nothing succeeds, as it does natively.
    if (pointer == 0) return TRUE;
    return qor_srw_heap_free(h.get(), qor_srw_guest_pointer(pointer)) ? TRUE : FALSE;
}

extern "C" uint32_t qor_srw_body_HeapSize(uint32_t heap, uint32_t flags,
                                          uint32_t pointer) noexcept {
    if (!flags_ok(flags, kNoSerialize)) return 0xFFFFFFFF;
    HeapRef h(heap);
    if (!h) return 0xFFFFFFFF;
    const uint64_t size = qor_srw_heap_size(h.get(), qor_srw_guest_pointer(pointer));
    return size > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(size);
}

extern "C" uint32_t qor_srw_body_HeapReAlloc(uint32_t heap, uint32_t flags, uint32_t pointer,
                                             uint32_t bytes) noexcept {
    if (!flags_ok(flags, kNoSerialize | kZeroMemory | kInPlaceOnly)) return 0;
    HeapRef h(heap);
    if (!h) return 0;
    void* block = qor_srw_heap_realloc(h.get(), qor_srw_guest_pointer(pointer), bytes,
                                       (flags & kZeroMemory) != 0, (flags & kInPlaceOnly) != 0);
    return block != nullptr ? to_guest(block) : 0;
}

extern "C" uint32_t qor_srw_body_HeapQueryInformation(uint32_t heap, uint32_t information_class,
                                                      uint32_t buffer, uint32_t length,
                                                      uint32_t return_length) noexcept {
    if (information_class != HeapCompatibilityInformation) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    HeapRef h(heap);
    if (!h) return FALSE;
    SIZE_T native_length = 0;
    const BOOL ok =
        HeapQueryInformation(qor_srw_heap_first_segment(h.get()), HeapCompatibilityInformation,
                             qor_srw_guest_pointer(buffer), length, &native_length);
    if (return_length != 0) {
        *static_cast<uint32_t*>(qor_srw_guest_pointer(return_length)) =
            static_cast<uint32_t>(native_length);
    }
    return ok;
}

extern "C" uint32_t qor_srw_body_HeapSetInformation(uint32_t heap, uint32_t information_class,
                                                    uint32_t buffer, uint32_t length) noexcept {
    if (information_class != HeapEnableTerminationOnCorruption || heap != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption,
                              qor_srw_guest_pointer(buffer), length);
}

extern "C" uint32_t qor_srw_body_GlobalAlloc(uint32_t flags, uint32_t bytes) noexcept {
    if (flags & GMEM_MOVEABLE) {
        HGLOBAL native = GlobalAlloc(flags, bytes);
        if (native == nullptr) return 0;
        const DWORD error = GetLastError();
        uint32_t guest = 0;
        try {
            guest = qor_srw_handle_register(
                qor_srw_handle_table(), reinterpret_cast<uint64_t>(native), kQorHandleGlobalMemory);
        } catch (const std::bad_alloc&) {
            guest = 0;
        }
        if (guest == 0) {
            GlobalFree(native);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        SetLastError(error);
        return guest;
    }
    if (flags & ~static_cast<uint32_t>(GMEM_ZEROINIT | GMEM_MODIFY | GMEM_DDESHARE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    GlobalArena& arena = global_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    if (!arena.prepared) {
        if (!qor_srw_heap_prepare(&arena.heap)) return 0;
        arena.prepared = true;
    }
    void* block =
        qor_srw_heap_alloc(&arena.heap, bytes != 0 ? bytes : 1, (flags & GMEM_ZEROINIT) != 0);
    return block != nullptr ? to_guest(block) : 0;
}

extern "C" uint32_t qor_srw_body_GlobalFree(uint32_t handle) noexcept {
    if (handle == 0) return 0;
    HGLOBAL native = nullptr;
    if (lookup_moveable(handle, &native)) {
        if (GlobalFree(native) != nullptr) return handle;
        const DWORD error = GetLastError();
        qor_srw_handle_remove(qor_srw_handle_table(), handle, kQorHandleGlobalMemory);
        SetLastError(error);
        return 0;
    }
    GlobalArena& arena = global_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    if (arena.prepared &&
        qor_srw_heap_size(&arena.heap, qor_srw_guest_pointer(handle)) != UINT64_MAX) {
        return qor_srw_heap_free(&arena.heap, qor_srw_guest_pointer(handle)) ? 0 : handle;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
}

extern "C" uint32_t qor_srw_body_GlobalSize(uint32_t handle) noexcept {
    bool moveable = false;
    uint64_t pointer = 0, size = 0;
    if (handle == 0 || !qor_srw_heap_global_query(handle, &moveable, &pointer, &size)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (size > 0xFFFFFFFFull) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

bool qor_srw_heap_global_query(uint32_t handle, bool* moveable, uint64_t* pointer,
                               uint64_t* size) noexcept {
    HGLOBAL native = nullptr;
    if (lookup_moveable(handle, &native)) {
        *moveable = true;
        *pointer = reinterpret_cast<uint64_t>(native);
        *size = GlobalSize(native);
        return true;
    }
    GlobalArena& arena = global_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    if (!arena.prepared) return false;
    const uint64_t block = qor_srw_heap_size(&arena.heap, qor_srw_guest_pointer(handle));
    if (block == UINT64_MAX) return false;
    *moveable = false;
    *pointer = handle;
    *size = block;
    return true;
}

bool qor_srw_heap_global_free_fixed(uint32_t pointer) noexcept {
    GlobalArena& arena = global_arena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.prepared && qor_srw_heap_free(&arena.heap, qor_srw_guest_pointer(pointer));
}

namespace {

// 0 stays 0, the two pseudo handles keep their 32-bit form, anything else becomes a guest handle.
bool translate_handle(HANDLE native, uint32_t* guest) {
    const auto value = reinterpret_cast<intptr_t>(native);
    // Cut to 32 bits, -1 becomes 0xFFFFFFFF and -2 becomes 0xFFFFFFFE, so a sign extension gives
    // the native value back.
    if (value == 0 || value == -1 || value == -2) {
        *guest = static_cast<uint32_t>(value);
        return true;
    }
    try {
        *guest = qor_srw_handle_register(qor_srw_handle_table(), static_cast<uint64_t>(value),
                                         kQorHandleKernel);
    } catch (const std::bad_alloc&) {
        *guest = 0;
    }
    if (*guest == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return *guest != 0;
}

// The copy is allocated from the heap passed in and includes the terminator: "abc" takes 8 bytes.
// A null string stays 0 and succeeds.
bool copy_string(const wchar_t* text, QorSRWLowHeap* heap, uint32_t* guest) {
    *guest = 0;
    if (text == nullptr) return true;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    void* copy = qor_srw_heap_alloc(heap, bytes, false);
    if (copy == nullptr) return false;
    std::memcpy(copy, text, bytes);
    *guest = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy));
    return true;
}

}  // namespace

// Strings and the reserved block are copied into `heap`, so the result is valid only as long as
// that heap. After false the guest record may be partly filled and must not be used.
bool qor_srw_convert_startup_info(const STARTUPINFOW& native, QorSRWLowHeap* heap,
                                  QorSRWGuestStartupInfo* guest) noexcept {
    *guest = QorSRWGuestStartupInfo{};
    guest->cb = sizeof(QorSRWGuestStartupInfo);
    if (!copy_string(native.lpReserved, heap, &guest->lpReserved) ||
        !copy_string(native.lpDesktop, heap, &guest->lpDesktop) ||
        !copy_string(native.lpTitle, heap, &guest->lpTitle)) {
        return false;
    }
    guest->dwX = native.dwX;
    guest->dwY = native.dwY;
    guest->dwXSize = native.dwXSize;
    guest->dwYSize = native.dwYSize;
    guest->dwXCountChars = native.dwXCountChars;
    guest->dwYCountChars = native.dwYCountChars;
    guest->dwFillAttribute = native.dwFillAttribute;
    guest->dwFlags = native.dwFlags;
    guest->wShowWindow = native.wShowWindow;

    // The block holds a 4-byte count, one flag byte per entry and then one 8-byte handle per
    // entry. The guest form is the same with 4-byte handles: 3 entries take 4 + 27 = 31 bytes
    // natively and 4 + 15 = 19 for the guest.
    if (native.cbReserved2 != 0 || native.lpReserved2 != nullptr) {
        const BYTE* block = native.lpReserved2;
        uint32_t count = 0;
        if (native.cbReserved2 > 3 && block != nullptr) std::memcpy(&count, block, 4);
        // Dividing instead of multiplying keeps a huge count from overflowing. It also bounds the
        // count: cbReserved2 is at most 65535, so count is at most 7281 and the guest size at most
        // 36409, which fits the 16-bit field below.
        if (native.cbReserved2 <= 3 || block == nullptr ||
            (static_cast<uint32_t>(native.cbReserved2) - 4) / 9 < count) {
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        const uint32_t size = 4 + 5 * count;
        auto* copy = static_cast<unsigned char*>(qor_srw_heap_alloc(heap, size, true));
        if (copy == nullptr) return false;
        std::memcpy(copy, block, 4 + count);
        for (uint32_t i = 0; i < count; ++i) {
            HANDLE handle = nullptr;
            // Copied bytewise because the handles start at 4 + count, which need not be a multiple
            // of 8.
            std::memcpy(&handle, block + 4 + count + 8 * i, sizeof handle);
            uint32_t translated = 0;
            if (!translate_handle(handle, &translated)) return false;
            std::memcpy(copy + 4 + count + 4 * i, &translated, 4);
        }
        guest->cbReserved2 = static_cast<uint16_t>(size);
        guest->lpReserved2 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy));
    }

    // With this flag hStdInput holds a hotkey value, not a handle, so it is passed on as a number
    // and not registered.
    if (native.dwFlags & STARTF_USEHOTKEY) {
        guest->hStdInput = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(native.hStdInput));
    } else if (!translate_handle(native.hStdInput, &guest->hStdInput)) {
        return false;
    }
    return translate_handle(native.hStdOutput, &guest->hStdOutput) &&
           translate_handle(native.hStdError, &guest->hStdError);
}

// GetStartupInfoW returns nothing; the 0 only fills eax like every other body.
extern "C" uint32_t qor_srw_body_GetStartupInfoW(uint32_t pointer) noexcept {
    struct Cached {
        QorSRWLowHeap heap{0, 0, false};
        QorSRWGuestStartupInfo info{};
        bool valid = false;
    };
    static Cached* cached = [] {
        auto* record = new (std::nothrow) Cached;
        if (record == nullptr) return record;
        STARTUPINFOW native{};
        native.cb = sizeof native;
        GetStartupInfoW(&native);
        record->valid = qor_srw_convert_startup_info(native, &record->heap, &record->info);
        return record;
    }();
    if (cached == nullptr || !cached->valid) {
        RaiseException(0xC000000D, EXCEPTION_NONCONTINUABLE, 0,
                       nullptr);  // STATUS_INVALID_PARAMETER
    }
    std::memcpy(qor_srw_guest_pointer(pointer), &cached->info, sizeof cached->info);
    return 0;
}
