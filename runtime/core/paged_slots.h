#pragma once
// A sparse array of slots indexed by a small integer, read without locks: a directory of page
// pointers, each page allocated on first write and published by a release store. Pages are kept
// until the array is destroyed, so a reader holding a page pointer never sees it freed.
// Writers serialise among themselves (the owner's lock). No Windows headers: built natively too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <typename Slot, unsigned IndexBits, unsigned PageBits>
class QorSRWPagedSlots {
    static_assert(PageBits < IndexBits && IndexBits < 32);

public:
    static constexpr uint32_t kCapacity = 1u << IndexBits;
    static constexpr uint32_t kPageSlots = 1u << PageBits;
    static constexpr uint32_t kPages = 1u << (IndexBits - PageBits);

    QorSRWPagedSlots() = default;
    QorSRWPagedSlots(const QorSRWPagedSlots&) = delete;
    QorSRWPagedSlots& operator=(const QorSRWPagedSlots&) = delete;
    ~QorSRWPagedSlots() { reset(); }

    // The slot at `index`, or null when its page was never made. Any reader, any time.
    const Slot* find(uint32_t index) const noexcept {
        if (index >= kCapacity) return nullptr;
        Page** directory = directory_.load(std::memory_order_acquire);
        if (directory == nullptr) return nullptr;
        Page* page =
            std::atomic_ref<Page*>(directory[index >> PageBits]).load(std::memory_order_acquire);
        if (page == nullptr) return nullptr;
        return &page->slots[index & (kPageSlots - 1)];
    }

    // Writers only: the slot at `index`, making its page; null when out of memory or range.
    Slot* make(uint32_t index) noexcept {
        if (index >= kCapacity) return nullptr;
        Page** directory = directory_.load(std::memory_order_relaxed);
        if (directory == nullptr) {
            // Zeroed pages of the directory stay untouched until a page pointer is written there.
            directory = static_cast<Page**>(std::calloc(kPages, sizeof(Page*)));
            if (directory == nullptr) return nullptr;
            directory_.store(directory, std::memory_order_release);
        }
        std::atomic_ref<Page*> cell(directory[index >> PageBits]);
        Page* page = cell.load(std::memory_order_relaxed);
        if (page == nullptr) {
            page = new (std::nothrow) Page();
            if (page == nullptr) return nullptr;
            page->next = made_;
            made_ = page;
            cell.store(page, std::memory_order_release);
            pages_.fetch_add(1, std::memory_order_relaxed);
        }
        return &page->slots[index & (kPageSlots - 1)];
    }

    // Writers only, with the slot's page made: the slot at `index`.
    Slot* existing(uint32_t index) noexcept { return const_cast<Slot*>(find(index)); }

    size_t pages() const noexcept { return pages_.load(std::memory_order_relaxed); }

    // Frees every page: only when no reader can run (destruction, re-initialisation).
    void reset() noexcept {
        Page** directory = directory_.exchange(nullptr, std::memory_order_acq_rel);
        if (directory == nullptr) return;
        while (made_ != nullptr) {
            Page* next = made_->next;
            delete made_;
            made_ = next;
        }
        std::free(directory);
        pages_.store(0, std::memory_order_relaxed);
    }

private:
    struct Page {
        Slot slots[kPageSlots];
        Page* next = nullptr;  // every page made, for the destructor
    };
    static_assert(std::atomic_ref<Page*>::required_alignment <= alignof(std::max_align_t));

    std::atomic<Page**> directory_{nullptr};
    std::atomic<size_t> pages_{0};
    Page* made_ = nullptr;
};
