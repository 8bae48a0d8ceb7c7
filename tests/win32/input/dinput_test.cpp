// DirectInput 8 through the guest's thunks and vtables, against the system's dinput8 (a window
// in front, input by SendInput) and against fake native devices where the exact structure that
// reaches the system must be seen.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/event_hub.h"
#include "core/proxy_registry.h"
#include "dinput_test_support.h"
#include "patches/camera_input.h"
#include "win32/guest_threads.h"
#include "win32/input/dinput_internal.h"
#include "win32/input/input_hooks.h"
#include "win32/verbose_trace.h"

namespace {

// The camera takes the bridges' input as the start-up registers it.
const bool g_camera_hooks = (qor_srw_win_set_input_hooks(qor_srw_camera_input_hooks()), true);

const IID kIidDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidDevice8A = {
    0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
// An interface neither object has.
const IID kIidOther = {
    0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};

constexpr uint32_t kDiEnumAll = 0;        // DI8DEVCLASS_ALL
constexpr uint32_t kDevTypeMouse = 0x12;  // DI8DEVTYPE_MOUSE
constexpr uint32_t kDevTypeKeyboard = 0x13;

// The guest's reference count for a proxy. The tests below expect -1 once the last reference is
// released and the registry no longer holds it.
int32_t count_of(QorSRWProxyRegistry* registry, uint32_t proxy) {
    return qor_srw_proxy_guest_count(registry, proxy);
}
QorSRWProxyRegistry* objects() { return qor_srw_com_IDirectInput8A_registry(); }
QorSRWProxyRegistry* devices() { return qor_srw_com_IDirectInputDevice8A_registry(); }
// Counts the reads whose motion was handed to the camera's DirectInput input since the last reset,
// including reads with zero motion.
uint32_t dinput_counter() { return qor_srw_mouse_diag_snapshot().counters[kQorMouseDinput]; }

// Creates a DirectInput object per test and expects the test to give back each reference it took.
// result_ starts at 1, so a creation that never stores its result fails the check in SetUp.
class DirectInput : public ::testing::Test {
protected:
    void SetUp() override {
        direct_input_ = create_direct_input(arena_, &result_);
        ASSERT_EQ(result_, 0u);
        ASSERT_NE(direct_input_, 0u);
    }
    void TearDown() override {
        if (direct_input_ != 0) {
            // A count other than zero here means the test body leaked a reference or a device kept
            // one.
            EXPECT_EQ(method(direct_input_, kRelease), 0u);
        }
    }
    // A nonzero preset such as 0xDDDD shows that the callee wrote the cell, even when what it
    // wrote is zero.
    uint32_t* out_cell(uint32_t preset = 0) {
        auto* cell = arena_.take<uint32_t>(4);
        *cell = preset;
        return cell;
    }
    GuestArena arena_{0x200000};
    uint32_t direct_input_ = 0;
    uint32_t result_ = 1;
};

// Follows the count through the test: 1 after creation, 2 after AddRef, 3 inside each successful
// query and 2 again after its release. The failed queries leave it at 2, and the last release
// brings it back to 1 for TearDown.
TEST_F(DirectInput, CreateGivesOneGuestObjectPerNativeObject) {
    EXPECT_EQ(count_of(objects(), direct_input_), 1);
    EXPECT_EQ(method(direct_input_, kAddRef), 2u);
    EXPECT_EQ(count_of(objects(), direct_input_), 2);

    // QueryInterface: the object's own interface and IUnknown give the same guest object.
    for (const IID& iid : {kIidDirectInput8A, kIidUnknown}) {
        uint32_t* cell = out_cell(0xDDDD);
        EXPECT_EQ(method(direct_input_, kQueryInterface, {guest_guid(arena_, iid), g32(cell)}), 0u);
        EXPECT_EQ(*cell, direct_input_);
        // Gives back the reference the successful query added, so the second pass starts from the
        // same count.
        EXPECT_GT(method(direct_input_, kRelease), 0u);
    }
    uint32_t* cell = out_cell(0xDDDD);
    EXPECT_EQ(method(direct_input_, kQueryInterface, {guest_guid(arena_, kIidOther), g32(cell)}),
              static_cast<uint32_t>(E_NOINTERFACE));
    // A refused query clears the cell, so the guest cannot go on with an old pointer.
    EXPECT_EQ(*cell, 0u);
    // The interface is supported, so the null cell alone causes the failure.
    EXPECT_EQ(method(direct_input_, kQueryInterface, {guest_guid(arena_, kIidUnknown), 0}),
              static_cast<uint32_t>(E_POINTER));
    *cell = 0xDDDD;
    EXPECT_EQ(method(direct_input_, kQueryInterface, {0, g32(cell)}),
              static_cast<uint32_t>(E_POINTER))
        << "no interface id";
    EXPECT_EQ(*cell, 0u);
    // Neither the unsupported interface nor the two null arguments may have taken a reference.
    EXPECT_EQ(count_of(objects(), direct_input_), 2);
    EXPECT_GT(method(direct_input_, kRelease), 0u);
    EXPECT_EQ(count_of(objects(), direct_input_), 1);

    // IUnknown is accepted at creation too; the guest gets the same kind of object.
    auto* out = out_cell();
    const uint32_t module =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    ASSERT_EQ(
        guest().call(qor_srw_win_DirectInput8Create,
                     {module, DIRECTINPUT_VERSION, guest_guid(arena_, kIidUnknown), g32(out), 0}),
        0u);
    EXPECT_TRUE(guest().pops_ok());
    ASSERT_NE(*out, 0u);
    // The first word of a guest object is its vtable address. Equal words mean that asking for
    // IUnknown still gives an object with the full set of methods.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(*out)),
              *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(direct_input_)))
        << "the IDirectInput8A vtable";
    EXPECT_EQ(method(*out, kRelease), 0u);
    EXPECT_EQ(count_of(objects(), *out), -1);
}

// Each case spoils one argument and keeps the others valid, so the failure can be traced to that
// argument.
TEST_F(DirectInput, CreateRefusesWhatItCannotTranslate) {
    const uint32_t iid = guest_guid(arena_, kIidDirectInput8A);
    struct Case {
        const char* name;
        uint32_t hinst, version, riid;
        bool cell;
        bool fails;
    };
    const uint32_t module =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    const Case cases[] = {
        {"an instance the handle table lacks", 0x7FFFFFF0, DIRECTINPUT_VERSION, iid, true, true},
        {"no interface id", module, DIRECTINPUT_VERSION, 0, true, true},
        {"an old version", module, 0x0300, iid, true, true},
        {"no cell", module, DIRECTINPUT_VERSION, iid, false, true},
    };
    for (const Case& c : cases) {
        // Starts at zero and must stay zero. In the "no cell" case the cell is not passed at all,
        // so there the check holds trivially.
        uint32_t* cell = out_cell(0);
        const uint32_t hr = guest().call(qor_srw_win_DirectInput8Create,
                                         {c.hinst, c.version, c.riid, c.cell ? g32(cell) : 0, 0});
        EXPECT_TRUE(guest().pops_ok()) << c.name;
        // Any failing HRESULT is accepted in the loop; the exact codes for the unknown instance
        // and the missing interface id are checked after it.
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(hr))) << c.name << std::hex << " 0x" << hr;
        EXPECT_EQ(*cell, 0u) << c.name;
    }
    EXPECT_EQ(guest().call(qor_srw_win_DirectInput8Create,
                           {0x7FFFFFF0, DIRECTINPUT_VERSION, iid, g32(out_cell()), 0}),
              static_cast<uint32_t>(E_INVALIDARG));
    EXPECT_EQ(guest().call(qor_srw_win_DirectInput8Create,
                           {module, DIRECTINPUT_VERSION, 0, g32(out_cell()), 0}),
              static_cast<uint32_t>(E_POINTER));
}

TEST_F(DirectInput, VerboseTraceWritesTheCreateLines) {
    const uint32_t module =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    qor_srw_win_set_verbose_trace(true);
    StdoutCapture capture;
    // A recognisable value that has to survive the two trace lines and the creation between them.
    SetLastError(1234);
    auto* out = out_cell();
    const uint32_t hr = guest().call(
        qor_srw_win_DirectInput8Create,
        {module, DIRECTINPUT_VERSION, guest_guid(arena_, kIidDirectInput8A), g32(out), 0});
    // Read before the capture is finished, since that work could change the last error.
    const DWORD error = GetLastError();
    const std::string text = capture.finish();
    // Switched off before the first assertion, which would leave the test on failure and keep the
    // trace on for later tests.
    qor_srw_win_set_verbose_trace(false);
    ASSERT_EQ(hr, 0u);
    EXPECT_EQ(method(*out, kRelease), 0u);
    EXPECT_EQ(error, 1234u) << "the trace keeps the last error";
    char expected[512];
    // The handle is the same number on both sides, so the source and native fields are both filled
    // from `module`; they differ in format, eight padded digits against none. Version 2048 is
    // 0x0800. The text must match completely, so a further line on stdout would fail the test.
    std::snprintf(
        expected, sizeof expected,
        "{\"diagnostic_only\":true,\"event\":\"source-directinput-create-enter\",\"thread_id\":%lu,"
        "\"source_instance\":\"0x%08x\",\"native_instance\":\"0x%llx\",\"version\":2048}\n"
        "{\"diagnostic_only\":true,\"event\":\"source-directinput-create-return\",\"thread_id\":%"
        "lu,"
        "\"hresult\":\"0x00000000\"}\n",
        GetCurrentThreadId(), module, static_cast<unsigned long long>(module),
        GetCurrentThreadId());
    EXPECT_EQ(text, expected);
}

TEST_F(DirectInput, ForeignObjectsAreRefused) {
    // A guest object with the right vtable that the registry does not hold.
    auto* foreign = arena_.take<uint32_t>(4);
    *foreign = *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(direct_input_));
    // The object consists of just a copied vtable word. That is enough to reach the bridge's
    // methods, while the lookup of its address in the registry finds nothing.
    const uint32_t self = g32(foreign);
    const uint32_t invalid = static_cast<uint32_t>(E_INVALIDARG);
    const uint32_t mouse = guest_guid(arena_, GUID_SysMouse);
    // The other arguments are usable, so the refusal comes from the object itself.
    EXPECT_EQ(method(self, kCreateDevice, {mouse, g32(out_cell()), 0}), invalid);
    EXPECT_EQ(method(self, kEnumDevices, {kDiEnumAll, fixture(di_enum_record), g32(out_cell()), 0}),
              invalid);
    EXPECT_EQ(method(self, kGetDeviceStatus, {mouse}), invalid);
    EXPECT_EQ(method(self, kInitialize, {0, DIRECTINPUT_VERSION}), invalid);
    EXPECT_EQ(method(self, kFindDevice, {mouse, g32(arena_.text("x")), g32(out_cell())}), invalid);
    // For a foreign object the code depends on the id: an unsupported interface gives
    // E_INVALIDARG, while a supported one gets as far as taking a reference and fails with the
    // registry's invalid-call code.
    EXPECT_EQ(method(self, kQueryInterface, {guest_guid(arena_, kIidOther), g32(out_cell())}),
              invalid);
    EXPECT_EQ(method(self, kQueryInterface, {guest_guid(arena_, kIidUnknown), g32(out_cell())}),
              kQorSRWD3DErrInvalidCall);
    // These two return a count and not an HRESULT, so zero is the refusal.
    EXPECT_EQ(method(self, kAddRef), 0u);
    EXPECT_EQ(method(self, kRelease), 0u);

    const uint32_t device = create_device(arena_, direct_input_, GUID_SysMouse);
    ASSERT_NE(device, 0u);
    // The same trick for the device vtable; the real device is needed only as the source of the
    // vtable word.
    auto* foreign_device = arena_.take<uint32_t>(4);
    *foreign_device = *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(device));
    const uint32_t d = g32(foreign_device);
    for (uint32_t slot : {kAcquire, kUnacquire, kPoll}) EXPECT_EQ(method(d, slot), invalid) << slot;
    EXPECT_EQ(method(d, kGetDeviceState, {20, g32(arena_.take(20))}), invalid);
    EXPECT_EQ(method(d, kSetDataFormat, {0}), invalid);
    EXPECT_EQ(method(d, kSetCooperativeLevel, {0, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND}), invalid);
    EXPECT_EQ(method(d, kSetProperty, {4, 0}), invalid);
    EXPECT_EQ(method(d, kEnumObjects, {fixture(di_enum_record), g32(out_cell()), 0}), invalid);
    EXPECT_EQ(method(d, kQueryInterface, {guest_guid(arena_, kIidDevice8A), g32(out_cell())}),
              kQorSRWD3DErrInvalidCall);
    EXPECT_EQ(method(device, kRelease), 0u);
}

TEST_F(DirectInput, InitializeAndStatusPassThrough) {
    const uint32_t module =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    EXPECT_EQ(method(direct_input_, kInitialize, {module, DIRECTINPUT_VERSION}), 0u);
    // The instance has to be found in the handle table first, as at creation.
    EXPECT_EQ(method(direct_input_, kInitialize, {0x7FFFFFF0, DIRECTINPUT_VERSION}),
              static_cast<uint32_t>(E_INVALIDARG));
    EXPECT_EQ(method(direct_input_, kGetDeviceStatus, {guest_guid(arena_, GUID_SysMouse)}), 0u)
        << "the system mouse is attached";
    // An interface id serves here as a GUID that belongs to no device.
    EXPECT_NE(method(direct_input_, kGetDeviceStatus, {guest_guid(arena_, kIidOther)}), 0u);
    EXPECT_NE(method(direct_input_, kGetDeviceStatus, {0}), 0u)
        << "no GUID reaches the system as null";
}

TEST_F(DirectInput, EnumDevicesRunsGuestCallbacksOnStacksOfTheirOwn) {
    auto* record = arena_.take<EnumRecord>(sizeof(EnumRecord));
    // Zeroes the call counter, and with stop_at at zero the callback lets the enumeration run to
    // its end.
    std::memset(record, 0, sizeof *record);
    ASSERT_EQ(method(direct_input_, kEnumDevices,
                     {kDiEnumAll, fixture(di_enum_record), g32(record), DIEDFL_ALLDEVICES}),
              0u);
    ASSERT_GE(record->calls, 2u) << "the system lists a mouse and a keyboard";
    bool mouse = false, keyboard = false;
    // The arrays are read for at most eight entries, while `calls` can go higher on a machine with
    // more devices.
    for (uint32_t i = 0; i < record->calls && i < 8; ++i) {
        // The 32-bit DIDEVICEINSTANCEA: 4 for the size, 2 x 16 for GUIDs, 4 for the type, 2 x 260
        // for names, 16 for a GUID and 2 x 2 for the usage words make 580.
        EXPECT_EQ(record->size[i], 580u) << i;
        // The device type follows the size and two GUIDs, at 4 + 16 + 16 = 36. Its low byte is the
        // type; the bits above hold the subtype and flags.
        mouse = mouse || (record->word36[i] & 0xFF) == kDevTypeMouse;
        keyboard = keyboard || (record->word36[i] & 0xFF) == kDevTypeKeyboard;
        // The item's copy and the guest's stack pointer lie on the stack its thread block names.
        EXPECT_EQ(record->stack_base[i] - record->stack_limit[i], 0x10000u) << i;
        // From low to high addresses the order is stack limit, item, stack pointer, stack base.
        // The stack grows down from the pointer towards the item, within a range of 0x10000 bytes.
        EXPECT_GE(record->item[i], record->stack_limit[i]) << i;
        EXPECT_LT(record->item[i] + 580, record->stack_base[i]) << i;
        EXPECT_GT(record->esp[i], record->item[i] + 580) << i;
        EXPECT_LT(record->esp[i], record->stack_base[i]) << i;
    }
    EXPECT_TRUE(mouse);
    EXPECT_TRUE(keyboard);

    // DIENUM_STOP from the guest ends the enumeration.
    std::memset(record, 0, sizeof *record);
    // The callback asks to stop on its first call. The enumeration still returns success, since
    // stopping early is no error.
    record->stop_at = 1;
    EXPECT_EQ(method(direct_input_, kEnumDevices,
                     {kDiEnumAll, fixture(di_enum_record), g32(record), DIEDFL_ALLDEVICES}),
              0u);
    EXPECT_EQ(record->calls, 1u);

    // A thread that runs guest code with a thread block of its own keeps it after the
    // callbacks' environments are gone.
    const uint32_t own = qor_srw_guest_main_teb() + 0x10000;
    // The address differs from the main thread block, so a callback environment that restored the
    // wrong block would be noticed.
    qor_srw_guest_set_thread_teb(own);
    EXPECT_EQ(method(direct_input_, kEnumDevices,
                     {kDiEnumAll, fixture(di_enum_record), g32(record), DIEDFL_ALLDEVICES}),
              0u);
    EXPECT_EQ(qor_srw_guest_current_teb(), own);
    // Takes the thread's own block away again, so that later tests on this thread do not run with
    // it.
    qor_srw_guest_set_thread_teb(0);

    // No callback: the system's own answer, no guest call.
    std::memset(record, 0, sizeof *record);
    EXPECT_NE(method(direct_input_, kEnumDevices, {kDiEnumAll, 0, g32(record), DIEDFL_ALLDEVICES}),
              0u);
    // The record was zeroed just before, so a zero count shows that no guest code ran with it.
    EXPECT_EQ(record->calls, 0u);
}

// Guest code calls back into the bridge while EnumDevices is still running. Each callback creates
// the device it was given, so nested calls and their stacks must not disturb the outer
// enumeration.
TEST_F(DirectInput, EnumDevicesCallbackCreatesTheDevicesItSees) {
    auto* record = arena_.take<EnumRecord>(sizeof(EnumRecord));
    std::memset(record, 0, sizeof *record);
    // The callback gets only the record, so the object it calls CreateDevice on travels inside it.
    record->direct_input = direct_input_;
    ASSERT_EQ(method(direct_input_, kEnumDevices,
                     {kDiEnumAll, fixture(di_enum_create), g32(record), DIEDFL_ALLDEVICES}),
              0u);
    ASSERT_GE(record->calls, 2u);
    for (uint32_t i = 0; i < record->calls && i < 8; ++i) {
        EXPECT_EQ(record->create_result[i], 0u) << i;
        ASSERT_NE(record->created[i], 0u) << i;
        // Each device comes back with the one reference that belongs to the guest; it is released
        // further down.
        EXPECT_EQ(count_of(devices(), record->created[i]), 1) << i;
        const bool is_mouse = (record->word36[i] & 0xFF) == kDevTypeMouse;
        // The system mouse's instance is GUID_SysMouse: its device joins the mouse set.
        if (is_mouse) {
            EXPECT_EQ(record->guid_word[i], GUID_SysMouse.Data1);
        }
        // Membership follows the GUID the device was created with and not its type, so it is
        // compared with the GUID's first word rather than with is_mouse.
        EXPECT_EQ(qor_srw_dinput8_is_mouse(record->created[i]),
                  record->guid_word[i] == GUID_SysMouse.Data1)
            << i;
        EXPECT_EQ(method(record->created[i], kRelease), 0u) << i;
        // The address is only looked up in the set here and no longer used as an object.
        EXPECT_FALSE(qor_srw_dinput8_is_mouse(record->created[i])) << i;
    }
}

// The mouse's count goes 1 at creation, 2 after AddRef and 3 after the query. Two releases bring
// it to 1 with the device still in the set; the third removes it from the set and the registry
// together.
TEST_F(DirectInput, MouseDevicesStayInTheSetWhileTheGuestHoldsThem) {
    const uint32_t mouse = create_device(arena_, direct_input_, GUID_SysMouse);
    const uint32_t keyboard = create_device(arena_, direct_input_, GUID_SysKeyboard);
    ASSERT_NE(mouse, 0u);
    ASSERT_NE(keyboard, 0u);
    EXPECT_TRUE(qor_srw_dinput8_is_mouse(mouse));
    EXPECT_FALSE(qor_srw_dinput8_is_mouse(keyboard));
    EXPECT_EQ(method(mouse, kAddRef), 2u);
    uint32_t* cell = out_cell();
    EXPECT_EQ(method(mouse, kQueryInterface, {guest_guid(arena_, kIidDevice8A), g32(cell)}), 0u);
    // The device's own interface is the same guest object, so the set needs one entry per device
    // and not one per reference.
    EXPECT_EQ(*cell, mouse);
    EXPECT_EQ(count_of(devices(), mouse), 3);
    EXPECT_GT(method(mouse, kRelease), 0u);
    EXPECT_GT(method(mouse, kRelease), 0u);
    EXPECT_TRUE(qor_srw_dinput8_is_mouse(mouse));
    EXPECT_EQ(method(mouse, kRelease), 0u);
    EXPECT_FALSE(qor_srw_dinput8_is_mouse(mouse));
    EXPECT_EQ(count_of(devices(), mouse), -1);
    EXPECT_EQ(method(keyboard, kRelease), 0u);

    // A null GUID or cell reaches the system, which refuses it; nothing joins the set.
    uint32_t* device = out_cell(0);
    EXPECT_NE(method(direct_input_, kCreateDevice, {0, g32(device), 0}), 0u);
    EXPECT_EQ(*device, 0u);
    // With no cell the new device could not be handed over, so creation has to fail even though
    // the GUID is right.
    EXPECT_NE(method(direct_input_, kCreateDevice, {guest_guid(arena_, GUID_SysMouse), 0, 0}), 0u);
}

TEST_F(DirectInput, EnumObjectsRunsGuestCallbacks) {
    const uint32_t mouse = create_device(arena_, direct_input_, GUID_SysMouse);
    ASSERT_NE(mouse, 0u);
    auto* record = arena_.take<EnumRecord>(sizeof(EnumRecord));
    std::memset(record, 0, sizeof *record);
    EXPECT_EQ(method(mouse, kEnumObjects, {fixture(di_enum_record), g32(record), DIDFT_ALL}), 0u);
    // Each object of the device is reported in a call of its own, with the record as the
    // callback's argument.
    EXPECT_GE(record->calls, 3u) << "two axes and a button at least";
    // The 32-bit DIDEVICEOBJECTINSTANCEA: 4 for the size, 16 for the GUID, 3 x 4 for offset, type
    // and flags, 260 for the name and 24 for the remaining fields make 316.
    for (uint32_t i = 0; i < record->calls && i < 8; ++i) EXPECT_EQ(record->size[i], 316u) << i;
    std::memset(record, 0, sizeof *record);
    // Stops on the second call, which shows that the callback's continue answer is respected
    // before its stop answer.
    record->stop_at = 2;
    EXPECT_EQ(method(mouse, kEnumObjects, {fixture(di_enum_record), g32(record), DIDFT_ALL}), 0u);
    EXPECT_EQ(record->calls, 2u);
    EXPECT_EQ(method(mouse, kRelease), 0u);
}

// The guest's image of the native c_dfDIMouse2 and c_dfDIMouse, translated back.
TEST_F(DirectInput, DataFormatsReachTheSystemInItsLayout) {
    // In 64 bits the header is 5 x 4 bytes, 4 of padding and an 8-byte pointer, 32 in all, against
    // 24 for the guest. An object grows from 16 to 24 bytes in the same way, so the guest's array
    // cannot be passed as it is.
    EXPECT_EQ(c_dfDIMouse2.dwSize, 32u);
    EXPECT_EQ(c_dfDIMouse2.dwObjSize, 24u);
    // Records what arrives at the native interface, which a system device would not reveal.
    FakeDevice fake;
    const uint32_t device = wrap_fake_device(&fake);
    ASSERT_NE(device, 0u);
    for (const DIDATAFORMAT* native : {&c_dfDIMouse2, &c_dfDIMouse, &c_dfDIKeyboard}) {
        const uint32_t guest = guest_format(arena_, *native);
        ASSERT_EQ(method(device, kSetDataFormat, {guest}), 0u);
        ASSERT_FALSE(fake.format_null);
        EXPECT_EQ(fake.format.dwSize, 32u);
        EXPECT_EQ(fake.format.dwObjSize, 24u);
        EXPECT_EQ(fake.format.dwFlags, native->dwFlags);
        EXPECT_EQ(fake.format.dwDataSize, native->dwDataSize);
        ASSERT_EQ(fake.format.dwNumObjs, native->dwNumObjs);
        ASSERT_EQ(fake.objects.size(), native->dwNumObjs);
        // Word 5 of the guest header is the array's address. A guest object is four words with the
        // GUID address first, so object i begins at word 4 * i.
        const uint32_t* guest_objects = reinterpret_cast<uint32_t*>(
            static_cast<uintptr_t>(reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(guest))[5]));
        for (DWORD i = 0; i < native->dwNumObjs; ++i) {
            const DIOBJECTDATAFORMAT& got = fake.objects[i];
            // Guest addresses are valid native ones, so the pointer is only widened and the GUID
            // is not copied. It has to stay readable for as long as the system uses it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(got.pguid), guest_objects[4 * i])
                << "the guest's GUID, by address";
            EXPECT_EQ(got.pguid == nullptr, native->rgodf[i].pguid == nullptr) << i;
            if (got.pguid != nullptr && native->rgodf[i].pguid != nullptr) {
                EXPECT_TRUE(IsEqualGUID(*got.pguid, *native->rgodf[i].pguid)) << i;
            }
            EXPECT_EQ(got.dwOfs, native->rgodf[i].dwOfs) << i;
            EXPECT_EQ(got.dwType, native->rgodf[i].dwType) << i;
            EXPECT_EQ(got.dwFlags, native->rgodf[i].dwFlags) << i;
        }
    }
    // Three axes and eight buttons are 11 objects and 3 x 4 + 8 = 20 bytes; with four buttons, 7
    // objects and 16 bytes. GetDeviceState is tested with these sizes.
    EXPECT_EQ(c_dfDIMouse2.dwNumObjs, 11u);
    EXPECT_EQ(c_dfDIMouse2.dwDataSize, 20u);
    EXPECT_EQ(c_dfDIMouse.dwNumObjs, 7u);
    EXPECT_EQ(c_dfDIMouse.dwDataSize, 16u);

    // Formats that are not a guest's 32-bit image. words: dwSize, dwObjSize, dwFlags,
    // dwDataSize, dwNumObjs, rgodf (0xFFFF: a real array of that many zeroed objects).
    struct Case {
        const char* name;
        uint32_t words[6];
        DIDATAFORMAT expected;
        size_t objects;
    };
    // A wrong header size gives an entirely zero format, while a wrong object size keeps the
    // header's values but sets dwObjSize to 0 and drops the array. In both cases the system is
    // still called and can refuse the format itself.
    const Case cases[] = {
        {"a native-size header", {32, 24, 2, 16, 7, 0xFFFF}, {}, 0},
        {"a zero size", {0, 16, 2, 16, 7, 0xFFFF}, {}, 0},
        {"an object size that is not 16",
         {24, 24, 2, 16, 7, 0xFFFF},
         {32, 0, 2, 16, 7, nullptr},
         0},
        {"no object array", {24, 16, 2, 16, 7, 0}, {32, 24, 2, 16, 7, nullptr}, 0},
        {"no objects", {24, 16, 2, 16, 0, 0xFFFF}, {32, 24, 2, 16, 0, nullptr}, 0},
        {"one object", {24, 16, 1, 4, 1, 0xFFFF}, {32, 24, 1, 4, 1, nullptr}, 1},
    };
    // Eight objects of 16 bytes, enough for the seven that the largest case declares.
    auto* zeroed = arena_.take<uint32_t>(16 * 8);
    std::memset(zeroed, 0, 16 * 8);
    for (const Case& c : cases) {
        auto* header = arena_.take<uint32_t>(24);
        std::memcpy(header, c.words, 24);
        if (header[5] == 0xFFFF) header[5] = g32(zeroed);
        ASSERT_EQ(method(device, kSetDataFormat, {g32(header)}), 0u) << c.name;
        ASSERT_FALSE(fake.format_null) << c.name;
        EXPECT_EQ(fake.format.dwSize, c.expected.dwSize) << c.name;
        EXPECT_EQ(fake.format.dwObjSize, c.expected.dwObjSize) << c.name;
        EXPECT_EQ(fake.format.dwFlags, c.expected.dwFlags) << c.name;
        EXPECT_EQ(fake.format.dwDataSize, c.expected.dwDataSize) << c.name;
        EXPECT_EQ(fake.format.dwNumObjs, c.expected.dwNumObjs) << c.name;
        // The array pointer must be null exactly when no objects were translated, even if
        // dwNumObjs still says 7.
        EXPECT_EQ(fake.format.rgodf != nullptr, c.objects != 0) << c.name;
        EXPECT_EQ(fake.objects.size(), c.objects) << c.name;
    }
    EXPECT_EQ(method(device, kSetDataFormat, {0}), 0u);
    // A null format stays null and is not replaced by an empty one.
    EXPECT_TRUE(fake.format_null);

    // The largest object count, and a GUID that ends exactly at 4 GiB, are still translated.
    GuestArena big(0x110000);
    // 65536 objects of 16 bytes are 0x100000 bytes, which is why this array has an arena of its
    // own.
    auto* many = big.take<uint32_t>(16 * 65536);
    std::memset(many, 0, 16 * 65536);
    // 0xFFFFFFF0 + 16 is exactly 0x100000000, so the GUID's last byte is the last one below 4 GiB.
    // The address is only compared and never read here.
    many[0] = 0xFFFFFFF0;
    auto* header = arena_.take<uint32_t>(24);
    const uint32_t words[6] = {24, 16, 0, 4, 65536, g32(many)};
    std::memcpy(header, words, 24);
    ASSERT_EQ(method(device, kSetDataFormat, {g32(header)}), 0u);
    ASSERT_EQ(fake.objects.size(), 65536u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.objects[0].pguid), 0xFFFFFFF0u);
    EXPECT_EQ(method(device, kRelease), 0u);
}

TEST_F(DirectInput, SystemAcceptsTheTranslatedFormats) {
    const uint32_t mouse = create_device(arena_, direct_input_, GUID_SysMouse);
    const uint32_t keyboard = create_device(arena_, direct_input_, GUID_SysKeyboard);
    ASSERT_NE(mouse, 0u);
    ASSERT_NE(keyboard, 0u);
    EXPECT_EQ(method(mouse, kSetDataFormat, {guest_format(arena_, c_dfDIMouse2)}), 0u);
    // Replaces the format set on the line above, which is allowed while the device is not
    // acquired.
    EXPECT_EQ(method(mouse, kSetDataFormat, {guest_format(arena_, c_dfDIMouse)}), 0u);
    EXPECT_EQ(method(keyboard, kSetDataFormat, {guest_format(arena_, c_dfDIKeyboard)}), 0u);
    // A copy of a good guest header in which only the size is changed, so the refusal has a single
    // cause.
    auto* wrong = arena_.take<uint32_t>(24);
    std::memcpy(
        wrong,
        reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(guest_format(arena_, c_dfDIMouse))), 24);
    wrong[0] = 32;
    EXPECT_NE(method(mouse, kSetDataFormat, {g32(wrong)}), 0u)
        << "the system refuses the empty format";
    EXPECT_NE(method(mouse, kSetDataFormat, {0}), 0u);
    EXPECT_EQ(method(mouse, kRelease), 0u);
    EXPECT_EQ(method(keyboard, kRelease), 0u);
}

// Shows which headers are passed by address and which are replaced by a zeroed one. Property 4 is
// DIPROP_RANGE.
TEST_F(DirectInput, SetPropertyPassesOnlyRanges) {
    FakeDevice fake;
    const uint32_t device = wrap_fake_device(&fake);
    ASSERT_NE(device, 0u);
    auto* range = arena_.take<uint32_t>(24);
    // In order: total size 24, header size 16, object 0, the whole device, then a range of -100 to
    // 100.
    const uint32_t good[6] = {24, 16, 0, DIPH_DEVICE, static_cast<uint32_t>(-100), 100};
    std::memcpy(range, good, 24);
    // A success code other than S_OK, which must reach the guest without being flattened to zero.
    EXPECT_EQ(method(device, kSetProperty, {4, g32(range)}), static_cast<uint32_t>(S_FALSE));
    EXPECT_EQ(fake.property, 4u);
    // The range structure holds no pointers and is laid out alike in 32 and 64 bits, so no copy is
    // needed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.header), g32(range)) << "by the guest's address";

    const unsigned char zero[24] = {};
    for (uint32_t size : {20u, 28u}) {
        range[0] = size;
        // Cleared so that the pointer seen below must come from this call and not from an earlier
        // one.
        fake.header = nullptr;
        EXPECT_EQ(method(device, kSetProperty, {4, g32(range)}), static_cast<uint32_t>(S_FALSE))
            << size;
        EXPECT_NE(fake.header, nullptr) << size;
        EXPECT_NE(reinterpret_cast<uintptr_t>(fake.header), g32(range)) << size;
        // The guest's bytes must not leak through: apart from the size they are a valid range, so
        // a plain copy would not be zero.
        EXPECT_EQ(std::memcmp(fake.header_bytes, zero, 24), 0)
            << "an empty header for a size of " << size;
    }
    // Restores the right total size, so that the header size is now the only wrong field.
    range[0] = 24;
    range[1] = 12;
    EXPECT_EQ(method(device, kSetProperty, {4, g32(range)}), static_cast<uint32_t>(S_FALSE));
    EXPECT_EQ(std::memcmp(fake.header_bytes, zero, 24), 0) << "a header size of 12";
    EXPECT_EQ(method(device, kSetProperty, {4, 0}), static_cast<uint32_t>(S_FALSE));
    EXPECT_EQ(fake.header, nullptr);
    EXPECT_EQ(method(device, kRelease), 0u);

    // The system itself with a range on the mouse's axes.
    const uint32_t mouse = create_device(arena_, direct_input_, GUID_SysMouse);
    ASSERT_NE(mouse, 0u);
    range[1] = 16;
    EXPECT_NE(method(mouse, kSetProperty, {4, 0}), 0u) << "no header";
    EXPECT_EQ(method(mouse, kRelease), 0u);
}

TEST_F(DirectInput, CooperativeLevelTakesGuestWindowHandles) {
    FakeDevice fake;
    const uint32_t device = wrap_fake_device(&fake);
    FrontWindow window;
    ASSERT_NE(window.guest(), 0u);
    const uint32_t flags = DISCL_FOREGROUND | DISCL_NONEXCLUSIVE;
    // The guest's handle is a number of the bridge's own; the native interface must receive the
    // real window.
    EXPECT_EQ(method(device, kSetCooperativeLevel, {window.guest(), flags}), 0u);
    EXPECT_EQ(fake.window, window.hwnd());
    EXPECT_EQ(fake.flags, flags);
    // Zero is a valid argument for background use and arrives as a null window, not as an unknown
    // handle.
    EXPECT_EQ(method(device, kSetCooperativeLevel, {0, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE}), 0u);
    EXPECT_EQ(fake.window, nullptr);
    // Set by hand so that a native call with null or another window would show in the check below.
    fake.window = window.hwnd();
    const uint32_t raw = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window.hwnd()));
    EXPECT_EQ(method(device, kSetCooperativeLevel, {raw, flags}),
              static_cast<uint32_t>(E_INVALIDARG))
        << "a native handle is no guest handle";
    // A number next to a valid handle is refused as well, so handles are looked up and not
    // computed.
    EXPECT_EQ(method(device, kSetCooperativeLevel, {window.guest() + 1, flags}),
              static_cast<uint32_t>(E_INVALIDARG));
    EXPECT_EQ(fake.window, window.hwnd()) << "refused without a native call";
    EXPECT_EQ(method(device, kRelease), 0u);
}

// What the guest reads from a mouse device is what the camera gets: (device kind, size) against
// the fake's answer.
TEST_F(DirectInput, GetDeviceStateHandsMouseMotionToTheCamera) {
    struct Case {
        const char* name;
        bool mouse;
        uint32_t size;
        bool data;
        HRESULT native;
        bool reaches_camera;
    };
    // Motion reaches the camera only when the device is in the mouse set, a buffer is given, the
    // size is 16 or 20 and the result is exactly S_OK. Each refused case breaks one of these
    // conditions.
    const Case cases[] = {
        {"DIMOUSESTATE2", true, 20, true, S_OK, true},
        {"DIMOUSESTATE", true, 16, true, S_OK, true},
        {"a 12-byte state", true, 12, true, S_OK, false},
        {"a 24-byte state", true, 24, true, S_OK, false},
        {"no buffer", true, 20, false, S_OK, false},
        {"a failed read", true, 20, true, DIERR_NOTACQUIRED, false},
        {"S_FALSE", true, 20, true, S_FALSE, false},
        {"not a mouse", false, 20, true, S_OK, false},
    };
    for (const Case& c : cases) {
        FakeDevice fake;
        // Small values with different signs, so swapped axes or a lost sign would show.
        fake.x = 7;
        fake.y = -3;
        fake.state_result = c.native;
        const uint32_t device = wrap_fake_device(&fake);
        ASSERT_NE(device, 0u);
        // A wrapped fake does not come through CreateDevice, which would put a mouse into the set,
        // so it is added by hand.
        if (c.mouse) qor_srw_dinput8_mouse_add(device);
        // The counters and pending motion outlive a case and are therefore cleared first. Focus is
        // set after the reset, so the reset cannot undo it.
        qor_srw_mouse_reset_state();
        qor_srw_mouse_set_focus(true);
        auto* state = arena_.take<int32_t>(32);
        std::memset(state, 0, 32);
        // The guest gets the native result in each case, whether or not the camera gets the
        // motion.
        EXPECT_EQ(method(device, kGetDeviceState, {c.size, c.data ? g32(state) : 0}),
                  static_cast<uint32_t>(c.native))
            << c.name;
        EXPECT_EQ(dinput_counter(), c.reaches_camera ? 1u : 0u) << c.name;
        int32_t dx = 0, dy = 0;
        // Fetches the motion waiting for the camera; in the refused cases both values must still
        // be zero.
        qor_srw_mouse_take_delta(&dx, &dy);
        EXPECT_EQ(dx, c.reaches_camera ? 7 : 0) << c.name;
        EXPECT_EQ(dy, c.reaches_camera ? -3 : 0) << c.name;
        EXPECT_EQ(method(device, kRelease), 0u);
        // The last release also removes a device that was added by hand.
        EXPECT_FALSE(qor_srw_dinput8_is_mouse(device));
    }
}

// The system's own devices, acquired on a window in front, with input sent by SendInput.
class DirectInputDevices : public DirectInput {
protected:
    // Creates and prepares a device in the order the system needs: the data format and cooperative
    // level come before Acquire, because neither can be changed on an acquired device and Acquire
    // fails without a format. Returns zero when creation failed; the caller must unacquire and
    // release the device.
    uint32_t acquired(const GUID& guid, const DIDATAFORMAT& format) {
        const uint32_t device = create_device(arena_, direct_input_, guid);
        EXPECT_NE(device, 0u);
        if (device == 0) return 0;
        EXPECT_EQ(method(device, kSetDataFormat, {guest_format(arena_, format)}), 0u);
        EXPECT_EQ(method(device, kSetCooperativeLevel,
                         {window_.guest(), DISCL_FOREGROUND | DISCL_NONEXCLUSIVE}),
                  0u);
        // A foreground device can only be acquired while its window is in front.
        window_.to_front();
        EXPECT_EQ(method(device, kAcquire), 0u);
        return device;
    }
    FrontWindow window_;
};

// Compares the sum of what the guest read with the camera's pending motion for matching and
// mismatched sizes. A size that does not fit the format set before is refused by the system,
// although the same size counts with the other format.
TEST_F(DirectInputDevices, TheCameraGetsExactlyWhatTheGuestRead) {
    struct Case {
        const char* name;
        const DIDATAFORMAT* format;
        uint32_t size;
        bool ok;
    };
    const Case cases[] = {
        {"c_dfDIMouse2, 20 bytes", &c_dfDIMouse2, 20, true},
        {"c_dfDIMouse, 16 bytes", &c_dfDIMouse, 16, true},
        {"c_dfDIMouse2, 16 bytes", &c_dfDIMouse2, 16, false},
        {"c_dfDIMouse, 20 bytes", &c_dfDIMouse, 20, false},
    };
    for (const Case& c : cases) {
        const uint32_t mouse = acquired(GUID_SysMouse, *c.format);
        ASSERT_NE(mouse, 0u) << c.name;
        // After the device is acquired, so the counter and the sums below cover the same reads.
        qor_srw_mouse_reset_state();
        qor_srw_mouse_set_focus(true);
        auto* state = arena_.take<int32_t>(32);
        int64_t read_x = 0, read_y = 0;
        uint32_t reads = 0, hr = 0;
        bool moved = false;
        // Sends the motion up to five times, since another window can take the foreground and with
        // it the input.
        for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
            window_.to_front();
            send_mouse_motion(10, -3);
            window_.pump_until(c.ok ? 1000 : 100, [&] {
                // Zeroed before each read, so a failed read adds nothing to the sums.
                std::memset(state, 0, 32);
                hr = method(mouse, kGetDeviceState, {c.size, g32(state)});
                ++reads;
                // Axis values are relative and one movement can be spread over several reads, so
                // they are summed as the camera sums them.
                read_x += state[0];
                read_y += state[1];
                moved = hr == 0 && (state[0] != 0 || state[1] != 0);
                // A failing read ends the wait at once; waiting longer would not make a wrong size
                // right.
                return moved || hr != 0;
            });
            if (!c.ok) break;
        }
        if (c.ok) {
            EXPECT_EQ(hr, 0u) << c.name;
            EXPECT_TRUE(moved) << c.name;
            // Only the direction is checked here, since the amount may differ from what was sent.
            // The exact comparison is between the guest's sums and the camera's motion below.
            EXPECT_GT(read_x, 0) << c.name;
            EXPECT_LT(read_y, 0) << c.name;
        } else {
            EXPECT_EQ(hr, static_cast<uint32_t>(DIERR_INVALIDPARAM)) << c.name;
        }
        // Successful reads without motion count as well, so the counter equals the number of reads
        // and not of movements.
        EXPECT_EQ(dinput_counter(), c.ok ? reads : 0u) << c.name;
        int32_t dx = 0, dy = 0;
        qor_srw_mouse_take_delta(&dx, &dy);
        EXPECT_EQ(dx, c.ok ? read_x : 0) << c.name;
        EXPECT_EQ(dy, c.ok ? read_y : 0) << c.name;
        if (c.ok) {
            EXPECT_NE(method(mouse, kGetDeviceState, {c.size, 0}), 0u)
                << "no buffer reaches the system as null";
            // The failed read without a buffer must leave the counter where it was.
            EXPECT_EQ(dinput_counter(), reads) << c.name;
        }
        EXPECT_EQ(method(mouse, kUnacquire), 0u);
        EXPECT_EQ(method(mouse, kRelease), 0u);
    }
}

TEST_F(DirectInputDevices, KeysArrive) {
    const uint32_t keyboard = acquired(GUID_SysKeyboard, c_dfDIKeyboard);
    ASSERT_NE(keyboard, 0u);
    auto* keys = arena_.take<uint8_t>(256);
    // The scan code is also the key's index in the 256-byte state, so one number both sends the
    // key and finds it.
    const WORD kScanA = 0x1E;  // DIK_A
    qor_srw_mouse_reset_state();
    // The release is tested after the press and also leaves no key held down in the session.
    for (bool down : {true, false}) {
        send_key(kScanA, down);
        uint32_t hr = 1;
        const bool seen = window_.pump_until(2000, [&] {
            hr = method(keyboard, kGetDeviceState, {256, g32(keys)});
            // A pressed key has the high bit of its byte set, 0x80. Reading is repeated because
            // the sent key arrives with a delay.
            return hr == 0 && keys[kScanA] == (down ? 0x80 : 0);
        });
        EXPECT_TRUE(seen) << (down ? "down" : "up") << " hr 0x" << std::hex << hr;
        EXPECT_EQ(keys[kScanA], down ? 0x80 : 0);
    }
    EXPECT_EQ(dinput_counter(), 0u) << "a keyboard is no mouse";
    EXPECT_NE(method(keyboard, kGetDeviceState, {256, 0}), 0u)
        << "no buffer reaches the system as null";
    EXPECT_EQ(method(keyboard, kPoll), 0u) << "nothing to poll on a keyboard";
    EXPECT_EQ(method(keyboard, kUnacquire), 0u);
    // The buffer and size are as before, so only the missing acquisition explains the failure; the
    // system's code reaches the guest unchanged.
    EXPECT_EQ(method(keyboard, kGetDeviceState, {256, g32(keys)}),
              static_cast<uint32_t>(DIERR_NOTACQUIRED));
    EXPECT_EQ(method(keyboard, kRelease), 0u);
}

}  // namespace
