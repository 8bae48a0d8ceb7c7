/*
 * Keeps the TLS template and decides which thread block address the calling thread reports. The
 * template has to be stored before the first block is built, since each build reads it as it
 * stands then. A thread's own address lives in a thread-local variable where 0 means none, and the
 * main thread's address then takes its place. The template is guarded by its mutex, the main
 * address by being atomic.
 */
#include "win32/guest_threads.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

// One lock covers both fields, so a block cannot combine the bytes of one template with the length
// of another.
struct TlsTemplate {
    std::mutex mutex;
    std::vector<unsigned char> bytes;
    uint64_t value = 0;
};

TlsTemplate& tls_template() {
    static TlsTemplate instance;
    return instance;
}

std::atomic<uint32_t> g_main_teb{0};
thread_local bool t_thread_name_raise = false;
thread_local uint32_t t_thread_teb = 0;

}  // namespace

void qor_srw_guest_set_tls_template(const void* bytes, uint32_t length, uint64_t value) noexcept {
    TlsTemplate& t = tls_template();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        const auto* first = static_cast<const unsigned char*>(bytes);
        t.bytes.assign(first, first + (bytes != nullptr ? length : 0));
    } catch (const std::bad_alloc&) {
        t.bytes.clear();
    }
    t.value = value;
}

void qor_srw_guest_set_main_teb(uint32_t teb) noexcept { g_main_teb.store(teb); }

uint32_t qor_srw_guest_main_teb() noexcept { return g_main_teb.load(); }

void qor_srw_guest_teb_from_template(QorSRWGuestTebHolder* holder, uint32_t stack_limit,
                                     uint32_t stack_base) noexcept {
    TlsTemplate& t = tls_template();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The template's value is the zero-filled length after the copied bytes.
    const uint32_t zero_fill =
        t.value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(t.value);
    qor_srw_teb_create(holder, stack_limit, stack_base, t.bytes.data(),
                       static_cast<uint32_t>(t.bytes.size()), zero_fill);
}

uint32_t qor_srw_guest_current_teb() noexcept {
    return t_thread_teb != 0 ? t_thread_teb : g_main_teb.load();
}

void qor_srw_guest_set_thread_teb(uint32_t teb) noexcept { t_thread_teb = teb; }

QorSRWGuestTebHolder qor_srw_guest_env_for_stack(uint32_t stack_base, uint32_t stack_top) noexcept {
    QorSRWGuestTebHolder holder;
    // stack_base is the low end here, which the callee calls stack_limit.
    qor_srw_guest_teb_from_template(&holder, stack_base, stack_top);
    if (holder.block != nullptr) t_thread_teb = qor_srw_teb_guest_address(&holder);
    return holder;
}

void qor_srw_guest_env_release(QorSRWGuestTebHolder* holder) noexcept {
    if (holder == nullptr || holder->block == nullptr) return;
    // Compared before the free, while the holder still describes the block. An earlier block is
    // not restored here.
    if (t_thread_teb == qor_srw_teb_guest_address(holder)) t_thread_teb = 0;
    qor_srw_lowmem_free_if_set(holder);
}

bool qor_srw_win_in_thread_name_raise() noexcept { return t_thread_name_raise; }

void qor_srw_win_set_thread_name_raise(bool raising) noexcept { t_thread_name_raise = raising; }
