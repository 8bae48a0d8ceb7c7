#pragma once
// The proxy registry's proxy -> native map, without Windows headers (built natively for the race
// tests). Look-ups take no lock. A proxy is a small low-heap block, so its address, shifted by
// the heap's 16-byte block granularity, indexes a paged array of slots. Addresses are reused after
// the last Release, and every proxy of a registry holds the same vtable word, so each slot
// carries a generation, bumped when its entry is retired, that a reader checks after its read:
// an unchanged generation means the key and the native value it read belong to one entry.
// Writers serialise on the registry's lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/paged_slots.h"

// 16 bytes, so that the slots of a thousand proxies stay in the first-level cache.
struct QorSRWProxySlot {
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> key{0};  // the proxy address, 0 while the slot is free
    std::atomic<uint64_t> native{0};
};

// The guest's references of the proxy in the slot of the same index; writers only, so kept apart
// from the slots readers load.
struct QorSRWProxyCount {
    int32_t value = 0;
};

class QorSRWProxyIndex {
public:
    static constexpr unsigned kGranuleBits = 4;

    // The native value of a live proxy, 0 when there is none. Any reader, any time.
    uint64_t find(uint32_t proxy) const noexcept {
        const QorSRWProxySlot* slot = slots_.find(proxy >> kGranuleBits);
        if (slot == nullptr || proxy == 0) return 0;
        for (;;) {
            const uint32_t before = slot->generation.load(std::memory_order_acquire);
            const uint32_t key = slot->key.load(std::memory_order_acquire);
            const uint64_t native = slot->native.load(std::memory_order_acquire);
            // A retirement (and perhaps a successor) came in between: read again.
            if (slot->generation.load(std::memory_order_acquire) != before) continue;
            return key == proxy ? native : 0;
        }
    }

    // Writers only: the guest count of a live proxy, or null.
    int32_t* count(uint32_t proxy) noexcept {
        const QorSRWProxySlot* slot = slots_.find(proxy >> kGranuleBits);
        if (slot == nullptr || proxy == 0 || slot->key.load(std::memory_order_relaxed) != proxy) {
            return nullptr;
        }
        return &counts_.existing(proxy >> kGranuleBits)->value;
    }

    // Writers only: enters a new proxy with guest count 1; false when out of memory or when
    // another live proxy shares its granule (a block closer than the granularity).
    bool insert(uint32_t proxy, uint64_t native) noexcept {
        if (proxy == 0) return false;
        QorSRWProxyCount* count = counts_.make(proxy >> kGranuleBits);
        QorSRWProxySlot* slot = count != nullptr ? slots_.make(proxy >> kGranuleBits) : nullptr;
        if (slot == nullptr || slot->key.load(std::memory_order_relaxed) != 0) return false;
        count->value = 1;
        // The value goes first: a reader that sees the key sees this value or a later one, and
        // a later one comes with a new generation.
        slot->native.store(native, std::memory_order_release);
        slot->key.store(proxy, std::memory_order_release);
        live_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // Writers only: retires a live proxy's entry.
    bool erase(uint32_t proxy) noexcept {
        int32_t* references = count(proxy);
        if (references == nullptr) return false;
        *references = 0;
        QorSRWProxySlot* slot = slots_.existing(proxy >> kGranuleBits);
        slot->key.store(0, std::memory_order_release);
        slot->generation.store(slot->generation.load(std::memory_order_relaxed) + 1,
                               std::memory_order_release);
        live_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    size_t size() const noexcept { return live_.load(std::memory_order_relaxed); }
    size_t pages() const noexcept { return slots_.pages(); }

    // Frees every page: only when no reader can run.
    void clear() noexcept {
        slots_.reset();
        counts_.reset();
        live_.store(0, std::memory_order_relaxed);
    }

private:
    // 2^28 granules of 16 bytes cover 4 GiB; a page of 4096 slots covers 64 KiB of proxies.
    QorSRWPagedSlots<QorSRWProxySlot, 32 - kGranuleBits, 12> slots_;
    QorSRWPagedSlots<QorSRWProxyCount, 32 - kGranuleBits, 12> counts_;
    std::atomic<size_t> live_{0};
};
