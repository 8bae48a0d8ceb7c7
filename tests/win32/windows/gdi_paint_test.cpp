// Painting, GDI object queries, device notifications and the guest's wvsprintfA on the real
// gdi32 and user32.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/api_bodies.h"
#include "core/handle_table.h"
#include "core/low_memory.h"
#include "win32/windows/gdi_paint.h"
#include "win32/windows/window_procs.h"
#include "window_test_support.h"

namespace {

// Memory from the low allocator has an address that fits in 32 bits, which the guest-side
// functions need. The tests do not give these blocks back.
uint8_t* low_buffer(size_t size = 0x10000) {
    return static_cast<uint8_t*>(qor_srw_lowmem_alloc(size, PAGE_READWRITE, false, 0));
}

// Cuts the pointer to 32 bits, so it names the same memory just for addresses below 4 GB.
uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The kind is part of the lookup, so a handle registered as something else does not count as
// known.
bool guest_handle_known(uint32_t guest, uint32_t kind) {
    uint64_t native = 0;
    return qor_srw_handle_lookup(qor_srw_handle_table(), guest, kind, &native);
}

// Gives a native GDI object a guest handle, as the functions under test accept guest handles
// rather than native ones.
uint32_t guest_gdi(HGDIOBJ object) {
    return qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(object), kQorHandleGdi);
}

// Registers the two window classes once for the whole suite and resets the shared guest fixtures
// before each test.
class GdiPaint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        register_guest_class("QorPaintA", &guest_wndproc_a);
        // CS_OWNDC: GetDC and BeginPaint hand out one device context.
        guest_world();
        // The guest's WNDCLASSEXA is written as twelve 4-byte words, 48 bytes in all: size, style
        // and window procedure come first, and word 10 is the class name. The host's own structure
        // has wider pointers and would put these fields elsewhere.
        auto* wc = reinterpret_cast<uint32_t*>(low_buffer());
        wc[0] = 48;
        wc[1] = CS_OWNDC;
        wc[2] = guest_address_of(&guest_wndproc_a);
        wc[10] = low_string("QorPaintOwnDc");
        qor_srw_body_RegisterClassExA(address_of(wc));
    }
    void SetUp() override { reset_guest_fixtures(); }
};

}  // namespace

TEST_F(GdiPaint, TwoPaintsOnOneWindowAndAThirdAddressRefused) {
    TestWindow w = create_test_window("QorPaintA", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_NE(w.native, nullptr);
    uint8_t* block = low_buffer();
    const uint32_t first = address_of(block);
    const uint32_t second = first + 0x100;
    const uint32_t third = first + 0x200;
    InvalidateRect(w.native, nullptr, TRUE);
    const uint32_t dc1 = qor_srw_body_BeginPaint(w.guest, first);
    ASSERT_NE(dc1, 0u);
    uint32_t written = 0;
    std::memcpy(&written, block, 4);
    EXPECT_EQ(written, dc1) << "the guest PAINTSTRUCT starts with the guest HDC";
    RECT paint_rect{};
    std::memcpy(&paint_rect, block + 8, sizeof paint_rect);
    RECT client{};
    GetClientRect(w.native, &client);
    EXPECT_EQ(paint_rect.right, client.right)
        << "rcPaint at offset 8 covers the invalidated client";
    const uint32_t dc2 = qor_srw_body_BeginPaint(w.guest, second);
    ASSERT_NE(dc2, 0u);

    SetLastError(0);
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, third), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, first), 1u);
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, second), 1u);
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, second), 0u) << "each paint ends once";

    const struct {
        uint32_t window;
        uint32_t paint;
        DWORD begin_error;
        DWORD end_error;
    } bad[] = {{0, first, ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
               {0x7654321, first, ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
               {w.guest, 0, ERROR_NOACCESS, ERROR_INVALID_PARAMETER}};
    for (const auto& c : bad) {
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_BeginPaint(c.window, c.paint), 0u);
        EXPECT_EQ(GetLastError(), c.begin_error);
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_EndPaint(c.window, c.paint), 0u);
        EXPECT_EQ(GetLastError(), c.end_error);
    }
    DestroyWindow(w.native);
}

TEST_F(GdiPaint, OwnDcHandleFromGetDcOutlivesThePaint) {
    TestWindow w = create_test_window("QorPaintOwnDc", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_NE(w.native, nullptr);
    // Taken before the paint, so the handle already belongs to GetDC when BeginPaint meets the
    // same device context.
    const uint32_t dc = qor_srw_body_GetDC(w.guest);
    ASSERT_NE(dc, 0u);
    uint8_t* paint = low_buffer();
    InvalidateRect(w.native, nullptr, TRUE);
    EXPECT_EQ(qor_srw_body_BeginPaint(w.guest, address_of(paint)), dc) << "one HDC, one handle";
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, address_of(paint)), 1u);
    EXPECT_TRUE(guest_handle_known(dc, kQorHandleGdi)) << "GetDC's handle stays valid";
    // Beyond being listed in the table, the handle must still lead to a working device context.
    EXPECT_NE(qor_srw_body_GetDeviceCaps(dc, BITSPIXEL), 0u);
    DestroyWindow(w.native);
}

// The counterpart of the own-DC case: no GetDC call holds this handle, so EndPaint has to take it
// out of the table. Leaving it there would add one stale entry per paint.
TEST_F(GdiPaint, PaintHandleIsRemovedWhenOnlyThePaintHandedItOut) {
    TestWindow w = create_test_window("QorPaintA", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    uint8_t* paint = low_buffer();
    InvalidateRect(w.native, nullptr, TRUE);
    const uint32_t dc = qor_srw_body_BeginPaint(w.guest, address_of(paint));
    ASSERT_NE(dc, 0u);
    EXPECT_TRUE(guest_handle_known(dc, kQorHandleGdi));
    EXPECT_EQ(qor_srw_body_EndPaint(w.guest, address_of(paint)), 1u);
    EXPECT_FALSE(guest_handle_known(dc, kQorHandleGdi));
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_GetDeviceCaps(0x7ABCDEF, BITSPIXEL), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DestroyWindow(w.native);
}

TEST_F(GdiPaint, GetObjectOfBitmapsAndFonts) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = 8;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC screen = GetDC(nullptr);
    HBITMAP ddb = CreateCompatibleBitmap(screen, 12, 6);
    ReleaseDC(nullptr, screen);
    HFONT font = CreateFontA(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(ddb, nullptr);
    ASSERT_NE(font, nullptr);
    const uint32_t g_dib = guest_gdi(dib);
    const uint32_t g_ddb = guest_gdi(ddb);
    const uint32_t g_font = guest_gdi(font);
    // The size query answers the guest sizes of what the platform reports (Wine reports a DIB
    // section as a plain bitmap).
    const int native_dib_size = GetObjectA(dib, 0, nullptr);
    EXPECT_EQ(qor_srw_body_GetObjectA(g_dib, 0, 0), native_dib_size == 104 ? 84u : 24u);
    EXPECT_EQ(qor_srw_body_GetObjectA(g_ddb, 0, 0), 24u);

    uint8_t* buffer = low_buffer();
    const uint32_t b = address_of(buffer);
    struct SizeCase {
        int32_t size;
        uint32_t ddb;
    } sizes[] = {{0, 0}, {23, 0}, {24, 24}, {83, 24}, {84, 24}, {-1, 0}};
    for (const SizeCase& c : sizes) {
        std::memset(buffer, 0xCC, 128);
        EXPECT_EQ(qor_srw_body_GetObjectA(g_ddb, static_cast<uint32_t>(c.size), b), c.ddb)
            << c.size;
        if (c.ddb == 24) {
            int32_t width = 0;
            std::memcpy(&width, buffer + 4, 4);
            EXPECT_EQ(width, 12);
            EXPECT_EQ(buffer[24], 0xCC) << "nothing beyond the guest BITMAP is written";
        }
    }
    std::memset(buffer, 0, 128);
    const uint32_t dib_answer = qor_srw_body_GetObjectA(g_dib, 84, b);
    DIBSECTION native{};
    const int native_answer = GetObjectA(dib, sizeof native, &native);
    EXPECT_EQ(dib_answer, native_answer == 104 ? 84u : 24u);
    int32_t width = 0, height = 0;
    uint32_t guest_bits = 0;
    std::memcpy(&width, buffer + 4, 4);
    std::memcpy(&height, buffer + 8, 4);
    std::memcpy(&guest_bits, buffer + 20, 4);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    EXPECT_EQ(guest_bits, address_of(bits));
    if (dib_answer == 84) {
        uint32_t header_size = 0;
        std::memcpy(&header_size, buffer + 24, 4);
        EXPECT_EQ(header_size, 40u);
    }
    EXPECT_EQ(qor_srw_body_GetObjectA(g_dib, 40, b), 24u) << "below 84 the guest gets a BITMAP";

    LOGFONTA logfont{};
    auto* guest_logfont = reinterpret_cast<LOGFONTA*>(buffer);
    std::memset(buffer, 0, sizeof logfont);
    EXPECT_EQ(qor_srw_body_GetObjectA(g_font, sizeof logfont, b),
              static_cast<uint32_t>(GetObjectA(font, sizeof logfont, &logfont)));
    EXPECT_EQ(guest_logfont->lfWeight, FW_BOLD);
    EXPECT_STREQ(guest_logfont->lfFaceName, "Arial");

    SetLastError(0);
    EXPECT_EQ(qor_srw_body_GetObjectA(0, 24, b), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DeleteObject(dib);
    DeleteObject(ddb);
    DeleteObject(font);
}

TEST_F(GdiPaint, DibSectionAnswerCarriesTheSectionAsAGuestHandle) {
    // Wine answers a real DIB section with a BITMAP, so the native answer is built here.
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x10000, nullptr);
    ASSERT_NE(section, nullptr);
    uint8_t* bits = low_buffer();
    DIBSECTION native{};
    native.dsBm = {0, 16, -8, 64, 1, 32, bits};
    native.dsBmih.biSize = sizeof native.dsBmih;
    native.dsBmih.biWidth = 16;
    native.dsBmih.biHeight = -8;
    native.dsBmih.biPlanes = 1;
    native.dsBmih.biBitCount = 32;
    native.dsBmih.biCompression = BI_BITFIELDS;
    native.dsBitfields[0] = 0xFF0000;
    native.dsBitfields[1] = 0xFF00;
    native.dsBitfields[2] = 0xFF;
    native.dshSection = section;
    native.dsOffset = 0x1230;
    uint8_t* buffer = low_buffer();
    std::memset(buffer, 0xCC, 128);
    SetLastError(0x4321);
    EXPECT_EQ(qor_srw_gdi_dib_section_to_guest(native, address_of(buffer)), 84u);
    EXPECT_EQ(GetLastError(), 0x4321u) << "wrapping the section keeps the last error";
    const auto u32 = [&](size_t offset) {
        uint32_t v = 0;
        std::memcpy(&v, buffer + offset, 4);
        return v;
    };
    EXPECT_EQ(u32(4), 16u);
    EXPECT_EQ(static_cast<int32_t>(u32(8)), -8);
    EXPECT_EQ(u32(12), 64u);
    EXPECT_EQ(u32(16), 1u | (32u << 16)) << "planes and bits per pixel";
    EXPECT_EQ(u32(20), address_of(bits));
    EXPECT_EQ(std::memcmp(buffer + 24, &native.dsBmih, 40), 0);
    EXPECT_EQ(u32(64), 0xFF0000u);
    EXPECT_EQ(u32(68), 0xFF00u);
    EXPECT_EQ(u32(72), 0xFFu);
    const uint32_t guest_section = u32(76);
    uint64_t looked_up = 0;
    ASSERT_TRUE(
        qor_srw_handle_lookup(qor_srw_handle_table(), guest_section, kQorHandleKernel, &looked_up));
    EXPECT_EQ(looked_up, reinterpret_cast<uint64_t>(section));
    EXPECT_EQ(u32(80), 0x1230u);
    EXPECT_EQ(buffer[84], 0xCC) << "nothing beyond the guest DIBSECTION is written";

    native.dshSection = nullptr;
    EXPECT_EQ(qor_srw_gdi_dib_section_to_guest(native, address_of(buffer)), 84u);
    EXPECT_EQ(u32(76), 0u) << "no section stays 0";
    qor_srw_handle_remove(qor_srw_handle_table(), guest_section, kQorHandleKernel);
    CloseHandle(section);
}

TEST_F(GdiPaint, DeviceNotificationsWithInterfaceFilterAndTheRefusedKinds) {
    TestWindow w = create_test_window("QorPaintA");
    ASSERT_NE(w.native, nullptr);
    uint8_t* filter = low_buffer();
    auto* iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    iface->dbcc_size = sizeof *iface;
    iface->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const uint32_t handle = qor_srw_body_RegisterDeviceNotificationW(
        w.guest, address_of(filter),
        DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(handle, 0u) << GetLastError();
    EXPECT_TRUE(guest_handle_known(handle, kQorHandleDeviceNotification));
    EXPECT_EQ(qor_srw_body_UnregisterDeviceNotification(handle), 1u);
    EXPECT_FALSE(guest_handle_known(handle, kQorHandleDeviceNotification));
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_UnregisterDeviceNotification(handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A handle filter holds a guest handle in another layout.
    auto* by_handle = reinterpret_cast<DEV_BROADCAST_HDR*>(filter + 0x100);
    by_handle->dbch_size = 40;
    by_handle->dbch_devicetype = 6;
    const struct {
        uint32_t window;
        uint32_t filter;
        uint32_t flags;
        DWORD error;
    } refused[] = {
        {w.guest, address_of(by_handle), DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_NOT_SUPPORTED},
        {w.guest, address_of(filter), DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_HANDLE},
        {0x7123456, address_of(filter), DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : refused) {
        SetLastError(0);
        EXPECT_EQ(qor_srw_body_RegisterDeviceNotificationW(c.window, c.filter, c.flags), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    DestroyWindow(w.native);
}

TEST(GuestFormat, ArgumentsFromTheGuestStack) {
    uint8_t* block = low_buffer();
    const uint32_t x = address_of(block + 0x800);
    std::strcpy(reinterpret_cast<char*>(block + 0x800), "x");
    const uint32_t wide = address_of(block + 0x900);
    std::memcpy(block + 0x900, L"wide", 10);
    struct Case {
        const char* format;
        std::vector<uint32_t> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%s=%d", {x, static_cast<uint32_t>(-5)}, "x=-5"},
        {"%I64u", {0, 1}, "4294967296"},
        {"%5q|%d", {7}, "%5q|7"},
        {"%p", {0x1234}, "00001234"},
        {"%8p", {0xBEEF}, "    BEEF"},
        {"100%% %c%u", {'A', 42}, "100% A42"},
        {"%-4d|%04x|%X", {3, 0xAB, 0xCD}, "3   |00ab|CD"},
        {"%ls %S", {wide, wide}, "wide wide"},
        {"%I32d %Id", {1, 2}, "1 2"},
        {"tail %", {}, "tail "},
        {"tail %I64", {}, "tail "},
        {"%I64s|%I64p", {x, 0x10}, "x|10"},
    };
    for (const Case& c : cases) {
        std::memcpy(block, c.args.data(), c.args.size() * 4);
        std::memset(block + 0x400, 0xCC, 0x400);
        const uint32_t fmt = low_string(c.format);
        const uint32_t n =
            qor_srw_body_wvsprintfA(address_of(block + 0x400), fmt, address_of(block));
        EXPECT_STREQ(reinterpret_cast<const char*>(block + 0x400), c.expected) << c.format;
        EXPECT_EQ(n, std::strlen(c.expected)) << c.format;
    }
}

TEST(GuestFormat, OutputIsCappedAndAlwaysTerminated) {
    uint8_t* block = low_buffer();
    char* out = reinterpret_cast<char*>(block + 0x1000);
    const std::string long_text(1500, 'a');
    EXPECT_EQ(qor_srw_body_wvsprintfA(address_of(out), low_string(long_text.c_str()), 0), 1023u);
    EXPECT_EQ(std::strlen(out), 1023u);

    // A width of 500 digits and an argument formatted past the cap.
    const std::string wide_width = "%" + std::string(500, '9') + "d";
    const uint32_t arg = 7;
    std::memcpy(block, &arg, 4);
    const uint32_t n =
        qor_srw_body_wvsprintfA(address_of(out), low_string(wide_width.c_str()), address_of(block));
    EXPECT_LE(n, 1023u);
    EXPECT_EQ(std::strlen(out), n);

    std::memset(out, 'Z', 16);
    EXPECT_EQ(qor_srw_body_wvsprintfA(address_of(out), low_string("ab%dcd"), 0), 0u);
    EXPECT_STREQ(out, "") << "no argument list: an empty, terminated output";

    SetLastError(0);
    EXPECT_EQ(qor_srw_body_wvsprintfA(0, low_string("x"), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(qor_srw_body_wvsprintfA(address_of(out), 0, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
