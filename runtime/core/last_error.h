#pragma once
// Keeps the calling thread's last error across a scope (a writer or a lookup the caller must
// not see).

#include <windows.h>

class QorSRWLastErrorKeeper {
public:
    QorSRWLastErrorKeeper() noexcept : error_(GetLastError()) {}
    ~QorSRWLastErrorKeeper() { SetLastError(error_); }
    QorSRWLastErrorKeeper(const QorSRWLastErrorKeeper&) = delete;
    QorSRWLastErrorKeeper& operator=(const QorSRWLastErrorKeeper&) = delete;
    DWORD value() const noexcept { return error_; }

private:
    DWORD error_;
};
