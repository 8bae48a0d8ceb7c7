#pragma once
// The open locks of buffers and of textures. A key is reserved (with no mapping) while its
// native lock is in flight and holds the lock's mapping once made, so a nested lock of the same
// key is seen before the native call, and an unlock finds what to copy back.

#include <memory>
#include <mutex>
#include <new>

// `Entries` maps a key to a std::shared_ptr of the family's mapping.
template <typename Entries>
class QorSRWNestedLockMap {
public:
    using Key = typename Entries::key_type;
    using Pointer = typename Entries::mapped_type;
    enum class Reserve { kReserved, kNested, kNoMemory };

    // Reserves key for a lock about to be made natively.
    Reserve reserve(const Key& key) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        if (entries_.count(key) != 0) return Reserve::kNested;
        try {
            entries_.emplace(key, nullptr);
        } catch (const std::bad_alloc&) {
            return Reserve::kNoMemory;
        }
        return Reserve::kReserved;
    }

    // The made lock's mapping for key; false when memory ran out.
    bool publish(const Key& key, const Pointer& mapping) noexcept {
        try {
            std::lock_guard<std::mutex> hold(mutex_);
            entries_[key] = mapping;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void erase(const Key& key) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.erase(key);
    }

    // The mapping of a made lock of key; when there is none (or the lock is in flight), `none`
    // runs with the map held, so the native unlock cannot pass a lock being made.
    template <typename None>
    Pointer find_or(const Key& key, None&& none) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end() || found->second == nullptr) {
            none();
            return nullptr;
        }
        return found->second;
    }

    // Forgets key once unlocked, unless another lock has taken its place meanwhile.
    void finish(const Key& key, const Pointer& mapping) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = entries_.find(key);
        if (found != entries_.end() && found->second == mapping) entries_.erase(found);
    }

    // Forgets key and hands back its mapping (null when none was made).
    Pointer take(const Key& key) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return nullptr;
        Pointer mapping = std::move(found->second);
        entries_.erase(found);
        return mapping;
    }

    // The mapping of a made lock of key, or null.
    Pointer find(const Key& key) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = entries_.find(key);
        return found != entries_.end() ? found->second : nullptr;
    }

    // Runs f on the entries with the map held.
    template <typename F>
    auto with_entries(F&& f) {
        std::lock_guard<std::mutex> hold(mutex_);
        return f(static_cast<const Entries&>(entries_));
    }

private:
    std::mutex mutex_;
    Entries entries_;
};
