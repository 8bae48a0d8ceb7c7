// Guest vtables: calls through built vtables of test interfaces (made by the runtime's own
// generator), the invalid-slot texts of the real declarations reached through their trap
// thunks from guest code, and the real declarations against the interfaces' published shape.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com_test_vtables.h"
#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_abi.h"
#include "guest_memory.h"

extern "C" {
void guest_invoke_method();
// Never called here. Its address is what a trap must report as the guest return address when the
// call came from guest_invoke_method; guest_call_through_return serves guest_call_through in the
// same way.
void guest_invoke_method_return();
void guest_call_through();
void guest_call_through_return();
void test_device_slot_beyond_table();
void test_index_buffer_slot_beyond_table();
void test_buffer_of_no_kind();
}

namespace {

// Holds the arguments of the latest handler call, `this` first. A test clears it before calling,
// so an empty list afterwards means that no handler ran.
std::vector<uint32_t> g_handler_args;

void seen(std::initializer_list<uint32_t> args) { g_handler_args.assign(args); }

}  // namespace

// Handlers of the test interfaces.
extern "C" uint32_t qor_srw_com_IQorTestWidget_Ping(uint32_t self) noexcept {
    seen({self});
    return 0x50494E47;
}
extern "C" uint32_t qor_srw_com_IQorTestWidget_Present(uint32_t self, uint32_t a, uint32_t b,
                                                       uint32_t c, uint32_t d) noexcept {
    seen({self, a, b, c, d});
    return 0x88760868;  // D3DERR_DEVICELOST
}
extern "C" uint32_t qor_srw_com_IQorTestWidget_Stretch(uint32_t self, uint32_t a2, uint32_t a3,
                                                       uint32_t a4, uint32_t a5, uint32_t a6,
                                                       uint32_t a7, uint32_t a8,
                                                       uint32_t a9) noexcept {
    seen({self, a2, a3, a4, a5, a6, a7, a8, a9});
    // Combines the first word after `this` with the last one, so the result depends on both ends
    // of the argument list. The subtraction is modulo 2^32: 0xFFFFFFF9 - 0x80000002 = 0x7FFFFFF7.
    return a9 - a2;
}
extern "C" uint32_t qor_srw_com_IQorTestRedBox_Open(uint32_t self, uint32_t a) noexcept {
    seen({self, a});
    return 0xED;
}
extern "C" uint32_t qor_srw_com_IQorTestBlueBox_Open(uint32_t self, uint32_t a) noexcept {
    seen({self, a});
    return 0xB1;
}
extern "C" uint32_t qor_srw_com_IQorTestGadget_Spin(uint32_t self) noexcept { return self; }
extern "C" uint32_t qor_srw_com_IQorTestGadget_Stop(uint32_t self) noexcept { return self; }

namespace {

// A guest object: a cell holding its vtable's address, with room for the arguments behind it.
struct GuestObject {
    LowBlock block{0x1000};
    uint32_t address() const { return block.address(); }
    uint32_t argv() const { return block.address() + 0x100; }

    // The first word of a COM object is its vtable pointer, here a 32-bit guest address.
    void set_vtable(uint32_t vtable) { *guest_ptr(address()) = vtable; }
    void set_args(const std::vector<uint32_t>& args) {
        for (size_t i = 0; i < args.size(); ++i) guest_ptr(argv())[i] = args[i];
    }
};

// Everything the fatal trap or an exception reported on a trap thread.
struct TrapReport {
    // A value of 3 stands for a thread that did not end within the ten seconds it is given.
    DWORD thread_exit = 0;  // 0: the trap callback ran; 1: an exception; 2: the call returned
    std::string text;
    uint32_t guest_return = 0;
    uint32_t guest_esp = 0;
    DWORD exception = 0;
    DWORD exception_flags = 0;
};

// Written by the trap thread and read by the runner only after waiting for that thread's end,
// which is why it needs no lock. Only one trap thread may run at a time.
TrapReport g_report;
// Tells the exception handler which thread it may end. It is 0 between runs, which matches no
// thread.
std::atomic<DWORD> g_trap_thread{0};

void record_trap(const char* what, uint32_t guest_return, uint32_t guest_esp) {
    g_report.text = what != nullptr ? what : "(null)";
    g_report.guest_return = guest_return;
    g_report.guest_esp = guest_esp;
    ExitThread(0);  // the fatal trap never returns; neither does its thread
}

// Vectored handlers see the exceptions of the whole process, so those of other threads are passed
// on. On the trap thread the code and flags are saved and the thread ends at once, before
// frame-based handlers get a turn.
LONG CALLBACK end_trap_thread_on_exception(EXCEPTION_POINTERS* info) {
    if (GetCurrentThreadId() != g_trap_thread.load()) return EXCEPTION_CONTINUE_SEARCH;
    g_report.exception = info->ExceptionRecord->ExceptionCode;
    g_report.exception_flags = info->ExceptionRecord->ExceptionFlags;
    ExitThread(1);
}

DWORD WINAPI trap_thread_main(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    // Reached only when the body returned, meaning that neither a trap nor an exception ended the
    // thread.
    return 2;
}

// Runs body on a thread of its own, which a trap or an exception may end.
TrapReport run_on_trap_thread(std::function<void()> body) {
    g_report = {};
    qor_srw_com_set_trap_callback(record_trap);
    // The argument 1 puts the handler at the front of the list, ahead of those registered earlier.
    void* handler = AddVectoredExceptionHandler(1, end_trap_thread_on_exception);
    DWORD id = 0;
    // The thread starts suspended so that its id can be stored before the body runs. Otherwise an
    // early exception would not be recognised as belonging to the trap thread.
    HANDLE thread = CreateThread(nullptr, 0, trap_thread_main, &body, CREATE_SUSPENDED, &id);
    TrapReport report;
    if (thread != nullptr) {
        g_trap_thread = id;
        ResumeThread(thread);
        if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) {
            // The copy is taken only once the thread has ended, so a timeout never reads a report
            // that is still being written. The exit code then tells which way the thread ended.
            report = g_report;
            GetExitCodeThread(thread, &report.thread_exit);
        } else {
            report.thread_exit = 3;
        }
        CloseHandle(thread);
    }
    // Cleared before the handler is removed, so later exceptions on other threads are left alone
    // even if the system reuses the thread id.
    g_trap_thread = 0;
    RemoveVectoredExceptionHandler(handler);
    qor_srw_com_set_trap_callback(nullptr);
    return report;
}

// Calls slot `slot` of `object` from guest code with `args` after `this`.
QorSRWGuestCallResult call_method(const GuestEnvironment& env, GuestObject& object, uint32_t slot,
                                  const std::vector<uint32_t>& args) {
    object.set_args(args);
    // The gate always passes these four words, however many arguments the method takes. The guest
    // fixture gets the count and the address of the method's arguments and pushes them itself.
    const uint32_t words[4] = {object.address(), slot, static_cast<uint32_t>(args.size()),
                               object.argv()};
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_invoke_method);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    call.args = words;
    call.arg_count = 4;
    return qor_srw_guest_invoke(call);
}

// Calls `target` from guest code through guest_call_through.
QorSRWGuestCallResult call_through(const GuestEnvironment& env, uint32_t target) {
    QorSRWGuestCall call;
    call.code = guest_address_of(&guest_call_through);
    call.frame = env.frame();
    call.fs_base = env.fs_base();
    // Points at this function's own parameter, which lives until the invoke has returned.
    call.args = &target;
    call.arg_count = 1;
    return qor_srw_guest_invoke(call);
}

struct ComVtableTest : ::testing::Test {
    GuestEnvironment env;
    GuestObject object;
    void SetUp() override { ASSERT_TRUE(env.ok() && object.block.ok()); }
};

TEST_F(ComVtableTest, HandledSlotsPopTheirWordsAndReturnTheHandlersResult) {
    struct Case {
        const char* name;
        uint32_t (*vtable)();
        uint32_t slot;
        std::vector<uint32_t> args;  // after `this`
        uint32_t eax;
    };
    const Case cases[] = {
        {"this alone", qor_srw_com_vtable_IQorTestWidget, 0, {}, 0x50494E47},
        {"this and four words, like Present",
         qor_srw_com_vtable_IQorTestWidget,
         2,
         {0x11, 0x22, 0x33, 0x44},
         0x88760868},
        {"words beyond the fourth on the native stack",
         qor_srw_com_vtable_IQorTestWidget,
         3,
         {0x80000002, 3, 4, 5, 6, 7, 8, 0xFFFFFFF9},
         0xFFFFFFF9 - 0x80000002},
        {"red box of the shared-reporter pair", qor_srw_com_vtable_IQorTestRedBox, 0, {7}, 0xED},
        {"blue box of the shared-reporter pair", qor_srw_com_vtable_IQorTestBlueBox, 0, {9}, 0xB1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object.set_vtable(c.vtable());
        g_handler_args.clear();
        QorSRWGuestCallResult result = call_method(env, object, c.slot, c.args);
        EXPECT_EQ(result.status, QorSRWGuestCallStatus::ok);
        EXPECT_EQ(result.regs.ecx, 0u) << "the thunk popped a different number of bytes";
        EXPECT_EQ(result.regs.eax, c.eax);
        std::vector<uint32_t> expected{object.address()};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(g_handler_args, expected);
    }
}

TEST_F(ComVtableTest, TrapSlotsOfABuiltVtableReportTheirInterfaceAndMethod) {
    struct Case {
        uint32_t (*vtable)();
        uint32_t slot;
        const char* text;
    };
    const Case cases[] = {
        {qor_srw_com_vtable_IQorTestWidget, 1, "IQorTestWidget::Unsupported"},
        {qor_srw_com_vtable_IQorTestWidget, 4, "IQorTestWidget::Retired"},
        {qor_srw_com_vtable_IQorTestRedBox, 1, "IQorTestRedBox::Paint"},
        {qor_srw_com_vtable_IQorTestBlueBox, 1, "IQorTestBlueBox::Paint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        object.set_vtable(c.vtable());
        // The call does not come back when the trap works: record_trap ends the thread from within
        // it, so there is no result to look at.
        TrapReport report = run_on_trap_thread([&] { call_method(env, object, c.slot, {}); });
        ASSERT_EQ(report.thread_exit, 0u) << std::hex << "exception 0x" << report.exception;
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.guest_return, guest_address_of(&guest_invoke_method_return));
        // The fixture starts with ESP at the frame. Pushing `this` and then the return address
        // takes 4 bytes each, and no further arguments are passed.
        EXPECT_EQ(report.guest_esp, env.frame() - 8) << "`this` and the return address pushed";
    }
}

TEST_F(ComVtableTest, ConcurrentFirstUsersGetTheSameFullyBuiltVtable) {
    // The thunk addresses in slot order, which is exactly what the finished vtable must contain.
    const uint32_t expected[3] = {guest_address_of(&qor_srw_thunk_IQorTestGadget_Spin),
                                  guest_address_of(&qor_srw_thunk_IQorTestGadget_Jam),
                                  guest_address_of(&qor_srw_thunk_IQorTestGadget_Stop)};
    constexpr int kThreads = 8;
    // Start barrier: each thread counts itself off and spins until the count reaches 0, so that
    // all eight ask for the vtable at nearly the same moment. The race exists only on the first
    // request, so no other test may build the gadget's vtable before this one.
    std::atomic<int> waiting{kThreads};
    uint32_t addresses[kThreads] = {};
    bool complete[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            addresses[i] = qor_srw_com_vtable_IQorTestGadget();
            // Compared within the thread, right after the address was received. After the joins, a
            // vtable handed out too early would already be full and look correct.
            complete[i] = std::memcmp(guest_ptr(addresses[i]), expected, sizeof expected) == 0;
        });
    }
    // Joining makes the plain arrays that the threads wrote visible to this thread before they are
    // read.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(addresses[i], 0u);
        EXPECT_EQ(addresses[i], addresses[0]) << "thread " << i;
        EXPECT_TRUE(complete[i]) << "thread " << i << " saw a vtable not yet filled";
    }
}

TEST(ComVtableFill, AddressesAboveFourGiBRaiseTheNonContinuableException) {
    static uint32_t low_vtable[2];
    void* const high = VirtualAlloc(reinterpret_cast<void*>(0x300000000ull), 0x1000,
                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(high, nullptr);
    ASSERT_GT(reinterpret_cast<uint64_t>(high), 0xFFFFFFFFull);
    struct Case {
        const char* name;
        uint32_t* vtable;
        QorSRWComThunk second;
    };
    const Case cases[] = {
        {"a thunk above 4 GiB", low_vtable, reinterpret_cast<QorSRWComThunk>(0x100000000ull)},
        {"the vtable itself above 4 GiB", static_cast<uint32_t*>(high),
         &qor_srw_thunk_IQorTestGadget_Jam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QorSRWComThunk thunks[2] = {&qor_srw_thunk_IQorTestGadget_Spin, c.second};
        TrapReport report =
            run_on_trap_thread([&] { qor_srw_com_fill_vtable(c.vtable, thunks, 2); });
        EXPECT_EQ(report.thread_exit, 1u);
        EXPECT_EQ(report.exception, 0xC00000BBu);
        EXPECT_NE(report.exception_flags & EXCEPTION_NONCONTINUABLE, 0u);
    }
    VirtualFree(high, 0, MEM_RELEASE);
}

TEST_F(ComVtableTest, RealTrapThunksReportTheExactInvalidSlotTexts) {
    struct Case {
        void (*thunk)();
        const char* text;
    };
    // Vertex and index buffers share one reporter, so their texts show whether it picks the right
    // name. A buffer that is neither gets the common name IDirect3DBuffer9, and slots past the end
    // of a table are reported as invalid-slot.
    const Case cases[] = {
        {qor_srw_thunk_IDirect3DDevice9_GetAvailableTextureMem,
         "IDirect3DDevice9::GetAvailableTextureMem"},
        {qor_srw_thunk_IDirect3DVertexBuffer9_GetPrivateData,
         "IDirect3DVertexBuffer9::GetPrivateData"},
        {qor_srw_thunk_IDirect3DIndexBuffer9_GetPrivateData,
         "IDirect3DIndexBuffer9::GetPrivateData"},
        {test_device_slot_beyond_table, "IDirect3DDevice9::invalid-slot"},
        {test_index_buffer_slot_beyond_table, "IDirect3DIndexBuffer9::invalid-slot"},
        {test_buffer_of_no_kind, "IDirect3DBuffer9::invalid-slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TrapReport report =
            run_on_trap_thread([&] { call_through(env, guest_address_of(c.thunk)); });
        ASSERT_EQ(report.thread_exit, 0u) << std::hex << "exception 0x" << report.exception;
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.guest_return, guest_address_of(&guest_call_through_return));
        // Only the return address is pushed here, since guest_call_through calls its target
        // without `this`; hence 4 bytes instead of 8.
        EXPECT_EQ(report.guest_esp, env.frame() - 4);
    }
}

// The real declarations, as data.
struct DeclaredInterface {
    const char* iface;
    const char* stem;
    uint32_t slots;
};
struct DeclaredSlot {
    const char* iface;
    uint32_t slot;
    const char* method;
    int args;         // kQorSRWComTrap for a trap
    void (*thunk)();  // trap slots only: handled thunks exist only with their handlers
};

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots) {#iface, #stem, slots},
#define QOR_COM_METHOD(iface, slot, method, args)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
const DeclaredInterface kDeclaredInterfaces[] = {
#include "core/com_interfaces.h"
};

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)
#define QOR_COM_METHOD(iface, slot, method, args) {#iface, slot, #method, args, nullptr},
#define QOR_COM_TRAP(iface, slot, method) \
    {#iface, slot, #method, kQorSRWComTrap, &qor_srw_thunk_##iface##_##method},
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
const DeclaredSlot kDeclaredSlots[] = {
#include "core/com_interfaces.h"
};

// What each interface's published declaration and the bridge make of it: the reporter's stem,
// the name the reports use, the slot count and how many slots are handled.
struct Published {
    const char* stem;
    const char* report_name;
    uint32_t slots;
    uint32_t handled;
};
const std::map<std::string, Published> kPublished = {
    {"IDirect3D9", {"IDirect3D9", "IDirect3D9", 17, 16}},
    {"IDirect3DDevice9", {"IDirect3DDevice9", "IDirect3DDevice9", 119, 60}},
    {"IDirect3DTexture9", {"IDirect3DTexture9", "IDirect3DTexture9", 22, 19}},
    {"IDirect3DCubeTexture9", {"IDirect3DCubeTexture9", "IDirect3DCubeTexture9", 22, 17}},
    {"IDirect3DSurface9", {"IDirect3DSurface9", "IDirect3DSurface9", 17, 9}},
    {"IDirect3DIndexBuffer9", {"IDirect3DBuffer9", "IDirect3DIndexBuffer9", 14, 11}},
    {"IDirect3DVertexBuffer9", {"IDirect3DBuffer9", "IDirect3DVertexBuffer9", 14, 11}},
    {"IDirect3DVertexDeclaration9",
     {"IDirect3DVertexDeclaration9", "IDirect3DVertexDeclaration9", 5, 5}},
    {"IDirect3DPixelShader9", {"IDirect3DPixelShader9", "IDirect3DPixelShader9", 5, 5}},
    {"IDirect3DVertexShader9", {"IDirect3DVertexShader9", "IDirect3DVertexShader9", 5, 5}},
    {"IDirect3DQuery9", {"IDirect3DQuery9", "IDirect3DQuery9", 8, 8}},
    {"ID3DXConstantTable", {"ID3DXConstantTable", "ID3DXConstantTable", 27, 6}},
    {"IStream", {"IStream", "IStream", 14, 10}},
    {"IPicture", {"IPicture", "IPicture", 17, 15}},
    {"IMMDeviceEnumerator", {"IMMDeviceEnumerator", "IMMDeviceEnumerator", 8, 5}},
    {"IDirectInput8A", {"IDirectInput8A", "IDirectInput8A", 11, 8}},
    {"IDirectInputDevice8A", {"IDirectInputDevice8A", "IDirectInputDevice8A", 32, 11}},
    {"IXAudio2", {"IXAudio2_27", "IXAudio2(2.7)", 16, 15}},
    {"IXAudio2MasteringVoice", {"IXAudio2MasteringVoice_27", "IXAudio2MasteringVoice(2.7)", 19, 4}},
    {"IXAudio2SourceVoice", {"IXAudio2SourceVoice_27", "IXAudio2SourceVoice(2.7)", 29, 19}},
    {"IDirectSound8", {"IDirectSound8", "IDirectSound8", 12, 10}},
    {"IDirectSoundBuffer8", {"IDirectSoundBuffer8", "IDirectSoundBuffer", 24, 20}},
};

TEST(ComDeclarations, EveryInterfaceHasItsPublishedSlotsAndHandledCount) {
    ASSERT_EQ(std::size(kDeclaredInterfaces), kPublished.size());
    // The sum of the slot counts in kPublished.
    EXPECT_EQ(std::size(kDeclaredSlots), 457u);
    // Counted from the individual slot entries, so the number an interface declares for itself is
    // checked against the slots actually listed. A missing interface counts as 0.
    std::map<std::string, uint32_t> slots, handled;
    for (const DeclaredSlot& s : kDeclaredSlots) {
        ++slots[s.iface];
        if (s.args != kQorSRWComTrap) {
            ++handled[s.iface];
            EXPECT_GE(s.args, 1) << s.iface << "::" << s.method << " counts `this`";
        }
    }
    for (const DeclaredInterface& d : kDeclaredInterfaces) {
        SCOPED_TRACE(d.iface);
        // A declared name unknown to the table stops the test here, before the iterator is
        // dereferenced.
        auto it = kPublished.find(d.iface);
        ASSERT_NE(it, kPublished.end());
        EXPECT_STREQ(d.stem, it->second.stem);
        EXPECT_EQ(d.slots, it->second.slots);
        EXPECT_EQ(slots[d.iface], it->second.slots);
        EXPECT_EQ(handled[d.iface], it->second.handled);
    }
}

TEST_F(ComVtableTest, EveryRealTrapSlotReportsItsOwnInterfaceAndMethod) {
    int traps = 0;
    for (const DeclaredSlot& s : kDeclaredSlots) {
        if (s.args != kQorSRWComTrap) continue;
        ++traps;
        const std::string expected =
            kPublished.at(s.iface).report_name + std::string("::") + s.method;
        TrapReport report =
            run_on_trap_thread([&] { call_through(env, guest_address_of(s.thunk)); });
        EXPECT_EQ(report.thread_exit, 0u) << expected;
        EXPECT_EQ(report.text, expected) << "slot " << s.slot;
        EXPECT_EQ(report.guest_return, guest_address_of(&guest_call_through_return)) << expected;
        EXPECT_EQ(report.guest_esp, env.frame() - 4) << expected;
    }
    EXPECT_EQ(traps, 168);
}

}  // namespace
