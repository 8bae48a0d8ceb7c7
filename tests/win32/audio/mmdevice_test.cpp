// The MMDevice enumerator through its guest vtable: the system's enumerator for creation,
// counting and registration, and an enumerator of the test's own that logs what reaches it and
// keeps the proxies it is given. The system sends no endpoint notifications here, so the tests
// call the proxies themselves, from native threads, into guest-ABI handlers that record what
// they were entered with.

#include <gtest/gtest.h>
#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/com_vtables.h"
#include "core/guest_abi.h"
#include "core/proxy_registry.h"
#include "mmdevice_test_support.h"
#include "sound_test_support.h"
#include "win32/audio/mmdevice_enumerator.h"

namespace {

std::string letters(const std::vector<FakeEnumerator::Call>& log) {
    std::string s;
    for (const auto& c : log) s += c.what;
    return s;
}

class MMDeviceBridge : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        enumerator_ = qor_srw_com_IMMDeviceEnumerator_wrap(&fake_);
        ASSERT_NE(enumerator_, 0u);
    }
    void TearDown() override {
        if (qor_srw_proxy_guest_count(qor_srw_com_IMMDeviceEnumerator_registry(), enumerator_) > 0)
            com_call(enumerator_, kRelease);
        CoUninitialize();
    }
    GuestArena arena_;
    FakeEnumerator fake_;
    uint32_t enumerator_ = 0;
};

TEST_F(MMDeviceBridge, ClientsAreCountedPerRegistration) {
    const uint32_t client = guest_client(arena_);
    EXPECT_EQ(com_call(enumerator_, kRegister, client), 0u);
    EXPECT_EQ(com_call(enumerator_, kRegister, client), 0u);
    ASSERT_EQ(letters(fake_.log), "RR");
    IMMNotificationClient* proxy = fake_.log[0].client;
    EXPECT_EQ(fake_.log[1].client, proxy);  // one proxy, registered twice
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, client), 2u);

    // The first unregistration leaves the proxy that the system still holds once working.
    EXPECT_EQ(com_call(enumerator_, kUnregister, client), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, client), 1u);
    EXPECT_EQ(proxy->OnDeviceAdded(L"still-here"), 0x5104);
    EXPECT_EQ(std::wstring(record().id), L"still-here");
    EXPECT_EQ(com_call(enumerator_, kUnregister, client), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, client), 0u);
    EXPECT_EQ(letters(fake_.log), "RRUU");
    EXPECT_EQ(fake_.log[3].client, proxy);

    // A client never registered: the system is asked about an object it has never seen.
    const uint32_t stranger = guest_client(arena_);
    EXPECT_EQ(com_call(enumerator_, kUnregister, stranger), 0x80070490u);
    ASSERT_EQ(fake_.log.size(), 5u);
    EXPECT_NE(fake_.log[4].client, nullptr);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, stranger), 0u);

    // A refused registration leaves nothing behind.
    fake_.next_register = E_FAIL;
    EXPECT_EQ(com_call(enumerator_, kRegister, stranger), static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, stranger), 0u);
    fake_.next_register = S_OK;
    EXPECT_EQ(com_call(enumerator_, kRegister, stranger), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, stranger), 1u);
}

TEST_F(MMDeviceBridge, LastReleaseUnregistersEveryRegistrationFirst) {
    const uint32_t a = guest_client(arena_);
    const uint32_t b = guest_client(arena_);
    ASSERT_EQ(com_call(enumerator_, kRegister, a), 0u);
    ASSERT_EQ(com_call(enumerator_, kRegister, a), 0u);
    ASSERT_EQ(com_call(enumerator_, kRegister, b), 0u);
    EXPECT_EQ(com_call(enumerator_, kAddRef), 2u);
    // Not the last reference: nothing is unregistered.
    EXPECT_EQ(com_call(enumerator_, kRelease), 1u);
    EXPECT_EQ(letters(fake_.log), "RRRX");
    EXPECT_EQ(com_call(enumerator_, kRelease), 0u);
    EXPECT_EQ(letters(fake_.log), "RRRXUUUX");
    EXPECT_TRUE(fake_.known.empty());
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, a), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator_, b), 0u);
}

TEST_F(MMDeviceBridge, NullClientsInterfacesAndForeignObjects) {
    // A null client goes to the system as null, both ways.
    EXPECT_EQ(com_call(enumerator_, kRegister, 0), 0u);
    EXPECT_EQ(com_call(enumerator_, kUnregister, 0), 0u);
    ASSERT_EQ(letters(fake_.log), "RU");
    EXPECT_EQ(fake_.log[0].client, nullptr);
    EXPECT_EQ(fake_.log[1].client, nullptr);

    auto* iid = arena_.take<GUID>(16);
    auto* out = arena_.take<uint32_t>(4);
    *iid = kIidUnknown;
    EXPECT_EQ(com_call(enumerator_, kQuery, g32(iid), 0), static_cast<uint32_t>(E_POINTER));
    *out = 0xDDDD;
    *iid = kIidClient;
    EXPECT_EQ(com_call(enumerator_, kQuery, g32(iid), g32(out)),
              static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(*out, 0u);

    // Objects the registry does not hold.
    const uint32_t foreign = guest_client(arena_);
    auto slot_of = [&](uint32_t slot) {
        return reinterpret_cast<GuestThunk>(
            static_cast<uintptr_t>(guest_ptr(vtable_of(enumerator_))[slot]));
    };
    *iid = kIidEnumerator;
    EXPECT_EQ(guest().call(slot_of(kQuery), {foreign, g32(iid), g32(out)}), 0x8876086Cu);
    EXPECT_EQ(guest().call(slot_of(kAddRef), {foreign}), 0u);
    EXPECT_EQ(guest().call(slot_of(kRelease), {foreign}), 0u);
    EXPECT_EQ(guest().call(slot_of(kRegister), {foreign, foreign}),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(guest().call(slot_of(kUnregister), {foreign, foreign}),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(letters(fake_.log), "RU");
}

// A registered client's proxy as the system would hold it.
class Notifications : public MMDeviceBridge {
protected:
    void SetUp() override {
        MMDeviceBridge::SetUp();
        client_ = guest_client(arena_);
        ASSERT_EQ(com_call(enumerator_, kRegister, client_), 0u);
        proxy_ = fake_.known.at(0);
    }
    // Runs `call` on a native thread of its own, as the system sends notifications.
    template <typename F>
    HRESULT on_thread(F call) {
        HRESULT result = E_FAIL;
        std::thread([&] { result = call(proxy_); }).join();
        return result;
    }
    void expect_entry(uint32_t slot, std::initializer_list<uint32_t> args) {
        const Record& r = record();
        EXPECT_EQ(r.slot, slot);
        EXPECT_EQ(r.eax, 0u);
        EXPECT_EQ(r.ecx, 0u);
        EXPECT_EQ(r.edx, 0u);
        EXPECT_EQ(r.ebx, 0x11223344u);
        EXPECT_EQ(r.esi, 0x22334455u);
        EXPECT_EQ(r.edi, 0x33445566u);
        EXPECT_EQ(r.ebp, 0x44556677u);
        // A fresh 64 KiB stack whose thread block describes it, the frame 0x100 below its top.
        EXPECT_EQ(r.self, r.fs);
        EXPECT_EQ(r.stack_base - r.stack_limit, 0x10000u);
        EXPECT_EQ(r.esp, r.stack_limit + 0xFF00);
        EXPECT_EQ(r.args[0], client_);
        size_t i = 1;
        for (uint32_t a : args) {
            EXPECT_EQ(r.args[i], a) << "argument " << i;
            ++i;
        }
    }
    uint32_t client_ = 0;
    IMMNotificationClient* proxy_ = nullptr;
};

TEST_F(Notifications, EveryMethodGetsItsArgumentsOnAFreshGuestStack) {
    const wchar_t* id = L"{0.0.0.00000000}.{8f5c-device}";
    EXPECT_EQ(on_thread([&](IMMNotificationClient* p) {
                  return p->OnDeviceStateChanged(id, DEVICE_STATE_UNPLUGGED);
              }),
              0x5103);
    // The id is a copy on the guest stack, 0x100 above its bottom.
    const uint32_t copied = record().stack_limit + 0x100;
    expect_entry(3, {copied, DEVICE_STATE_UNPLUGGED});
    EXPECT_EQ(std::wstring(record().id), id);

    EXPECT_EQ(on_thread([&](IMMNotificationClient* p) { return p->OnDeviceAdded(id); }), 0x5104);
    expect_entry(4, {record().stack_limit + 0x100});
    EXPECT_EQ(std::wstring(record().id), id);
    EXPECT_EQ(on_thread([&](IMMNotificationClient* p) { return p->OnDeviceRemoved(nullptr); }),
              0x5105);
    expect_entry(5, {0});
    EXPECT_EQ(on_thread([&](IMMNotificationClient* p) {
                  return p->OnDefaultDeviceChanged(eCapture, eCommunications, id);
              }),
              0x5106);
    expect_entry(6, {static_cast<uint32_t>(eCapture), static_cast<uint32_t>(eCommunications),
                     record().stack_limit + 0x100});
    EXPECT_EQ(std::wstring(record().id), id);

    const PROPERTYKEY key = {
        {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
    EXPECT_EQ(
        on_thread([&](IMMNotificationClient* p) { return p->OnPropertyValueChanged(id, key); }),
        0x5107);
    expect_entry(7,
                 {record().stack_limit + 0x100, 0x1DA5D803, 0x4EDDD492, 0xC0E0238C, 0x0E7FEEFF, 4});

    // The longest id the bridge takes: 8191 characters.
    const std::wstring longest(8191, L'x');
    EXPECT_EQ(
        on_thread([&](IMMNotificationClient* p) { return p->OnDeviceAdded(longest.c_str()); }),
        0x5104);
    EXPECT_EQ(std::wstring(record().id), longest);
}

TEST_F(Notifications, TheProxyIsAnObjectOfItsOwn) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(proxy_->QueryInterface(kIidClient, &out), S_OK);
    EXPECT_EQ(out, proxy_);
    EXPECT_EQ(proxy_->QueryInterface(kIidUnknown, &out), S_OK);
    EXPECT_EQ(out, proxy_);
    EXPECT_EQ(proxy_->QueryInterface(kIidEnumerator, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(proxy_->QueryInterface(kIidClient, nullptr), E_POINTER);
    // The map's reference and the two the queries took; the guest's own methods were never run.
    EXPECT_EQ(proxy_->AddRef(), 4u);
    EXPECT_EQ(proxy_->Release(), 3u);
    EXPECT_EQ(proxy_->Release(), 2u);
    EXPECT_EQ(proxy_->Release(), 1u);
    // Notifications running on several threads at once each have a stack of their own.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (proxy_->OnDeviceRemoved(L"gone") != 0x5105) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MMDeviceRelease, TwoThreadsDroppingTheLastTwoReferencesStillUnregisterFirst) {
    GuestArena arena;
    const uint32_t client = guest_client(arena);
    for (int round = 0; round < 200; ++round) {
        FakeEnumerator fake;
        const uint32_t enumerator = qor_srw_com_IMMDeviceEnumerator_wrap(&fake);
        ASSERT_NE(enumerator, 0u);
        ASSERT_EQ(com_call(enumerator, kAddRef), 2u);
        ASSERT_EQ(com_call(enumerator, kRegister, client), 0u);
        const auto release_thunk = reinterpret_cast<GuestThunk>(
            static_cast<uintptr_t>(guest_ptr(vtable_of(enumerator))[kRelease]));
        std::atomic<int> ready{0};
        auto release = [&] {
            GuestCaller caller;  // a guest stack of this thread's own
            ready.fetch_add(1);
            while (ready.load() < 2) {}
            caller.call(release_thunk, {enumerator});
        };
        std::thread a(release), b(release);
        a.join();
        b.join();
        ASSERT_EQ(letters(fake.log), "RXUX") << "round " << round;
        ASSERT_TRUE(fake.known.empty());
    }
}

TEST(MMDeviceSystem, TheSystemEnumeratorTakesOneClientTwice) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* native = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidEnumerator, nullptr, CLSCTX_INPROC_SERVER, kIidEnumerator,
                               reinterpret_cast<void**>(&native)),
              S_OK);
    const uint32_t enumerator = qor_srw_com_IMMDeviceEnumerator_wrap(native);
    ASSERT_NE(enumerator, 0u);
    GuestArena arena;
    const uint32_t client = guest_client(arena);
    EXPECT_EQ(com_call(enumerator, kRegister, client), 0u);
    EXPECT_EQ(com_call(enumerator, kRegister, client), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator, client), 2u);
    EXPECT_EQ(com_call(enumerator, kUnregister, client), 0u);
    EXPECT_EQ(com_call(enumerator, kUnregister, client), 0u);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator, client), 0u);
    // Left registered: the last release takes it back before the enumerator goes.
    EXPECT_EQ(com_call(enumerator, kRegister, client), 0u);
    auto* iid = arena.take<GUID>(16);
    auto* out = arena.take<uint32_t>(4);
    *iid = kIidUnknown;
    EXPECT_EQ(com_call(enumerator, kQuery, g32(iid), g32(out)), 0u);
    EXPECT_EQ(*out, enumerator);
    // The system keeps references of its own on its enumerator: count the guest's.
    QorSRWProxyRegistry* registry = qor_srw_com_IMMDeviceEnumerator_registry();
    EXPECT_EQ(qor_srw_proxy_guest_count(registry, enumerator), 2);
    com_call(enumerator, kRelease);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator, client), 1u);
    com_call(enumerator, kRelease);
    EXPECT_EQ(qor_srw_proxy_guest_count(registry, enumerator), -1);
    EXPECT_EQ(qor_srw_mmdevice_registration_count(enumerator, client), 0u);
    CoUninitialize();
}

}  // namespace
