// The trampoline macros' frame contract, one synthetic method per kind hooked by the real
// installer and entered through the call gate: arguments, pops, EAX, kept registers, recursion
// and two threads inside one hook.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/guest_abi.h"
#include "guest_memory.h"
#include "patches/code_patcher.h"

extern "C" {
// These arrays are indexed by Kind, so the order of that enum is part of their layout.
extern uint64_t test_stub_slots[4];
extern uint32_t test_seen_eax[4];
extern uint32_t test_seen_a2[4];
void test_tr_post();
void test_tr_select();
void test_tr_state();
void test_tr_result();
void test_tr_replace();
void hooked_post();
void hooked_select();
void hooked_state();
void hooked_result();
void empty_cdecl();
void guest_call_method();
void guest_call_cdecl3();
void guest_cdecl3_return();
}

namespace {

// kKinds is the number of kinds and sizes the table below; a new kind goes before it and needs
// larger arrays above.
enum Kind { kPost, kSelect, kState, kResult, kKinds };

// The meaning of a to d depends on the body: mostly ECX and the stack arguments, but the
// function's EAX for the result body and the return address for the replacement.
struct Record {
    Kind kind;
    const char* body;
    DWORD thread;
    uint32_t a, b, c, d;
    uint32_t state[3];
};

std::mutex g_mutex;
std::vector<Record> g_log;
// Counts the threads that have arrived in rec_wait_body. It has to be zero before each pair
// starts, or the first thread would not wait.
std::atomic<int> g_waiting{0};

// Copies the state block at once, so a body may change it afterwards without altering its record.
// The record is built before the lock is taken.
void note(Kind kind, const char* body, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0,
          const uint32_t* state = nullptr) {
    Record r{kind, body, GetCurrentThreadId(), a, b, c, d, {0, 0, 0}};
    if (state != nullptr) std::memcpy(r.state, state, sizeof r.state);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.push_back(r);
}

// Returns copies in logging order and removes nothing, so clear_log is what separates one kind's
// records from the next.
std::vector<Record> take_log(Kind kind, const char* body) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Record> out;
    for (const Record& r : g_log) {
        if (r.kind == kind && std::strcmp(r.body, body) == 0) out.push_back(r);
    }
    return out;
}

void clear_log() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
}

}  // namespace

extern "C" void rec_post(uint32_t ecx, uint32_t a1) noexcept { note(kPost, "post", ecx, a1); }

extern "C" void rec_pre(uint32_t ecx, uint32_t a1, uint32_t a2_address) noexcept {
    // Logged before the write below, so d holds the argument as the caller passed it.
    note(kSelect, "pre", ecx, a1, a2_address, *guest_ptr(a2_address));
    *guest_ptr(a2_address) = 5;  // the live argument, as the menu body rewrites it
}

extern "C" void rec_post3(uint32_t ecx, uint32_t a1, uint32_t a2) noexcept {
    note(kSelect, "post", ecx, a1, a2);
}

extern "C" void rec_state_pre(uint32_t ecx, uint32_t a1, uint32_t* state) noexcept {
    // Recorded before the block is filled, so this record shows what the body was handed and the
    // post body's record shows what was kept.
    note(kState, "pre", ecx, a1, 0, 0, state);
    state[0] = ecx;
    state[1] = a1;
    state[2] = 0xABCu;
}

extern "C" void rec_state_post(uint32_t ecx, uint32_t a1, uint32_t* state) noexcept {
    note(kState, "post", ecx, a1, 0, 0, state);
}

// Flipping the top bit marks a replaced result: 0x10ED from the function reaches the caller as
// 0x800010ED.
extern "C" uint32_t rec_result(uint32_t eax) noexcept {
    note(kResult, "post", eax, 0);
    return eax ^ 0x80000000u;
}

// Shares kPost with the ordinary post body; the name "replace" is what keeps the two apart in
// take_log.
extern "C" void rec_replace(uint32_t ret, uint32_t a, uint32_t b, uint32_t c) noexcept {
    note(kPost, "replace", ret, a, b, c);
}

// Both threads must be inside the hooked function before either leaves it.
extern "C" uint32_t rec_wait_body() noexcept {
    g_waiting.fetch_add(1);
    // The unsigned difference stays right when the tick count wraps. After ten seconds the wait
    // ends, so a missing partner can't hang the test.
    const DWORD start = GetTickCount();
    while (g_waiting.load() < 2 && GetTickCount() - start < 10000) Sleep(1);
    return 0;
}

namespace {

struct KindInfo {
    Kind kind;
    const char* name;
    void (*function)();
    void (*trampoline)();
};

const KindInfo kKindTable[kKinds] = {
    {kPost, "post", &hooked_post, &test_tr_post},
    {kSelect, "pre+post", &hooked_select, &test_tr_select},
    {kState, "pre+post with state", &hooked_state, &test_tr_state},
    {kResult, "post with result", &hooked_result, &test_tr_result},
};

// The translated push ebp; mov ebp,esp; and esp,-16, with r11d as the guest stack pointer. The
// instructions take 5, 4, 3 and 4 bytes, so the 16 bytes end on an instruction boundary.
const uint8_t kPrologue[16] = {0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89,
                               0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0};

// Argument 2 as the hooked function computes with it: the select pre body rewrites it to 5.
uint32_t game_a2(Kind kind, uint32_t a2) { return kind == kSelect ? 5 : a2; }

// The first argument is the function to enter, as guest_call_method is the code the gate starts
// and the hooked function is only data to it. ECX and the two stack arguments follow.
QorSRWGuestCallResult call_method(const GuestEnvironment& env, void (*fn)(), uint32_t self,
                                  uint32_t a1, uint32_t a2) {
    const uint32_t args[4] = {guest_address_of(fn), self, a1, a2};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_call_method);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 4;
    // Makes the status cover the stack pops and kept registers too, so ok means more than that the
    // call returned.
    call.check_values = true;
    return qor_srw_guest_invoke(call);
}

struct TrampolineTest : ::testing::Test {
    // Runs once for the suite, because a hooked function no longer begins with kPrologue and could
    // not be matched a second time.
    static void SetUpTestSuite() {
        // All bits set: each prologue byte has to match exactly.
        const uint8_t mask[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (const KindInfo& k : kKindTable) {
            ASSERT_TRUE(qor_srw_patch_install_inline_hook(
                reinterpret_cast<void*>(k.function), kPrologue, mask, 16,
                reinterpret_cast<void*>(k.trampoline), &test_stub_slots[k.kind]))
                << k.name;
        }
        // jmp [rip+0] followed by its 64-bit target, 6 + 8 = 14 bytes. It overwrites empty_cdecl
        // outright, with no stub that leads back to the old code.
        uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
        const uint64_t to = reinterpret_cast<uint64_t>(&test_tr_replace);
        std::memcpy(jump + 6, &to, 8);
        ASSERT_TRUE(
            qor_srw_patch_write_code_bytes(reinterpret_cast<void*>(&empty_cdecl), jump, 14));
    }
    void SetUp() override {
        clear_log();
        ASSERT_TRUE(env.ok());
    }
    GuestEnvironment env;
};

TEST_F(TrampolineTest, FrameContractPerKind) {
    for (const KindInfo& k : kKindTable) {
        SCOPED_TRACE(k.name);
        clear_log();
        // A different ECX per kind, so a value left over from another kind's call would not match.
        const uint32_t self = 0x1000 + k.kind;
        QorSRWGuestCallResult r = call_method(env, k.function, self, 200, 0x22);
        EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok) << "two arguments popped, EBX..EBP kept";
        // The function returns a1 + a2 + ECX. For kPost that is 200 + 34 + 4096 = 4330; for
        // kSelect the rewritten argument gives 200 + 5 + 4097 = 4302.
        const uint32_t game_result = 200 + game_a2(k.kind, 0x22) + self;
        EXPECT_EQ(r.regs.eax, k.kind == kResult ? (game_result ^ 0x80000000u) : game_result);
        std::vector<Record> post = take_log(k.kind, "post");
        ASSERT_EQ(post.size(), 1u);
        switch (k.kind) {
        case kPost:
            EXPECT_EQ(test_seen_eax[kPost], 0x5A5A5A5Au) << "EAX reaches the hooked function";
            EXPECT_EQ(post[0].a, self);
            EXPECT_EQ(post[0].b, 200u);
            break;
        case kSelect: {
            std::vector<Record> pre = take_log(kSelect, "pre");
            ASSERT_EQ(pre.size(), 1u);
            EXPECT_EQ(pre[0].a, self);
            EXPECT_EQ(pre[0].b, 200u);
            EXPECT_EQ(pre[0].d, 0x22u) << "the pre body's address is argument 2's";
            EXPECT_EQ(test_seen_a2[kSelect], 5u) << "the function sees the rewritten argument";
            EXPECT_EQ(post[0].a, self);
            EXPECT_EQ(post[0].b, 200u);
            EXPECT_EQ(post[0].c, 0x22u) << "the post body gets argument 2 as it was at entry";
            break;
        }
        case kState: {
            std::vector<Record> pre = take_log(kState, "pre");
            ASSERT_EQ(pre.size(), 1u);
            // The block has to be zeroed for each call, before the pre body sees it.
            EXPECT_EQ(pre[0].state[0], 0u);
            EXPECT_EQ(pre[0].state[1], 0u);
            EXPECT_EQ(pre[0].state[2], 0u);
            EXPECT_EQ(post[0].a, self);
            EXPECT_EQ(post[0].b, 200u);
            EXPECT_EQ(post[0].state[0], self) << "the block is shared by both bodies";
            EXPECT_EQ(post[0].state[1], 200u);
            EXPECT_EQ(post[0].state[2], 0xABCu);
            EXPECT_EQ(test_seen_a2[kState], 0x22u);
            break;
        }
        case kResult:
            EXPECT_EQ(post[0].a, game_result) << "the body gets the function's EAX";
            break;
        default:
            break;
        }
    }
}

// With a1 = 3 the function is entered four times, ECX going up by one and a1 down by one per
// level. Each level needs its own saved frame, or an inner call would overwrite what the outer
// post body is to receive.
TEST_F(TrampolineTest, RecursionRunsPostBodiesInnermostFirst) {
    for (const KindInfo& k : kKindTable) {
        SCOPED_TRACE(k.name);
        clear_log();
        QorSRWGuestCallResult r = call_method(env, k.function, 0x2000, 3, 0x40);
        EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
        const uint32_t outer = 3 + game_a2(k.kind, 0x40) + 0x2000;
        EXPECT_EQ(r.regs.eax, k.kind == kResult ? (outer ^ 0x80000000u) : outer);
        std::vector<Record> post = take_log(k.kind, "post");
        ASSERT_EQ(post.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t depth = 3 - i;  // innermost (depth 3, a1 0) first
            if (k.kind == kResult) {
                // The two changes cancel out, so each level's EAX is the same: 3 + 0x40 + 0x2000 =
                // 0x2043. An inner call's flipped top bit must not show up here.
                EXPECT_EQ(post[i].a, (3 - depth) + game_a2(k.kind, 0x40) + 0x2000 + depth) << i;
            } else {
                EXPECT_EQ(post[i].a, 0x2000 + depth) << i;
                EXPECT_EQ(post[i].b, 3 - depth) << i;
            }
        }
    }
}

TEST_F(TrampolineTest, TwoThreadsInsideOneHook) {
    for (const KindInfo& k : kKindTable) {
        SCOPED_TRACE(k.name);
        clear_log();
        // Reset for each kind, since the count of two left by the previous pair would open the
        // barrier at once.
        g_waiting = 0;
        QorSRWGuestCallResult results[2];
        DWORD ids[2] = {0, 0};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                ids[t] = GetCurrentThreadId();
                // Each thread brings its own guest frame and FS base; the hook and its stub slot
                // are what the two share.
                GuestEnvironment own;
                results[t] = call_method(own, k.function, 0xA000 + 0x1000 * t, 1000, 7);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(g_waiting.load(), 2);
        std::vector<Record> post = take_log(k.kind, "post");
        ASSERT_EQ(post.size(), 2u);
        for (int t = 0; t < 2; ++t) {
            const uint32_t self = 0xA000 + 0x1000 * t;
            // The ECX values 0xA000 and 0xB000 keep the results apart: for kPost 1000 + 7 + 40960
            // = 41967 and 46063, so a mix-up between the threads changes the sum.
            const uint32_t game_result = 1000 + game_a2(k.kind, 7) + self;
            EXPECT_EQ(results[t].status, QorSRWGuestCallStatus::ok);
            EXPECT_EQ(results[t].regs.eax,
                      k.kind == kResult ? (game_result ^ 0x80000000u) : game_result);
            for (const Record& rec : post) {
                // The log order of the two threads is not fixed, so records are matched by thread
                // id.
                if (rec.thread != ids[t]) continue;
                EXPECT_EQ(rec.a, k.kind == kResult ? game_result : self);
            }
        }
    }
}

TEST_F(TrampolineTest, ReplacementKeepsEaxAndLeavesThePopsToTheCaller) {
    // The callee's address comes first again, then three arguments that the caller, not the
    // callee, has to pop.
    const uint32_t args[4] = {guest_address_of(&empty_cdecl), 0x11, 0x22, 0x33};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_call_cdecl3);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = args;
    call.arg_count = 4;
    call.check_values = true;
    QorSRWGuestCallResult r = qor_srw_guest_invoke(call);
    EXPECT_EQ(r.status, QorSRWGuestCallStatus::ok);
    // The replacement body returns nothing, so the caller's EAX has to come through the trampoline
    // unchanged.
    EXPECT_EQ(r.regs.eax, 0x5A5A5A5Au);
    std::vector<Record> log = take_log(kPost, "replace");
    ASSERT_EQ(log.size(), 1u);
    // The first value is the return address on the guest stack, which shows that the trampoline
    // reads the frame from its very top.
    EXPECT_EQ(log[0].a, guest_address_of(&guest_cdecl3_return));
    EXPECT_EQ(log[0].b, 0x11u);
    EXPECT_EQ(log[0].c, 0x22u);
    EXPECT_EQ(log[0].d, 0x33u);
}

}  // namespace
