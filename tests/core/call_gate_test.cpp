// The call gate, the entry thunks and the x86_* helpers, exercised through the gate with
// guest-ABI fixtures (gate_fixtures.asm).
#include <gtest/gtest.h>
#include <windows.h>

#include <array>

#include "core/guest_abi.h"
#include "guest_memory.h"

extern "C" {
void guest_wrap_probe();
void guest_calls_thunk_4();
void guest_use_helpers();
void guest_clobber();
void guest_add2();
void guest_pops_one_too_few();
void guest_pops_one_too_many();
void guest_breaks_canary();
void guest_changes_ebx();
void guest_changes_ebp();
void test_thunk_0();
void test_thunk_4();
void test_thunk_15();
void test_thunk_nested();
// Returns a mask of what the gate failed to preserve; 0 means that nothing changed.
uint32_t gate_preservation_probe(QorSRWGuestRegisters* regs, uint64_t code, uint32_t esp,
                                 uint32_t fs);
extern uint64_t qor_test_body_depth;
}

namespace {

// The thunk bodies write their arguments and count here, and the tests read them after the gate
// returns. Assigning a shorter list zeroes the remaining elements.
std::array<uint32_t, 15> g_seen_args;
uint32_t g_seen_count = 0;
uint32_t g_nested_inner_result = 0;
QorSRWGuestCallStatus g_nested_inner_status = QorSRWGuestCallStatus::ok;
// Must point to a live environment before test_thunk_nested runs, because test_nested_body
// dereferences it without a check.
GuestEnvironment* g_inner_env = nullptr;

}  // namespace

extern "C" uint32_t test_body_0() {
    g_seen_count = 0;
    return 0x1234;
}

extern "C" uint32_t test_body_4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    g_seen_args = {a, b, c, d};
    g_seen_count = 4;
    return a + b + c + d;
}

extern "C" uint64_t test_body_15(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                 uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10,
                                 uint32_t a11, uint32_t a12, uint32_t a13, uint32_t a14,
                                 uint32_t a15) {
    g_seen_args = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    g_seen_count = 15;
    // Only the low 32 bits reach the guest's EAX.
    return 0xABCD000000000000ull | 0x15151515u;
}

// Re-enters guest code from inside a thunk's body, on a second guest stack.
extern "C" uint32_t test_nested_body(uint32_t a, uint32_t b) {
    const uint32_t arg = a;
    QorSRWGuestCall call;
    // The inner guest function turns its argument 10 into 10 + 11 + 12 + 13 = 46. Adding b = 1000
    // gives 1046, which shows that b outlived the nested gate call.
    call.code = guest_address_of(&guest_calls_thunk_4);
    call.frame = g_inner_env->frame();
    call.fs_base = g_inner_env->fs_base();
    call.args = &arg;
    call.arg_count = 1;
    QorSRWGuestCallResult inner = qor_srw_guest_invoke(call);
    g_nested_inner_status = inner.status;
    g_nested_inner_result = inner.regs.eax;
    return inner.regs.eax + b;
}

namespace {

struct GateTest : ::testing::Test {
    GuestEnvironment env;

    void SetUp() override { ASSERT_TRUE(env.ok()); }

    // Calls `code` as the guest function with n arguments in a fresh frame (no canary).
    QorSRWGuestRegisters call(void (*code)(), const uint32_t* args, uint32_t n,
                              QorSRWGuestRegisters regs = {}) {
        uint32_t frame = env.frame();
        // Word 0 of the frame is the return slot, so argument i goes to word 1 + i, at byte frame
        // + 4 + 4 * i.
        for (uint32_t i = 0; i < n; ++i) guest_ptr(frame)[1 + i] = args[i];
        // Zero flags mean that the caller chose none. A test that needs particular flags has to
        // pass a nonzero value.
        if (regs.eflags == 0) regs.eflags = kQorSRWGuestInitialFlags;
        regs.esp = frame;
        // The gate overwrites the local copy of regs with the guest's final registers, and that
        // copy is returned.
        qor_srw_guest_call_gate(&regs, guest_address_of(code), frame, env.fs_base());
        return regs;
    }
};

TEST_F(GateTest, ThunksPopTheirArgumentsAndUseTheNativeStackTheyNeed) {
    struct Case {
        void (*thunk)();
        uint32_t args;
        uint32_t expected_eax;
        uint64_t native_depth;  // stack reserved for arguments plus the return address
    };
    const Case cases[] = {
        {test_thunk_0, 0, 0x1234, 8},
        {test_thunk_4, 4, 1 + 2 + 3 + 4, 8},
        {test_thunk_15, 15, 0x15151515, 0x60 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        uint32_t args[15];
        for (uint32_t i = 0; i < 15; ++i) args[i] = i + 1;
        qor_test_body_depth = 0;
        g_seen_count = 99;
        QorSRWGuestRegisters out = call(c.thunk, args, c.args);
        EXPECT_EQ(out.esp, env.frame() + 4 + 4 * c.args);
        EXPECT_EQ(out.eax, c.expected_eax);
        EXPECT_EQ(qor_test_body_depth, c.native_depth);
        ASSERT_EQ(g_seen_count, c.args);
        for (uint32_t i = 0; i < c.args; ++i)
            EXPECT_EQ(g_seen_args[i], i + 1) << "argument " << i + 1;
    }
}

TEST_F(GateTest, ArgumentsAreZeroExtendedThirtyTwoBitWords) {
    uint32_t args[15];
    // Each word has bit 31 set and its own value in bits 24 to 27, so swapped arguments show up: i
    // = 3 gives 0x83FFFFFF and i = 14 gives 0x8EFFFFFF.
    for (uint32_t i = 0; i < 15; ++i) args[i] = 0x80000000u | (i << 24) | 0xFFFFFFu;
    QorSRWGuestRegisters out = call(test_thunk_15, args, 15);
    EXPECT_EQ(out.esp, env.frame() + 64);
    ASSERT_EQ(g_seen_count, 15u);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(g_seen_args[i], args[i]);
}

TEST_F(GateTest, GuestStackPointerWrapsAtFourGiB) {
    // The low-memory manager may already hold the last 64 KiB as a plain reservation.
    void* const wanted = reinterpret_cast<void*>(0xFFFF0000ull);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(wanted, &info, sizeof info), sizeof info);
    const bool reserved_before = info.State == MEM_RESERVE;
    void* top = VirtualAlloc(
        wanted, 0x10000, reserved_before ? MEM_COMMIT : MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_EQ(top, wanted) << "the last 64 KiB below 4 GiB is taken";
    QorSRWGuestRegisters regs{};
    regs.ecx = 0xFFFFFFFC;  // the return slot of the 0-argument call
    QorSRWGuestRegisters out = call(guest_wrap_probe, nullptr, 0, regs);
    EXPECT_EQ(out.ecx, 0u) << "ESP after the pop";
    EXPECT_EQ(out.edx, 0u) << "upper half of r11";
    EXPECT_EQ(out.esp, env.frame() + 4);
    VirtualFree(top, reserved_before ? 0x10000 : 0, reserved_before ? MEM_DECOMMIT : MEM_RELEASE);
}

TEST_F(GateTest, NestedGateReturnsToAThunkThatStillPopsItsOwnArguments) {
    // The nested call gets an environment of its own, so its frame does not overwrite the outer
    // one, whose return address and arguments are still needed.
    GuestEnvironment inner;
    ASSERT_TRUE(inner.ok());
    g_inner_env = &inner;
    const uint32_t args[2] = {10, 1000};
    QorSRWGuestRegisters out = call(test_thunk_nested, args, 2);
    g_inner_env = nullptr;
    EXPECT_EQ(g_nested_inner_status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(g_nested_inner_result, 10u + 11u + 12u + 13u);
    EXPECT_EQ(out.eax, 10u + 11u + 12u + 13u + 1000u);
    // The outer thunk still pops 4 bytes of return address and 8 bytes of arguments after the
    // inner call has moved ESP on another stack.
    EXPECT_EQ(out.esp, env.frame() + 12);
}

TEST_F(GateTest, NativeCalleeSavedRegistersSurviveAndDirectionFlagIsCleared) {
    QorSRWGuestRegisters regs{};
    regs.eflags = kQorSRWGuestInitialFlags;
    regs.esp = env.frame();
    uint32_t changed = gate_preservation_probe(&regs, guest_address_of(&guest_clobber), env.frame(),
                                               env.fs_base());
    EXPECT_EQ(changed, 0u) << std::hex << "mask " << changed;
    EXPECT_NE(regs.eflags & 0x400, 0u) << "the guest's own flags are reported as it left them";
    EXPECT_EQ(regs.ebx, 0xFFFFFFFFu);
    EXPECT_EQ(regs.esp, env.frame() + 4);
}

TEST_F(GateTest, GateLoadsAndReportsAllGuestRegisters) {
    QorSRWGuestRegisters regs{};
    regs.eax = 1;
    regs.ebx = 2;
    regs.ecx = 3;
    regs.edx = 4;
    regs.esi = 5;
    regs.edi = 6;
    regs.ebp = 7;
    regs.eflags = kQorSRWGuestInitialFlags | 0x1;  // CF
    const uint32_t args[2] = {40, 2};
    QorSRWGuestRegisters out = call(guest_add2, args, 2, regs);
    EXPECT_EQ(out.eax, 42u);
    EXPECT_EQ(out.ebx, 2u);
    EXPECT_EQ(out.ecx, 3u);
    EXPECT_EQ(out.edx, 4u);
    EXPECT_EQ(out.esi, 5u);
    EXPECT_EQ(out.edi, 6u);
    EXPECT_EQ(out.ebp, 7u);
    EXPECT_EQ(out.esp, env.frame() + 12);
    // The guest's 40 + 2 clears the CF it was given and sets none of PF AF ZF SF OF (42 has an
    // odd number of one bits); IF and bit 1 stay, TF and DF stay clear.
    EXPECT_EQ(out.eflags & 0xFD7u, 0x202u) << std::hex << out.eflags;
}

TEST_F(GateTest, MemoryHelpersMoveWordsAndKeepTheFlags) {
    constexpr uint32_t kArithmetic = 0x8D5;  // CF PF AF ZF SF OF
    const uint32_t flag_sets[] = {kQorSRWGuestInitialFlags, kQorSRWGuestInitialFlags | kArithmetic};
    for (uint32_t flags : flag_sets) {
        SCOPED_TRACE(flags);
        uint32_t* cell = guest_ptr(env.stack_top() - 0x40);
        *cell = 0;
        QorSRWGuestRegisters regs{};
        regs.eflags = flags;
        regs.ecx = env.stack_top() - 0x40;
        regs.edx = 0xCAFEF00D;
        regs.esi = 0x900;  // inside the guest thread block's TLS data
        regs.edi = 0x5EED5EED;
        QorSRWGuestRegisters out = call(guest_use_helpers, nullptr, 0, regs);
        EXPECT_EQ(*cell, 0xCAFEF00Du);
        EXPECT_EQ(out.eax, 0xCAFEF00Du);
        EXPECT_EQ(guest_ptr(env.fs_base())[0x900 / 4], 0x5EED5EEDu);
        EXPECT_EQ(out.ebx, 0x5EED5EEDu);
        EXPECT_EQ(out.eflags & kArithmetic, flags & kArithmetic);
        EXPECT_EQ(out.esp, env.frame() + 4);
    }
}

struct FrameCase {
    const char* name;
    void (*callee)();
    // When set, the invoke puts known values such as kQorSRWCheckEbx into registers and reports a
    // callee that changed them. When clear, the same change goes unnoticed, as the last case
    // shows.
    bool check_values;
    QorSRWGuestCallStatus expected;
};

TEST_F(GateTest, CallbackFrameChecksCatchBrokenCallees) {
    const FrameCase cases[] = {
        {"correct callee", guest_add2, true, QorSRWGuestCallStatus::ok},
        {"pops one too few", guest_pops_one_too_few, false, QorSRWGuestCallStatus::stack_pointer},
        {"pops one too many", guest_pops_one_too_many, false, QorSRWGuestCallStatus::stack_pointer},
        {"writes over the canary", guest_breaks_canary, false, QorSRWGuestCallStatus::canary},
        {"changes EBX", guest_changes_ebx, true, QorSRWGuestCallStatus::registers},
        {"changes EBP", guest_changes_ebp, true, QorSRWGuestCallStatus::registers},
        {"changes EBX without check values", guest_changes_ebx, false, QorSRWGuestCallStatus::ok},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t args[2] = {20, 22};
        QorSRWGuestCall call;
        call.code = guest_address_of(c.callee);
        call.frame = env.frame();
        call.fs_base = env.fs_base();
        call.args = args;
        call.arg_count = 2;
        call.check_values = c.check_values;
        QorSRWGuestCallResult result = qor_srw_guest_invoke(call);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(guest_ptr(env.frame())[1], 20u);
        if (c.expected == QorSRWGuestCallStatus::ok && c.callee == guest_add2) {
            EXPECT_EQ(result.regs.eax, 42u);
            EXPECT_EQ(result.regs.ebx, kQorSRWCheckEbx);
            EXPECT_EQ(guest_ptr(env.frame())[3], kQorSRWGuestCanary);
        }
    }
}

// The frame lies 0x100 bytes below the end of a 64 KiB block: 0x10000000 + 0x10000 - 0x100 =
// 0x1000FF00. A block at 0xFFFF0000 would end exactly at 4 GiB and is refused with 0, which makes
// 0xFFFE0000 the highest one accepted here. A null block also gives 0.
TEST(CallbackFrame, BlockMustEndBelowFourGiB) {
    EXPECT_EQ(qor_srw_callback_frame_for_block(0x10000000), 0x1000FF00u);
    EXPECT_EQ(qor_srw_callback_frame_for_block(0xFFFE0000), 0xFFFEFF00u);
    EXPECT_EQ(qor_srw_callback_frame_for_block(0xFFFF0000), 0u);
    EXPECT_EQ(qor_srw_callback_frame_for_block(0x100000000ull), 0u);
    EXPECT_EQ(qor_srw_callback_frame_for_block(0), 0u);
}

}  // namespace
