/*
 * Lets native XAudio2 call into guest code. A proxy keeps the guest callback's address and a copy
 * of its code addresses, and turns a native callback into a list of 32-bit arguments;
 * run_guest_callback then borrows a stack and thread environment, makes the call and gives them
 * back. Stacks come from two pools per thread, one for voices and one for engines, so taking one
 * needs no lock. Engine registrations are shared between threads under one mutex. At an engine's
 * last Release, qor_srw_xaudio27_unregister_engine_callbacks has to run before the native release
 * and qor_srw_xaudio27_drop_engine_callbacks after it.
 */
#include "win32/audio/xaudio2_callbacks.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "core/guest_memory.h"
#include "core/low_memory.h"
#include "win32/guest_threads.h"

namespace {

// ---- Per-thread guest stacks -------------------------------------------------------------

constexpr int kPoolSlots = 4;

// A `stack` of 0 means not made yet: take_stack makes it on first use, and it then stays with the
// thread until the pool is destroyed.
struct PoolSlot {
    uint64_t stack = 0;
    QorSRWGuestTebHolder environment;
    uint8_t busy = 0;
};

// A stack with its guest thread environment over the stack's range; false when either cannot be
// had (nothing is left allocated then).
bool make_stack(uint64_t* stack, QorSRWGuestTebHolder* environment) {
    void* block = qor_srw_lowmem_alloc(kQorSRWCallbackStackSize, PAGE_READWRITE, false, 0);
    const uint64_t address = reinterpret_cast<uint64_t>(block);
    if (block == nullptr) return false;
    // The guest addresses memory with 32 bits, so the end of the block has to fit as well as its
    // start. If the size were 0x10000, a block at 0xFFFF0000 would end at 0x100000000, which is
    // cut down to 0 as the environment's upper bound.
    if (address + kQorSRWCallbackStackSize > 0xFFFFFFFFull) {
        qor_srw_lowmem_free(block);
        return false;
    }
    const uint32_t base = static_cast<uint32_t>(address);
    *environment = qor_srw_guest_env_for_stack(base, base + kQorSRWCallbackStackSize);
    // `*stack` is not written on failure, so a pool slot still reads as not made and a later
    // callback tries again.
    if (environment->block == nullptr) {
        qor_srw_lowmem_free(block);
        return false;
    }
    *stack = address;
    return true;
}

// The environment describes the stack's range, so it is released while that memory still exists.
// Clearing `block` marks the holder as empty.
void free_stack(uint64_t stack, QorSRWGuestTebHolder* environment) {
    qor_srw_guest_env_release(environment);
    environment->block = nullptr;
    qor_srw_lowmem_free(reinterpret_cast<void*>(stack));
}

// Stacks made for a single call and not yet freed, over all threads. The counter guards no other
// data, so relaxed ordering is enough.
std::atomic<int32_t> g_fresh_live{0};

// The instances are thread_local, so several slots are busy only when callbacks nest on one
// thread. `depth` counts those nested calls, including one still waiting for its stack.
struct QorSRWGuestStackPool {
    int32_t depth = 0;
    PoolSlot slots[kPoolSlots];
    ~QorSRWGuestStackPool() {
        for (PoolSlot& slot : slots) {
            if (slot.stack != 0) free_stack(slot.stack, &slot.environment);
        }
    }
};

// Two pools keep the two depths apart: refuse_inside_engine_callback tests the engine depth, so a
// voice callback running on the thread does not block a registration.
thread_local QorSRWGuestStackPool t_voice_pool;
thread_local QorSRWGuestStackPool t_engine_pool;

// What one call has borrowed. For a pool slot, `environment` is a copy of the holder and the slot
// stays the owner; with slot -1 this struct is the owner and give_back has to free both parts.
struct TakenStack {
    int slot = -1;  // -1: a fresh stack for this call
    uint64_t stack = 0;
    QorSRWGuestTebHolder environment;
};

// Takes the first free slot, making its stack if needed, or else a one-call stack. Four nested
// callbacks use slots 0 to 3 and a fifth gets slot -1. False means that even the one-call stack
// could not be made.
bool take_stack(QorSRWGuestStackPool& pool, TakenStack* taken) {
    for (int i = 0; i < kPoolSlots; ++i) {
        PoolSlot& slot = pool.slots[i];
        if (slot.busy) continue;
        // A slot that cannot be made is passed over instead of ending the search, since a later
        // slot may already have a stack.
        if (slot.stack == 0 && !make_stack(&slot.stack, &slot.environment)) continue;
        slot.busy = 1;
        taken->slot = i;
        taken->stack = slot.stack;
        taken->environment = slot.environment;
        return true;
    }
    if (!make_stack(&taken->stack, &taken->environment)) return false;
    taken->slot = -1;
    g_fresh_live.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void give_back(QorSRWGuestStackPool& pool, TakenStack* taken) {
    // Freeing a stack may change the thread's last-error value, so it is saved first and put back
    // at the end.
    const DWORD error = GetLastError();
    if (taken->slot >= 0) {
        pool.slots[taken->slot].busy = 0;
    } else {
        free_stack(taken->stack, &taken->environment);
        g_fresh_live.fetch_sub(1, std::memory_order_relaxed);
    }
    SetLastError(error);
}

// Trap texts by kind of failure: `memory` when no stack could be had, `abi` when the guest call
// ended with a status other than ok.
struct CallTexts {
    const char* memory;
    const char* abi;
};
constexpr CallTexts kVoiceTexts = {"IXAudio2VoiceCallback(callback-memory)",
                                   "IXAudio2VoiceCallback(source-ABI)"};
constexpr CallTexts kEngineTexts = {"IXAudio2EngineCallback(callback-memory)",
                                    "IXAudio2EngineCallback(source-ABI)"};

// One guest callback: `args` holds the guest object first. The caller keeps the proxy alive.
void run_guest_callback(QorSRWGuestStackPool& pool, const CallTexts& texts, uint32_t code,
                        const uint32_t* args, uint32_t count) noexcept {
    // Raised first and lowered last, so anything the guest code calls on this thread sees a
    // nonzero depth. The refusal of registrations inside an engine callback rests on this.
    ++pool.depth;
    // Making an environment makes it the thread's own: the caller's comes back afterwards.
    const uint32_t previous_teb = qor_srw_guest_current_teb();
    TakenStack taken;
    // The callback methods return void, so a failure cannot be reported to XAudio2 and ends in the
    // trap.
    if (!take_stack(pool, &taken)) qor_srw_com_fatal_trap(texts.memory, 0, 0);
    // Used twice: as the thread's current TEB and as the fs base of the call, where 32-bit Windows
    // code looks for its TEB.
    const uint32_t fs = qor_srw_teb_guest_address(&taken.environment);
    qor_srw_guest_set_thread_teb(fs);
    QorSRWGuestCall call;
    call.code = code;
    call.frame = static_cast<uint32_t>(taken.stack + kQorSRWCallbackFrameOffset);
    call.fs_base = fs;
    call.args = args;
    call.arg_count = count;
    call.canary = true;
    call.check_values = true;
    const QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
    // Put back before give_back, which may free the very environment the thread would otherwise
    // still point to.
    qor_srw_guest_set_thread_teb(previous_teb);
    if (result.status != QorSRWGuestCallStatus::ok) qor_srw_com_fatal_trap(texts.abi, 0, 0);
    give_back(pool, &taken);
    --pool.depth;
}

// Narrows a buffer context to the 32 bits the guest can take: 0xFFFFFFFF passes, 0x100000000 is
// fatal, and null becomes 0.
uint32_t guest_context(void* context) {
    const uint64_t value = reinterpret_cast<uint64_t>(context);
    if (value > 0xFFFFFFFFull) qor_srw_com_fatal_trap("IXAudio2VoiceCallback(context-range)", 0, 0);
    return static_cast<uint32_t>(value);
}

// Reads n code addresses from the guest object's vtable; a zero is fatal with `text`.
template <size_t N>
void copy_entries(uint32_t guest_object, uint32_t (&entries)[N], const char* text) {
    // The first word of the guest object is its vtable address. The entries are copied when a
    // proxy is made, so a later change to the guest's vtable does not reach that proxy. Index 0 is
    // the first callback method, since these XAudio2 interfaces do not derive from IUnknown.
    const uint32_t vtable = *qor_srw_guest_pointer<uint32_t>(guest_object);
    if (vtable == 0) qor_srw_com_fatal_trap(text, 0, 0);
    for (size_t i = 0; i < N; ++i) {
        entries[i] = qor_srw_guest_pointer<uint32_t>(vtable)[i];
        if (entries[i] == 0) qor_srw_com_fatal_trap(text, 0, 0);
    }
}

// ---- Engine callbacks ----------------------------------------------------------------------

std::atomic<int32_t> g_engine_proxies_live{0};

// `entries_` follows the order of the methods: 0 for pass start, 1 for pass end, 2 for critical
// error. A guest object of 0 marks a blank proxy.
class Proxy final : public QorSRWXAudio27EngineCallback,
                    public std::enable_shared_from_this<Proxy> {
public:
    Proxy() noexcept : guest_object_(0), entries_{} {}
    Proxy(uint32_t guest_object, const uint32_t (&entries)[3]) noexcept
        : guest_object_(guest_object), entries_{entries[0], entries[1], entries[2]} {
        g_engine_proxies_live.fetch_add(1, std::memory_order_relaxed);
    }
    ~Proxy() {
        // Matches the constructors: the blank one added nothing to the live count, so nothing is
        // taken off for it.
        if (guest_object_ != 0) g_engine_proxies_live.fetch_sub(1, std::memory_order_relaxed);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    void STDMETHODCALLTYPE OnProcessingPassStart() override {
        const uint32_t args[1] = {guest_object_};
        call(0, args, 1);
    }
    void STDMETHODCALLTYPE OnProcessingPassEnd() override {
        const uint32_t args[1] = {guest_object_};
        call(1, args, 1);
    }
    void STDMETHODCALLTYPE OnCriticalError(HRESULT error) override {
        const uint32_t args[2] = {guest_object_, static_cast<uint32_t>(error)};
        call(2, args, 2);
    }

private:
    void call(uint32_t entry, const uint32_t* args, uint32_t count) noexcept {
        // A blank proxy (an unregistration of an unknown callback) has nothing to run.
        if (guest_object_ == 0) return;
        // Keeps the object alive through the guest call even if the registry lets go of its
        // reference meanwhile.
        std::shared_ptr<Proxy> self = weak_from_this().lock();
        run_guest_callback(t_engine_pool, kEngineTexts, entries_[entry], args, count);
    }

    uint32_t guest_object_;
    uint32_t entries_[3];
};

// `count` is the number of native registrations that succeeded and have not been undone yet.
struct Registration {
    std::shared_ptr<Proxy> proxy;
    int64_t count = 0;
};

using RegistrationMap = std::map<std::pair<uint32_t, uint32_t>, Registration>;

// A key of engine and callback is in at most one of the two maps, so moving a node never meets a
// duplicate. Whenever the mutex is free, counts in `entries` are at least 1 and counts in
// `retired` are 0.
struct EngineCallbacks {
    std::mutex mutex;
    RegistrationMap entries;
    // Registrations whose count fell to 0. XAudio2 may have fetched the proxy just before the
    // unregistration and still call it, so the proxy stays until the engine has stopped (its
    // last Release). Entries move between the two maps as nodes, which allocates nothing.
    RegistrationMap retired;
};

EngineCallbacks& engine_callbacks() {
    static EngineCallbacks registry;
    return registry;
}
// Made at load, before any guest call.
[[maybe_unused]] EngineCallbacks& g_engine_callbacks_at_load = engine_callbacks();

// The depth is per thread, so a registration from another thread goes ahead while a callback runs.
// Callers ask this before they take the registry mutex.
void refuse_inside_engine_callback() {
    if (t_engine_pool.depth != 0) {
        qor_srw_com_fatal_trap("IXAudio2(2.7)::registration-from-Source-callback", 0, 0);
    }
}

}  // namespace

// ---- Voice callbacks ------------------------------------------------------------------------

VoiceCallbackProxy::VoiceCallbackProxy(uint32_t guest_object, const uint32_t (&entries)[7]) noexcept
    : guest_object_(guest_object) {
    for (int i = 0; i < 7; ++i) entries_[i] = entries[i];
}

// `entry` is the method's place in the guest vtable, from 0 for OnVoiceProcessingPassStart to 6
// for OnVoiceError.
void VoiceCallbackProxy::call(uint32_t entry, const uint32_t* args, uint32_t count) noexcept {
    std::shared_ptr<VoiceCallbackProxy> self = weak_from_this().lock();
    run_guest_callback(t_voice_pool, kVoiceTexts, entries_[entry], args, count);
}

void VoiceCallbackProxy::OnVoiceProcessingPassStart(UINT32 bytes_required) {
    const uint32_t args[2] = {guest_object_, bytes_required};
    call(0, args, 2);
}
void VoiceCallbackProxy::OnVoiceProcessingPassEnd() {
    const uint32_t args[1] = {guest_object_};
    call(1, args, 1);
}
void VoiceCallbackProxy::OnStreamEnd() {
    const uint32_t args[1] = {guest_object_};
    call(2, args, 1);
}
void VoiceCallbackProxy::OnBufferStart(void* context) {
    const uint32_t args[2] = {guest_object_, guest_context(context)};
    call(3, args, 2);
}
void VoiceCallbackProxy::OnBufferEnd(void* context) {
    const uint32_t args[2] = {guest_object_, guest_context(context)};
    call(4, args, 2);
}
void VoiceCallbackProxy::OnLoopEnd(void* context) {
    const uint32_t args[2] = {guest_object_, guest_context(context)};
    call(5, args, 2);
}
void VoiceCallbackProxy::OnVoiceError(void* context, HRESULT error) {
    const uint32_t args[3] = {guest_object_, guest_context(context), static_cast<uint32_t>(error)};
    call(6, args, 3);
}

std::shared_ptr<VoiceCallbackProxy> qor_srw_xaudio27_make_voice_proxy(uint32_t guest_callback) {
    uint32_t entries[7];
    copy_entries(guest_callback, entries, "IXAudio2VoiceCallback(null-code-entry)");
    // Ownership by a shared_ptr is required: weak_from_this in call() yields no reference for an
    // object made any other way.
    return std::make_shared<VoiceCallbackProxy>(guest_callback, entries);
}

int32_t qor_srw_xaudio27_voice_callback_depth() noexcept { return t_voice_pool.depth; }
int32_t qor_srw_xaudio27_engine_callback_depth() noexcept { return t_engine_pool.depth; }

// Adds one native registration for the pair. A repeat reuses the proxy and raises the count, so
// registering twice gives 2. The mutex stays held over the native call, so the count and the
// native registration change together.
HRESULT qor_srw_xaudio27_register_for_callbacks(uint32_t guest_engine, QorXAudio27Engine* native,
                                                uint32_t guest_callback) noexcept {
    refuse_inside_engine_callback();
    // A null callback is left for XAudio2 to judge, and nothing is recorded.
    if (guest_callback == 0) return native->RegisterForCallbacks(nullptr);
    EngineCallbacks& registry = engine_callbacks();
    std::lock_guard<std::mutex> hold(registry.mutex);
    const auto key = std::make_pair(guest_engine, guest_callback);
    auto found = registry.entries.find(key);
    const auto retired = registry.retired.find(key);
    const bool revived = found == registry.entries.end() && retired != registry.retired.end();
    // A callback registered again after its count fell to 0 gets its old proxy back instead of a
    // second one for the same pair.
    if (revived) found = registry.entries.insert(registry.retired.extract(retired)).position;
    if (found == registry.entries.end()) {
        uint32_t entries[3];
        copy_entries(guest_callback, entries, "IXAudio2EngineCallback(null-code-entry)");
        try {
            Registration fresh;
            fresh.proxy = std::make_shared<Proxy>(guest_callback, entries);
            found = registry.entries.emplace(key, std::move(fresh)).first;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // The proxy is already in the map here, because XAudio2 may call it as soon as it is
    // registered.
    const HRESULT result = native->RegisterForCallbacks(found->second.proxy.get());
    if (SUCCEEDED(result)) {
        found->second.count += 1;
    } else if (found->second.count == 0) {
        // A proxy the engine has held before may still be called: it goes back to the retired.
        if (revived) {
            registry.retired.insert(registry.entries.extract(found));
        } else {
            registry.entries.erase(found);
        }
    }
    return result;
}

void qor_srw_xaudio27_unregister_for_callbacks(uint32_t guest_engine, QorXAudio27Engine* native,
                                               uint32_t guest_callback) noexcept {
    if (native == nullptr) {
        qor_srw_com_fatal_trap("IXAudio2(2.7)::UnregisterForCallbacks(invalid-owner)", 0, 0);
    }
    refuse_inside_engine_callback();
    if (guest_callback == 0) {
        native->UnregisterForCallbacks(nullptr);
        return;
    }
    EngineCallbacks& registry = engine_callbacks();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto found = registry.entries.find(std::make_pair(guest_engine, guest_callback));
    if (found == registry.entries.end()) {
        // XAudio2 still gets the call, with the address of a proxy it does not hold. The blank has
        // to live just as long as that call.
        Proxy blank;
        native->UnregisterForCallbacks(&blank);
        return;
    }
    native->UnregisterForCallbacks(found->second.proxy.get());
    // A count of 2 becomes 1 and the entry stays; 1 becomes 0 and the entry is retired with its
    // proxy.
    found->second.count -= 1;
    if (found->second.count <= 0) {
        found->second.count = 0;
        registry.retired.insert(registry.entries.extract(found));
    }
}

void qor_srw_xaudio27_unregister_engine_callbacks(uint32_t guest_engine,
                                                  QorXAudio27Engine* native) noexcept {
    refuse_inside_engine_callback();
    EngineCallbacks& registry = engine_callbacks();
    std::lock_guard<std::mutex> hold(registry.mutex);
    // Keys sort by engine first, so (engine, 0) is the lowest key the engine can have and its
    // entries follow one another from there.
    auto it = registry.entries.lower_bound(std::make_pair(guest_engine, 0u));
    while (it != registry.entries.end() && it->first.first == guest_engine) {
        for (int64_t i = 0; i < it->second.count; ++i) {
            native->UnregisterForCallbacks(it->second.proxy.get());
        }
        it->second.count = 0;
        // Taken before the extraction, after which `it` can no longer be used to walk this map.
        const auto next = std::next(it);
        registry.retired.insert(registry.entries.extract(it));
        it = next;
    }
}

void qor_srw_xaudio27_drop_engine_callbacks(uint32_t guest_engine) noexcept {
    // Has to stay ahead of `hold`: locals are destroyed in reverse order, so the lock goes first
    // and the proxies after it.
    RegistrationMap dropped;  // destroyed after the mutex is released
    EngineCallbacks& registry = engine_callbacks();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.retired.lower_bound(std::make_pair(guest_engine, 0u));
    while (it != registry.retired.end() && it->first.first == guest_engine) {
        const auto next = std::next(it);
        dropped.insert(registry.retired.extract(it));
        it = next;
    }
}

int32_t qor_srw_xaudio27_engine_proxies_live() noexcept {
    return g_engine_proxies_live.load(std::memory_order_relaxed);
}

// Describes the calling thread's pool. One-call stacks show up in `depth` alone: inside five
// nested callbacks, depth is 5 and at most 4 slots are busy.
QorSRWXAudio27PoolSnapshot qor_srw_xaudio27_pool_snapshot(bool engine) noexcept {
    const QorSRWGuestStackPool& pool = engine ? t_engine_pool : t_voice_pool;
    QorSRWXAudio27PoolSnapshot snapshot{pool.depth, 0, 0};
    for (const PoolSlot& slot : pool.slots) {
        if (slot.stack != 0) ++snapshot.slots_made;
        if (slot.busy) ++snapshot.slots_busy;
    }
    return snapshot;
}

int32_t qor_srw_xaudio27_fresh_stacks_live() noexcept {
    return g_fresh_live.load(std::memory_order_relaxed);
}

int64_t qor_srw_xaudio27_engine_callback_count(uint32_t guest_engine,
                                               uint32_t guest_callback) noexcept {
    EngineCallbacks& registry = engine_callbacks();
    std::lock_guard<std::mutex> hold(registry.mutex);
    // Retired entries are not searched, so a callback whose count fell to 0 gives -1.
    auto found = registry.entries.find(std::make_pair(guest_engine, guest_callback));
    return found == registry.entries.end() ? -1 : found->second.count;
}
