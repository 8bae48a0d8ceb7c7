/*
 * Keeps one process-wide atomic flag, initially off, that any thread may read.
 */
#include "win32/verbose_trace.h"

#include <atomic>

namespace {

std::atomic<bool> g_verbose{false};

}  // namespace

void qor_srw_win_set_verbose_trace(bool on) noexcept { g_verbose.store(on); }

bool qor_srw_win_verbose_trace_enabled() noexcept { return g_verbose.load(); }
