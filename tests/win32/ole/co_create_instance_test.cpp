// CoCreateInstance through its entry thunk, with the system's COM classes: the three bridged
// classes give guest objects of their bridged interface, and failures come back unchanged.

#include <gtest/gtest.h>
#include <windows.h>

#include "core/com_vtables.h"
#include "core/proxy_registry.h"
#include "kernel_test_support.h"
#include "win32/audio/dsound_bridge.h"
#include "win32/audio/mmdevice_enumerator.h"
#include "win32/audio/xaudio2_wrap.h"

namespace {

const GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kClsidDirectSound8 = {
    0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
const GUID kIidDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const GUID kIidDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID kClsidEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const GUID kIidEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const GUID kClsidXAudio27 = {
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
const GUID kIidXAudio27 = {
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
// A class id that must not be registered on the machine: the failure test expects
// REGDB_E_CLASSNOTREG for it.
const GUID kClsidNobody = {
    0x0BADC1A5, 0x5EED, 0x4C0D, {0x9A, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// Used for the guest's calls and for the native call they are compared with, so both ask for the
// same kind of server.
constexpr uint32_t kInproc = CLSCTX_INPROC_SERVER;

// Each test gets its own fixture, so the arena holds that test's ids and result cells until the
// test ends. COM is set up on the test's thread before the body and closed after it, and objects
// must be released in between.
class CoCreateInstanceBridge : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
    // Calls the thunk as a guest would. The ids are copied into the arena because the guest passes
    // 32-bit addresses, which the constants of this program need not have. A null id skips the
    // copy and is passed on as null, which the failure cases rely on. The zero argument means no
    // outer object.
    uint32_t create(const GUID* clsid, const GUID* iid, uint32_t* out) {
        GUID* c = clsid != nullptr ? arena_.take<GUID>(16) : nullptr;
        GUID* i = iid != nullptr ? arena_.take<GUID>(16) : nullptr;
        if (c != nullptr) *c = *clsid;
        if (i != nullptr) *i = *iid;
        const uint32_t hr =
            guest().call(qor_srw_win_CoCreateInstance, {g32(c), 0, kInproc, g32(i), g32(out)});
        EXPECT_TRUE(guest().pops_ok());
        return hr;
    }
    // The object's first word is the address of its guest vtable, an array of 32-bit thunk
    // addresses. Slot 2 is Release in every COM interface, after QueryInterface and AddRef, so
    // this works for all three classes. The object itself is the first argument.
    uint32_t release(uint32_t object) {
        const uint32_t vtable = *guest_ptr(object);
        const uint32_t thunk = guest_ptr(vtable)[2];
        return guest().call(reinterpret_cast<GuestThunk>(static_cast<uintptr_t>(thunk)), {object});
    }
    GuestArena arena_;
};

TEST_F(CoCreateInstanceBridge, BridgedClassesGiveTheirBridgedInterface) {
    struct Case {
        const GUID* clsid;
        const GUID* iid;
        uint32_t vtable;
        QorSRWProxyRegistry* registry;
    };
    // Each bridged interface has its own registry, which counts the guest's references by object
    // address.
    QorSRWProxyRegistry* sounds = qor_srw_com_IDirectSound8_registry();
    QorSRWProxyRegistry* enumerators = qor_srw_com_IMMDeviceEnumerator_registry();
    QorSRWProxyRegistry* engines = qor_srw_com_IXAudio2_27_registry();
    // IDirectSound8 extends IDirectSound, so one vtable serves requests for both. A request for
    // IUnknown also gets the full bridged vtable, since the guest must be able to call the object
    // through it.
    const Case cases[] = {
        {&kClsidDirectSound8, &kIidDirectSound, qor_srw_com_vtable_IDirectSound8(), sounds},
        {&kClsidDirectSound8, &kIidDirectSound8, qor_srw_com_vtable_IDirectSound8(), sounds},
        {&kClsidDirectSound8, &kIidUnknown, qor_srw_com_vtable_IDirectSound8(), sounds},
        {&kClsidEnumerator, &kIidEnumerator, qor_srw_com_vtable_IMMDeviceEnumerator(), enumerators},
        {&kClsidEnumerator, &kIidUnknown, qor_srw_com_vtable_IMMDeviceEnumerator(), enumerators},
        {&kClsidXAudio27, &kIidXAudio27, qor_srw_com_vtable_IXAudio2(), engines},
        {&kClsidXAudio27, &kIidUnknown, qor_srw_com_vtable_IXAudio2(), engines},
    };
    for (const Case& c : cases) {
        auto* out = arena_.take<uint32_t>(4);
        *out = 0xDDDD;
        // A failure stops the test here, because the lines below read memory at the address in the
        // cell.
        ASSERT_EQ(create(c.clsid, c.iid, out), 0u);
        ASSERT_NE(*out, 0u);
        EXPECT_EQ(*guest_ptr(*out), c.vtable);
        // One guest reference, which its release ends.
        EXPECT_EQ(qor_srw_proxy_guest_count(c.registry, *out), 1);
        release(*out);
        // -1 means that the registry no longer knows the object, as opposed to a count of zero.
        // The object's memory must not be read any more at this point.
        EXPECT_EQ(qor_srw_proxy_guest_count(c.registry, *out), -1);
    }
}

TEST_F(CoCreateInstanceBridge, FailuresComeBackUnchanged) {
    // With cell false the guest passes a null result address, and there is nothing to look at
    // afterwards.
    struct Case {
        const char* what;
        const GUID* clsid;
        const GUID* iid;
        bool cell;
        uint32_t result;
    };
    // The system's own answer when the guest gives no result cell.
    const auto no_cell = static_cast<uint32_t>(
        CoCreateInstance(kClsidDirectSound8, nullptr, kInproc, kIidDirectSound8, nullptr));
    // Makes sure that the native answer really is a failure, so the case below compares like with
    // like.
    ASSERT_TRUE(FAILED(static_cast<HRESULT>(no_cell)));
    // The expected code for a missing class or interface is written out, because the native C++
    // call takes both ids by reference and cannot be asked with null.
    const Case cases[] = {
        {"unknown class", &kClsidNobody, &kIidUnknown, true,
         static_cast<uint32_t>(REGDB_E_CLASSNOTREG)},
        {"no result cell", &kClsidDirectSound8, &kIidDirectSound8, false, no_cell},
        {"no class", nullptr, &kIidUnknown, true, static_cast<uint32_t>(E_INVALIDARG)},
        {"no interface", &kClsidDirectSound8, nullptr, true, static_cast<uint32_t>(E_INVALIDARG)},
    };
    for (const Case& c : cases) {
        auto* out = arena_.take<uint32_t>(4);
        *out = 0xDDDD;
        EXPECT_EQ(create(c.clsid, c.iid, c.cell ? out : nullptr), c.result) << c.what;
        if (c.cell) {
            // The cell held 0xDDDD before the call. A failure must overwrite it with zero, so that
            // a guest testing the pointer does not take the old content for an object.
            EXPECT_EQ(*out, 0u) << c.what;
        }
    }
}

}  // namespace
