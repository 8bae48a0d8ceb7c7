// The engine-log hook: first occurrences only, the keyword gate before the options menu, the
// copied format and its escaping, and the cap of 48 keys. The seen table lives for the process,
// so one test walks through it in order.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/guest_abi.h"
#include "core/low_memory.h"
#include "guest_memory.h"
#include "patch_test_support.h"
#include "patches/code_patcher.h"
#include "patches/engine_log.h"
#include "patches/menu_hooks.h"

extern "C" {
void engine_print_90();
void guest_call_cdecl3();
void guest_cdecl3_return();
}

namespace {

// Places zero-ended strings one after another in a single low block and returns their guest
// addresses. Each step is the length plus 16, rounded down to 8, so the end byte fits: "filler"
// has 6 characters and takes 16 bytes. All strings of the test together must fit in 0x10000 bytes.
struct Strings {
    LowBlock block{0x10000};
    uint32_t next = 0;
    uint32_t put(const std::string& text) {
        const uint32_t at = block.address() + next;
        std::memcpy(guest_ptr(at), text.data(), text.size());
        reinterpret_cast<char*>(guest_ptr(at))[text.size()] = 0;
        next += static_cast<uint32_t>(text.size() + 16) & ~7u;
        return at;
    }
};

TEST(EngineLog, FirstOccurrencesGateAndCap) {
    Strings s;
    EventRecorder events;
    qor_srw_menu_hook_seen.store(0);
    // The number of events expected so far. An accepted call raises it inside its check; a refused
    // call is checked against the unchanged number.
    uint32_t logged = 0;
    const auto count = [&] { return static_cast<uint32_t>(events.named("qor-log").size()); };

    // Through the real replacement trampoline, written over an empty print function.
    uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    // FF 25 with a zero displacement jumps to the address stored in the next eight bytes. That
    // makes 6 + 8 = 14 bytes and reaches a target anywhere in the 64-bit space.
    const auto to = reinterpret_cast<uint64_t>(&qor_srw_guest_trampoline_h_00dd5650);
    std::memcpy(jump + 6, &to, 8);
    ASSERT_TRUE(
        qor_srw_patch_write_code_bytes(reinterpret_cast<void*>(&engine_print_90), jump, 14));
    GuestEnvironment env;
    const uint32_t heap_fmt = s.put("cPrimHeap overflow %d");
    // The first value is the function that guest_call_cdecl3 calls; the other three are that
    // function's arguments. The hook therefore sees the format, then 0x11 and 0x22 as arg1 and
    // arg2.
    const uint32_t args[4] = {guest_address_of(&engine_print_90), heap_fmt, 0x11, 0x22};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_call_cdecl3);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 4;
    call.check_values = true;
    QorSRWGuestCallResult r = qor_srw_guest_invoke(call);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(r.regs.eax, 0x5A5A5A5Au) << "the guest's EAX is kept";
    ASSERT_EQ(count(), ++logged);
    const PatchEvent first = events.named("qor-log")[0];
    EXPECT_EQ(first.category, "engine");
    EXPECT_EQ(first.code, guest_address_of(&guest_cdecl3_return));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", guest_address_of(&guest_cdecl3_return));
    EXPECT_EQ(member(first, "caller"), text);
    std::snprintf(text, sizeof text, "0x%08x", heap_fmt);
    EXPECT_EQ(member(first, "fmt_va"), text);
    EXPECT_EQ(member(first, "fmt"), "cPrimHeap overflow %d");
    EXPECT_EQ(member(first, "arg1"), "0x00000011");
    EXPECT_EQ(member(first, "arg2"), "0x00000022");

    // The arguments differ from the first call (1 and 2 instead of 0x11 and 0x22), so this also
    // shows that they are not part of the key.
    qor_srw_engine_log_hook(guest_address_of(&guest_cdecl3_return), heap_fmt, 1, 2);
    EXPECT_EQ(count(), logged) << "same call site and format: once";
    qor_srw_engine_log_hook(0x00A00000, heap_fmt, 1, 2);
    EXPECT_EQ(count(), ++logged) << "another call site";

    // A refused message must not be entered in the seen table: the same caller and format are sent
    // again after the menu flag is set, and must be logged then.
    const uint32_t loading = s.put("Loading stage %d");
    qor_srw_engine_log_hook(0x00A00010, loading, 0, 0);
    qor_srw_engine_log_hook(0x00A00010, s.put(""), 0, 0);
    qor_srw_engine_log_hook(0x00A00010, 0, 0, 0);
    EXPECT_EQ(count(), logged) << "before the options menu only keyword messages pass";

    // 6 + 194 = 200 characters, of which the first 96 are kept: "error " and 90 times 'a'.
    const std::string long_format = "error " + std::string(194, 'a');
    qor_srw_engine_log_hook(0x00A00020, s.put(long_format), 0, 0);
    ASSERT_EQ(count(), ++logged);
    EXPECT_EQ(member(events.named("qor-log").back(), "fmt"), long_format.substr(0, 96));

    // The byte 0x83 becomes the four characters \x83, whose backslash is then escaped for JSON
    // like the one in a\b. The space after \x83 in the literal also ends the hex escape.
    qor_srw_engine_log_hook(0x00A00030, s.put("heap \x83 \"q\" a\\b\n\t"), 0, 0);
    ASSERT_EQ(count(), ++logged);
    const std::string& detail = events.named("qor-log").back().detail;
    EXPECT_NE(detail.find("\"fmt\":\"heap \\\\x83 \\\"q\\\" a\\\\b\\n\\t\""), std::string::npos)
        << detail;

    // A format without an end before a guard page: copied up to the page.
    void* pages = qor_srw_lowmem_alloc(0x2000, PAGE_READWRITE, false, 0);
    ASSERT_NE(pages, nullptr);
    // The text starts 40 bytes before the end of the first page and has no zero byte there, so the
    // copy must stop after "Heap" and 36 times 'h'.
    auto* page = static_cast<char*>(pages);
    std::memset(page, 'h', 0x1000);
    std::memcpy(page + 0x1000 - 40, "Heap", 4);
    DWORD old;
    VirtualProtect(page + 0x1000, 0x1000, PAGE_READWRITE | PAGE_GUARD, &old);
    qor_srw_engine_log_hook(0x00A00040, guest_address_of(page + 0x1000 - 40), 0, 0);
    ASSERT_EQ(count(), ++logged);
    EXPECT_EQ(member(events.named("qor-log").back(), "fmt"), "Heap" + std::string(36, 'h'));
    // Windows clears PAGE_GUARD on the first access to such a page, so the flag still being set
    // proves that nothing read it.
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(page + 0x1000, &info, sizeof info);
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "the guard page is never touched";
    VirtualProtect(page + 0x1000, 0x1000, PAGE_READWRITE, &old);
    qor_srw_lowmem_free(pages);

    qor_srw_menu_hook_seen.store(1);
    qor_srw_engine_log_hook(0x00A00010, loading, 0, 0);
    EXPECT_EQ(count(), ++logged) << "after the menu every new message passes";
    qor_srw_engine_log_hook(0x00A00050, s.put(""), 0, 0);
    EXPECT_EQ(count(), ++logged) << "an empty one too";

    const uint32_t filler = s.put("filler");
    // Seven keys are used by now, so the loop adds 41. A new caller address each time makes a new
    // key from the same format.
    for (uint32_t caller = 0x00B00000; logged < 48; caller += 4) {
        qor_srw_engine_log_hook(caller, filler, 0, 0);
        ASSERT_EQ(count(), ++logged);
    }
    // Caller and format are new, the text has a keyword and the menu flag is set, so only the cap
    // can refuse this message.
    qor_srw_engine_log_hook(0x00C00000, s.put("heap error after the cap"), 0, 0);
    EXPECT_EQ(count(), 48u) << "48 keys at most";
    qor_srw_menu_hook_seen.store(0);
}

}  // namespace
