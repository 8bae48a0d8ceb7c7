// Forwards, thread-local storage and the interlocked calls, through the thunks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/event_hub.h"
#include "json_check.h"
#include "win32/kernel/screen_size.h"
#include "kernel_test_support.h"
#include "win32/verbose_trace.h"

// Checks calls made through the guest bridge against the same Win32 calls made directly. The table
// test pairs two lambdas per case: one calls a thunk with its buffers in a guest arena, the other
// calls the API with ordinary memory. Where the last error matters both run inside measured, and
// the loop at the end requires equal result, error and output bytes. The remaining tests state
// their expected values themselves: time calls writing guest cells, TLS slots shared with native
// code, single interlocked calls, and four guest threads adding to one counter.
extern "C" void kt_hammer();

namespace {

// What one side of a comparison produced. All three fields must match, so a case that cannot
// compare its output leaves bytes empty on both sides.
struct Outcome {
    uint32_t result;
    DWORD error;
    std::string bytes;  // what the call wrote
};

// The bridged lambda takes an arena because pointers reach the thunk as 32-bit arguments, while
// the native one can use its own stack.
struct ForwardCase {
    const char* name;
    std::function<Outcome(GuestArena&)> bridged;
    std::function<Outcome()> native;
};

constexpr DWORD kStale = 0xBADC0DE;

// Runs one call with a known stale last error, so that a call which leaves it alone is
// compared as faithfully as one which sets it.
template <typename Fn>
Outcome measured(Fn fn, const void* out = nullptr, size_t out_bytes = 0) {
    // Both sides start from the same value. If a native call leaves the error alone and the thunk
    // clears it, the comparison sees kStale against 0.
    SetLastError(kStale);
    Outcome o;
    o.result = fn();
    // Read before the string below is filled, since an allocation there could change the last
    // error.
    o.error = GetLastError();
    if (out != nullptr) o.bytes.assign(static_cast<const char*>(out), out_bytes);
    return o;
}

TEST(KernelForwards, ResultsAndErrorsMatchTheNativeCalls) {
    const wchar_t kWide[] = L"Caf\u00e9 \u4e2d \u20ac";
    const char kCp1252[] = "Caf\xe9 \x80";
    std::vector<ForwardCase> cases = {
        {"WideCharToMultiByte used-default",
         [&](GuestArena& a) {
             wchar_t* src = a.wtext(kWide);
             char* dst = a.take<char>(64);
             BOOL* used = a.take<BOOL>(4);
             *used = 7;
             Outcome o = measured(
                 [&] {
                     return guest().call(qor_srw_win_WideCharToMultiByte,
                                         {1252, WC_NO_BEST_FIT_CHARS, g32(src), 0xFFFFFFFF,
                                          g32(dst), 64, 0, g32(used)});
                 },
                 dst, 64);
             o.bytes += std::to_string(*used);
             return o;
         },
         [&] {
             char dst[64] = {};
             BOOL used = 7;
             Outcome o = measured(
                 [&] {
                     return static_cast<uint32_t>(WideCharToMultiByte(
                         1252, WC_NO_BEST_FIT_CHARS, kWide, -1, dst, 64, nullptr, &used));
                 },
                 dst, 64);
             o.bytes += std::to_string(used);
             return o;
         }},
        {"WideCharToMultiByte too small",
         [&](GuestArena& a) {
             wchar_t* src = a.wtext(kWide);
             char* dst = a.take<char>(4);
             return measured([&] {
                 return guest().call(qor_srw_win_WideCharToMultiByte,
                                     {CP_UTF8, 0, g32(src), 0xFFFFFFFF, g32(dst), 2, 0, 0});
             });
         },
         [&] {
             char dst[4];
             return measured([&] {
                 return static_cast<uint32_t>(
                     WideCharToMultiByte(CP_UTF8, 0, kWide, -1, dst, 2, nullptr, nullptr));
             });
         }},
        {"MultiByteToWideChar 1252",
         [&](GuestArena& a) {
             char* src = a.text(kCp1252);
             wchar_t* dst = a.take<wchar_t>(64);
             std::memset(dst, 0, 64);
             return measured(
                 [&] {
                     return guest().call(qor_srw_win_MultiByteToWideChar,
                                         {1252, 0, g32(src), 0xFFFFFFFF, g32(dst), 32});
                 },
                 dst, 64);
         },
         [&] {
             wchar_t dst[32] = {};
             return measured(
                 [&] {
                     return static_cast<uint32_t>(
                         MultiByteToWideChar(1252, 0, kCp1252, -1, dst, 32));
                 },
                 dst, 64);
         }},
        {"MultiByteToWideChar bad code page",
         [&](GuestArena& a) {
             char* src = a.text("x");
             wchar_t* dst = a.take<wchar_t>(8);
             return measured([&] {
                 return guest().call(qor_srw_win_MultiByteToWideChar,
                                     {12345, 0, g32(src), 0xFFFFFFFF, g32(dst), 4});
             });
         },
         [&] {
             wchar_t dst[4];
             return measured([&] {
                 return static_cast<uint32_t>(MultiByteToWideChar(12345, 0, "x", -1, dst, 4));
             });
         }},
        {"GetCPInfo",
         [&](GuestArena& a) {
             auto* info = a.take<CPINFO>(sizeof(CPINFO));
             std::memset(info, 0, sizeof(CPINFO));
             return measured(
                 [&] {
                     return guest().call(qor_srw_win_GetCPInfo, {1252, g32(info)});
                 },
                 info, sizeof(CPINFO));
         },
         [&] {
             CPINFO info{};
             return measured([&] { return static_cast<uint32_t>(GetCPInfo(1252, &info)); }, &info,
                             sizeof info);
         }},
        {"IsValidCodePage",
         [&](GuestArena&) {
             return measured([&] {
                 return guest().call(qor_srw_win_IsValidCodePage, {437}) * 2 +
                        guest().call(qor_srw_win_IsValidCodePage, {4});
             });
         },
         [&] { return measured([&] { return IsValidCodePage(437) * 2u + IsValidCodePage(4); }); }},
        {"GetACP GetOEMCP GetConsoleCP",
         [&](GuestArena&) {
             return measured([&] {
                 return guest().call(qor_srw_win_GetACP, {}) * 1000003u +
                        guest().call(qor_srw_win_GetOEMCP, {}) * 31u +
                        guest().call(qor_srw_win_GetConsoleCP, {});
             });
         },
         [&] {
             return measured(
                 [&] { return GetACP() * 1000003u + GetOEMCP() * 31u + GetConsoleCP(); });
         }},
        {"GetLocaleInfoA",
         [&](GuestArena& a) {
             char* out = a.take<char>(64);
             std::memset(out, 0, 64);
             return measured(
                 [&] {
                     return guest().call(qor_srw_win_GetLocaleInfoA,
                                         {0x0409, LOCALE_SENGLANGUAGE, g32(out), 64});
                 },
                 out, 64);
         },
         [&] {
             char out[64] = {};
             return measured(
                 [&] {
                     return static_cast<uint32_t>(
                         GetLocaleInfoA(0x0409, LOCALE_SENGLANGUAGE, out, 64));
                 },
                 out, 64);
         }},
        {"GetLocaleInfoW too small",
         [&](GuestArena& a) {
             wchar_t* out = a.take<wchar_t>(8);
             return measured([&] {
                 return guest().call(qor_srw_win_GetLocaleInfoW,
                                     {0x0407, LOCALE_SNATIVELANGNAME, g32(out), 2});
             });
         },
         [&] {
             wchar_t out[4];
             return measured([&] {
                 return static_cast<uint32_t>(
                     GetLocaleInfoW(0x0407, LOCALE_SNATIVELANGNAME, out, 2));
             });
         }},
        {"CompareStringW ignore case",
         [&](GuestArena& a) {
             wchar_t* x = a.wtext(L"Stra\u00dfe");
             wchar_t* y = a.wtext(L"STRASSE");
             return measured([&] {
                 return guest().call(qor_srw_win_CompareStringW, {0x0407, NORM_IGNORECASE, g32(x),
                                                                  0xFFFFFFFF, g32(y), 0xFFFFFFFF});
             });
         },
         [&] {
             return measured([&] {
                 return static_cast<uint32_t>(
                     CompareStringW(0x0407, NORM_IGNORECASE, L"Stra\u00dfe", -1, L"STRASSE", -1));
             });
         }},
        {"LCMapStringW upper",
         [&](GuestArena& a) {
             wchar_t* src = a.wtext(L"k\u00e4se");
             wchar_t* dst = a.take<wchar_t>(32);
             std::memset(dst, 0, 32);
             return measured(
                 [&] {
                     return guest().call(
                         qor_srw_win_LCMapStringW,
                         {0x0407, LCMAP_UPPERCASE, g32(src), 0xFFFFFFFF, g32(dst), 16});
                 },
                 dst, 32);
         },
         [&] {
             wchar_t dst[16] = {};
             return measured(
                 [&] {
                     return static_cast<uint32_t>(
                         LCMapStringW(0x0407, LCMAP_UPPERCASE, L"k\u00e4se", -1, dst, 16));
                 },
                 dst, 32);
         }},
        {"GetStringTypeW",
         [&](GuestArena& a) {
             wchar_t* src = a.wtext(L"a1 ");
             auto* types = a.take<WORD>(8);
             std::memset(types, 0, 8);
             return measured(
                 [&] {
                     return guest().call(qor_srw_win_GetStringTypeW,
                                         {CT_CTYPE1, g32(src), 3, g32(types)});
                 },
                 types, 6);
         },
         [&] {
             WORD types[4] = {};
             return measured(
                 [&] { return static_cast<uint32_t>(GetStringTypeW(CT_CTYPE1, L"a1 ", 3, types)); },
                 types, 6);
         }},
        {"IsValidLocale GetUserDefaultLCID",
         [&](GuestArena&) {
             return measured([&] {
                 return guest().call(qor_srw_win_IsValidLocale, {0x0409, LCID_SUPPORTED}) +
                        guest().call(qor_srw_win_IsValidLocale, {0x7777, LCID_SUPPORTED}) * 2 +
                        guest().call(qor_srw_win_GetUserDefaultLCID, {}) * 4;
             });
         },
         [&] {
             return measured([&] {
                 return IsValidLocale(0x0409, LCID_SUPPORTED) +
                        IsValidLocale(0x7777, LCID_SUPPORTED) * 2u + GetUserDefaultLCID() * 4u;
             });
         }},
        {"FileTimeToSystemTime",
         [&](GuestArena& a) {
             auto* ft = a.take<FILETIME>(8);
             ft->dwLowDateTime = 0x12345678;
             ft->dwHighDateTime = 0x01D9ABCD;
             auto* st = a.take<SYSTEMTIME>(sizeof(SYSTEMTIME));
             return measured(
                 [&] {
                     return guest().call(qor_srw_win_FileTimeToSystemTime, {g32(ft), g32(st)});
                 },
                 st, sizeof(SYSTEMTIME));
         },
         [&] {
             FILETIME ft{0x12345678, 0x01D9ABCD};
             SYSTEMTIME st;
             return measured([&] { return static_cast<uint32_t>(FileTimeToSystemTime(&ft, &st)); },
                             &st, sizeof st);
         }},
        {"FileTimeToSystemTime out of range",
         [&](GuestArena& a) {
             auto* ft = a.take<FILETIME>(8);
             ft->dwLowDateTime = 0xFFFFFFFF;
             ft->dwHighDateTime = 0xFFFFFFFF;
             auto* st = a.take<SYSTEMTIME>(sizeof(SYSTEMTIME));
             return measured([&] {
                 return guest().call(qor_srw_win_FileTimeToSystemTime, {g32(ft), g32(st)});
             });
         },
         [&] {
             FILETIME ft{0xFFFFFFFF, 0xFFFFFFFF};
             SYSTEMTIME st;
             return measured([&] { return static_cast<uint32_t>(FileTimeToSystemTime(&ft, &st)); });
         }},
        {"SetLastError GetLastError",
         [&](GuestArena&) {
             return measured([&] {
                 const uint32_t r = guest().call(qor_srw_win_SetLastError, {1234});
                 return r + guest().call(qor_srw_win_GetLastError, {});
             });
         },
         [&] {
             return measured([&] {
                 SetLastError(1234);
                 return static_cast<uint32_t>(GetLastError());
             });
         }},
        {"GetCurrentProcessId GetCurrentThreadId SetHandleCount",
         [&](GuestArena&) {
             return measured([&] {
                 return guest().call(qor_srw_win_GetCurrentProcessId, {}) * 7u +
                        guest().call(qor_srw_win_GetCurrentThreadId, {}) * 3u +
                        guest().call(qor_srw_win_SetHandleCount, {40});
             });
         },
         [&] {
             return measured([&] {
                 return GetCurrentProcessId() * 7u + GetCurrentThreadId() * 3u + SetHandleCount(40);
             });
         }},
        {"IsProcessorFeaturePresent",
         [&](GuestArena&) {
             uint32_t bits = 0;
             for (uint32_t f = 0; f < 32; ++f) {
                 bits |= guest().call(qor_srw_win_IsProcessorFeaturePresent, {f}) << f;
             }
             return Outcome{bits, 0, {}};
         },
         [&] {
             uint32_t bits = 0;
             for (uint32_t f = 0; f < 32; ++f)
                 bits |= static_cast<uint32_t>(IsProcessorFeaturePresent(f)) << f;
             return Outcome{bits, 0, {}};
         }},
    };
    for (const ForwardCase& c : cases) {
        GuestArena arena;
        const Outcome bridged = c.bridged(arena);
        EXPECT_TRUE(guest().pops_ok()) << c.name;
        const Outcome native = c.native();
        EXPECT_EQ(bridged.result, native.result) << c.name;
        EXPECT_EQ(bridged.error, native.error) << c.name;
        EXPECT_EQ(bridged.bytes, native.bytes) << c.name;
    }
}

TEST(KernelForwards, TimeAndCounterCallsWriteGuestCells) {
    GuestArena a;
    // 64 bytes make 16 cells: 0-1 hold the frequency, 2-3 the counter, 4-5 the FILETIME and 6-9
    // the 16-byte SYSTEMTIME.
    auto* cells = a.take<uint32_t>(64);
    std::memset(cells, 0, 64);
    EXPECT_EQ(guest().call(qor_srw_win_QueryPerformanceFrequency, {g32(cells)}), 1u);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    // The frequency is constant while the system runs, so it can be compared exactly. The counter
    // moves on between two reads and is only checked for having been written.
    EXPECT_EQ(*reinterpret_cast<int64_t*>(cells), f.QuadPart);
    EXPECT_EQ(guest().call(qor_srw_win_QueryPerformanceCounter, {g32(cells + 2)}), 1u);
    EXPECT_NE(*reinterpret_cast<int64_t*>(cells + 2), 0);
    // The native function is void; the guest is expected to see 0 as its result.
    EXPECT_EQ(guest().call(qor_srw_win_GetSystemTimeAsFileTime, {g32(cells + 4)}), 0u);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Only the high half is compared. It changes once in 2^32 * 100 ns, about 429 seconds, while
    // the low half differs between any two reads far apart enough.
    EXPECT_EQ(cells[5], now.dwHighDateTime);
    EXPECT_EQ(guest().call(qor_srw_win_GetLocalTime, {g32(cells + 6)}), 0u);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_EQ(reinterpret_cast<SYSTEMTIME*>(cells + 6)->wYear, local.wYear);
    EXPECT_TRUE(guest().pops_ok());
    // The pseudo handle -2 of the current thread, cut to 32 bits.
    EXPECT_EQ(guest().call(qor_srw_win_GetCurrentThread, {}), 0xFFFFFFFEu);
}

// A size no screen has, so the answer cannot be the system's by chance.
bool screen_3001x1999(uint32_t* w, uint32_t* h) noexcept {
    *w = 3001;
    *h = 1999;
    return true;
}

bool system_screen(uint32_t* w, uint32_t* h) noexcept {
    *w = 1;  // must not be used
    *h = 1;
    return false;
}

// Only the two screen indexes ask the registered source; with none, or one that declines,
// every index is the system's.
TEST(KernelForwards, GetSystemMetricsTakesTheScreenSizeFromItsSource) {
    struct Case {
        const char* name;
        QorSRWScreenSizeSource source;
        bool replaced;
    };
    const Case cases[] = {
        {"nothing registered", nullptr, false},
        {"a source that declines", &system_screen, false},
        {"a source answering 3001 x 1999", &screen_3001x1999, true},
    };
    const uint32_t others[] = {
        SM_CXVSCROLL,       SM_CYCAPTION, SM_CXFULLSCREEN, SM_CYFULLSCREEN, SM_CXVIRTUALSCREEN,
        SM_CYVIRTUALSCREEN, SM_CMONITORS, SM_CXMAXIMIZED,  0x7FFF,          0xFFFFFFFF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor_srw_win_set_screen_size_source(c.source);
        EXPECT_EQ(guest().call(qor_srw_win_GetSystemMetrics, {SM_CXSCREEN}),
                  c.replaced ? 3001u : static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
        EXPECT_EQ(guest().call(qor_srw_win_GetSystemMetrics, {SM_CYSCREEN}),
                  c.replaced ? 1999u : static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
        for (uint32_t index : others) {
            EXPECT_EQ(guest().call(qor_srw_win_GetSystemMetrics, {index}),
                      static_cast<uint32_t>(GetSystemMetrics(static_cast<int>(index))))
                << "index " << index;
        }
        EXPECT_TRUE(guest().pops_ok());
    }
    qor_srw_win_set_screen_size_source(nullptr);
}

TEST(KernelTls, SlotsHoldThirtyTwoBitValuesAndRefuseWiderOnes) {
    const uint32_t slot = guest().call(qor_srw_win_TlsAlloc, {});
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(guest().call(qor_srw_win_TlsSetValue, {slot, 0xFEDCBA98}), 1u);
    // The guest's index is a native TLS index, so native code reads the same slot. Bit 31 is set
    // on purpose: sign extension would give 0xFFFFFFFFFEDCBA98.
    EXPECT_EQ(TlsGetValue(slot), reinterpret_cast<void*>(0xFEDCBA98ull)) << "zero-extended";
    SetLastError(kStale);
    EXPECT_EQ(guest().call(qor_srw_win_TlsGetValue, {slot}), 0xFEDCBA98u);
    // A successful TlsGetValue clears the last error, which lets a caller tell a stored 0 from a
    // failure; kStale must therefore be gone.
    EXPECT_EQ(GetLastError(), 0u);

    // Native code stored a pointer above 4 GiB in the guest's slot.
    TlsSetValue(slot, reinterpret_cast<void*>(0x123456789ull));
    SetLastError(0);
    // The value needs 33 bits. Cutting it to 0x23456789 would give the guest a plausible but wrong
    // pointer, so the read returns 0 and sets an error instead.
    EXPECT_EQ(guest().call(qor_srw_win_TlsGetValue, {slot}), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW));
    EXPECT_EQ(guest().call(qor_srw_win_TlsFree, {slot}), 1u);
    EXPECT_TRUE(guest().pops_ok());
}

TEST(KernelTls, VerboseTraceShowsRefusedAndEmptyReadsOnly) {
    const uint32_t slot = guest().call(qor_srw_win_TlsAlloc, {});
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    guest().call(qor_srw_win_TlsSetValue, {slot, 0x1234});
    StdoutCapture capture;
    qor_srw_win_set_verbose_trace(true);
    SetLastError(0);
    const uint32_t set_read = guest().call(qor_srw_win_TlsGetValue, {slot});
    TlsSetValue(slot, reinterpret_cast<void*>(0x1ABCDEF012ull));
    SetLastError(77);
    const uint32_t wide_read = guest().call(qor_srw_win_TlsGetValue, {slot});
    const DWORD error_after = GetLastError();
    qor_srw_win_set_verbose_trace(false);
    const std::string out = capture.finish();
    TlsFree(slot);

    EXPECT_EQ(set_read, 0x1234u);
    EXPECT_EQ(wide_read, 0u);
    EXPECT_EQ(error_after, static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW))
        << "kept across the trace";
    const std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(is_valid_json(lines[0])) << lines[0];
    EXPECT_EQ(lines[0],
              "{\"diagnostic_only\":true,\"event\":\"source-tls-call\",\"name\":\"TlsGetValue\","
              "\"index\":" +
                  std::to_string(slot) + ",\"value\":\"0x1abcdef012\",\"result\":0,\"error\":534}");
}

TEST(KernelInterlocked, SingleCallsReturnWhatTheyPromise) {
    GuestArena a;
    auto* d = a.take<uint32_t>(4);
    *d = 1;
    // Increment and decrement return the new value, whereas the exchange calls further down return
    // the old one.
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedDecrement, {g32(d)}), 0u);
    EXPECT_EQ(*d, 0u);
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedIncrement, {g32(d)}), 1u);
    // Adding 0xFFFFFFFF is adding -1: the call returns the old 1 and leaves 0.
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedExchangeAdd, {g32(d), 0xFFFFFFFF}), 1u);
    EXPECT_EQ(*d, 0u);
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedExchange, {g32(d), 9}), 0u);
    // The order is target, new value, comparand. 9 is not 8, so nothing is stored; with comparand
    // 9 the next call stores 5. Both return 9, the value found.
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedCompareExchange, {g32(d), 5, 8}), 9u);
    EXPECT_EQ(*d, 9u) << "comparand did not match";
    EXPECT_EQ(guest().call(qor_srw_win_InterlockedCompareExchange, {g32(d), 5, 9}), 9u);
    EXPECT_EQ(*d, 5u);
    EXPECT_TRUE(guest().pops_ok());
}

TEST(KernelInterlocked, FourGuestThreadsKeepAnExactTotal) {
    GuestArena a;
    auto* counter = a.take<uint32_t>(4);
    *counter = 0;
    uint32_t handles[4];
    for (uint32_t& h : handles) {
        // The counter's address is the thread parameter, so all four threads work on the same
        // cell.
        h = guest().call(qor_srw_win_CreateThread,
                         {0, 0, guest_address_of(&kt_hammer), g32(counter), 0, 0});
        ASSERT_NE(h, 0u);
    }
    for (uint32_t h : handles) {
        // The limit turns a hung thread into a failed expectation instead of a test that never
        // ends. Waiting also keeps the arena alive while the threads still use the counter.
        EXPECT_EQ(guest().call(qor_srw_win_WaitForSingleObject, {h, 60000}), WAIT_OBJECT_0);
        guest().call(qor_srw_win_CloseHandle, {h});
    }
    // 4 threads * 5000 rounds * 4 per round = 80000. An update that is not atomic would lose
    // additions and end lower.
    EXPECT_EQ(*counter, 4u * 5000u * (1 + 1 + 2));
}

}  // namespace
