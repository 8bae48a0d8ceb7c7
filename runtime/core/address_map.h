#pragma once
// An open-addressing hash map from non-zero keys (addresses, guest handles) to small values,
// for tables on hot paths: no allocation per entry, linear probing, deletion by backward shift.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

template <typename Value>
class QorSRWAddressMap {
public:
    // Key 0 marks empty slots, so it is never present.
    Value* find(uint64_t key) noexcept {
        if (key == 0 || slots_.empty()) return nullptr;
        for (size_t i = index(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == 0) return nullptr;
        }
    }

    // False when the table could not grow; an existing key is overwritten.
    bool insert(uint64_t key, const Value& value) noexcept {
        if (key == 0) return false;
        if ((count_ + 1) * 2 > slots_.size() && !grow()) return false;
        size_t i = index(key);
        while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask_;
        if (slots_[i].key == 0) ++count_;
        slots_[i] = Slot{key, value};
        return true;
    }

    bool erase(uint64_t key) noexcept {
        if (key == 0 || slots_.empty()) return false;
        size_t i = index(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == 0) return false;
            i = (i + 1) & mask_;
        }
        // Shift later members of the probe run back so that no run is broken.
        for (size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
            const size_t home = index(slots_[j].key);
            const bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].key = 0;
        --count_;
        return true;
    }

    size_t size() const noexcept { return count_; }

    template <typename Fn>
    void for_each(Fn fn) const {
        for (const Slot& slot : slots_) {
            if (slot.key != 0) fn(slot.key, slot.value);
        }
    }

    void clear() noexcept {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
        mask_ = 0;
        shift_ = 63;
    }

private:
    struct Slot {
        uint64_t key;
        Value value;
    };

    // Fibonacci hashing: consecutive keys (guest handles, heap blocks) spread over the table.
    size_t index(uint64_t key) const noexcept {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    bool grow() noexcept {
        const size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
        std::vector<Slot> old;
        try {
            std::vector<Slot> fresh(capacity, Slot{0, Value{}});
            old.swap(slots_);
            slots_.swap(fresh);
        } catch (const std::bad_alloc&) {
            return false;
        }
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --shift_;
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.key == 0) continue;
            size_t i = index(slot.key);
            while (slots_[i].key != 0) i = (i + 1) & mask_;
            slots_[i] = slot;
            ++count_;
        }
        return true;
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 63;
};
