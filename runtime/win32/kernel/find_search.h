#pragma once
// Open guest searches (FindFirstFileA handles, kind 12).

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>

struct QorSRWSearch {
    HANDLE native = INVALID_HANDLE_VALUE;
    std::mutex mutex;
    bool closed = false;

    QorSRWSearch() = default;
    ~QorSRWSearch();
    QorSRWSearch(const QorSRWSearch&) = delete;
    QorSRWSearch& operator=(const QorSRWSearch&) = delete;
};

// Empty with ERROR_INVALID_HANDLE when the handle is not an open search.
std::shared_ptr<QorSRWSearch> qor_srw_win_find_search(uint32_t guest) noexcept;
