// EnumSystemLocalesA with guest callbacks entered through the call gate.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "kernel_test_support.h"
#include "win32/kernel/locale_enum.h"

extern "C" {
void kt_locale_count_cb();
void kt_locale_stop_cb();
void kt_locale_nested_cb();
extern uint32_t kt_locale_count;
extern uint32_t kt_locale_last;
extern uint32_t kt_nested_outer;
extern uint32_t kt_nested_result;
}

namespace {

std::atomic<uint32_t> g_native_count{0};
BOOL CALLBACK native_count(LPSTR) {
    g_native_count.fetch_add(1);
    return TRUE;
}

uint32_t native_locales(DWORD flags) {
    // The native callback receives no context argument, so the count travels through a global that
    // must be zeroed before each run. Two overlapping calls would spoil each other's count.
    g_native_count = 0;
    EnumSystemLocalesA(&native_count, flags);
    return g_native_count.load();
}

struct LocaleEnum : ::testing::Test {
    void SetUp() override {
        for (auto cb : {&kt_locale_count_cb, &kt_locale_stop_cb, &kt_locale_nested_cb}) {
            qor_srw_win_register_locale_callback(guest_address_of(cb));
        }
        kt_locale_count = 0;
        kt_nested_outer = 0;
        // The bridge's result is 0 or 1 in these tests, so this start value shows whether the
        // nested call stored anything at all.
        kt_nested_result = 0xFFFFFFFF;
    }
};

TEST_F(LocaleEnum, GuestSeesEveryLocaleNativeCodeSees) {
    for (DWORD flags : {LCID_INSTALLED, LCID_SUPPORTED}) {
        kt_locale_count = 0;
        kt_locale_last = 0;
        EXPECT_EQ(guest().call(qor_srw_win_EnumSystemLocalesA,
                               {guest_address_of(&kt_locale_count_cb), flags}),
                  1u);
        EXPECT_TRUE(guest().pops_ok());
        const uint32_t native = native_locales(flags);
        EXPECT_GT(native, 1u);
        EXPECT_EQ(kt_locale_count, native) << "flags " << flags;
        // Locale texts are eight hexadecimal digits.
        const char* last = reinterpret_cast<const char*>(&kt_locale_last);
        // The variable holds four bytes, so just the first half of the eight-digit text is
        // checked.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(last[i]))) << i;
    }
}

TEST_F(LocaleEnum, FalseStopsAfterOneLocale) {
    EXPECT_EQ(guest().call(qor_srw_win_EnumSystemLocalesA,
                           {guest_address_of(&kt_locale_stop_cb), LCID_SUPPORTED}),
              1u);
    // A callback that returns FALSE ends the enumeration early, yet the call itself still reports
    // success with 1.
    EXPECT_EQ(kt_locale_count, 1u);
}

TEST_F(LocaleEnum, NestedEnumerationRunsWholeInsideTheOuterOne) {
    EXPECT_EQ(guest().call(qor_srw_win_EnumSystemLocalesA,
                           {guest_address_of(&kt_locale_nested_cb), LCID_SUPPORTED}),
              1u);
    EXPECT_EQ(kt_nested_outer, 1u) << "the outer callback stopped after its first locale";
    EXPECT_EQ(kt_nested_result, 1u);
    // The outer callback ran once and the inner enumeration ran to its end, so the shared count
    // equals one full native pass.
    EXPECT_EQ(kt_locale_count, native_locales(LCID_SUPPORTED));
}

TEST_F(LocaleEnum, ConcurrentEnumerationsOnTwoThreads) {
    const uint32_t native = native_locales(LCID_SUPPORTED);
    std::atomic<int> ok{0};
    auto run = [&] {
        GuestCaller caller;  // a guest stack of this thread's own
        for (int i = 0; i < 3; ++i) {
            if (caller.call(qor_srw_win_EnumSystemLocalesA,
                            {guest_address_of(&kt_locale_count_cb), LCID_SUPPORTED}) == 1) {
                ++ok;
            }
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(kt_locale_count, 6 * native);
}

TEST_F(LocaleEnum, NullCallbackIsRefusedAsWindowsRefusesIt) {
    // Cleared first so that the error read below must come from this call and not from an earlier
    // one.
    SetLastError(0);
    EXPECT_EQ(guest().call(qor_srw_win_EnumSystemLocalesA, {0, LCID_SUPPORTED}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
