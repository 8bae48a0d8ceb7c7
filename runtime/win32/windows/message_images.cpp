/*
 * Translates the structures behind the lParam of certain window messages between their 64-bit form
 * and a 32-bit image the guest can read. Build comes first: it writes the image into the caller's
 * area and keeps a copy of most kinds in `original`. The guest's changes then go back through the
 * to-native or copy-back function, and the from-native function refreshes the image from the
 * native structure. Numbers are copied freely, while handles and pointers are replaced only when
 * they differ from `original`, because a guest value may not lead back to the native one.
 */
#include "win32/windows/message_images.h"

#include <windows.h>
#include <dbt.h>

#include <cstring>

#include "core/guest_memory.h"
#include "core/handle_table.h"

namespace {

#pragma pack(push, 1)
// Twelve 4-byte fields in the native order; handles and pointers shrink from 8 bytes to 4.
struct GuestCreateStruct {
    uint32_t lpCreateParams;
    uint32_t hInstance;
    uint32_t hMenu;
    uint32_t hwndParent;
    int32_t cy, cx, y, x;
    int32_t style;
    uint32_t lpszName;
    uint32_t lpszClass;
    uint32_t dwExStyle;
};
struct GuestWindowPos {
    uint32_t hwnd;
    uint32_t hwndInsertAfter;
    int32_t x, y, cx, cy;
    uint32_t flags;
};
// The position lies inside the image at offset 52, so one block of 48 + 4 + 28 = 80 bytes holds
// everything.
struct GuestNcCalcSize {
    RECT rgrc[3];
    uint32_t lppos;
    GuestWindowPos pos;  // what lppos points to
};
#pragma pack(pop)
static_assert(sizeof(GuestCreateStruct) == 48);
static_assert(sizeof(GuestWindowPos) == 28);
static_assert(sizeof(GuestNcCalcSize) == 80);
static_assert(sizeof(GuestNcCalcSize) <= sizeof(QorSRWStructImage::original));

// MINMAXINFO is five POINTs and has the same layout on both sides, so it is copied unconverted.
constexpr uint32_t kMinMaxInfoSize = 40;
// A device block whose declared size lies outside these two bounds gets no image.
constexpr uint32_t kDeviceChangeMin = 12;
constexpr uint32_t kDeviceChangeMax = 4096;

bool fits32(uint64_t value) { return value <= 0xFFFFFFFFull; }

// A handle that cannot be registered shows as 0 and the image is still built. Catching everything
// keeps exceptions out of the noexcept callers.
uint32_t guest_handle(uint64_t native, uint32_t kind) {
    if (native == 0) return 0;
    try {
        return qor_srw_handle_register(qor_srw_handle_table(), native, kind);
    } catch (...) {
        return 0;
    }
}

// 0 is a valid null handle and succeeds; false means a nonzero handle the table does not know.
bool native_handle(uint32_t guest, uint32_t kind, uint64_t* out) {
    if (guest == 0) {
        *out = 0;
        return true;
    }
    return qor_srw_handle_lookup(qor_srw_handle_table(), guest, kind, out);
}

// HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST keep their values.
bool special_insert_after(int64_t value) { return value >= -2 && value <= 1; }

uint32_t guest_insert_after(HWND native) {
    const auto v = reinterpret_cast<int64_t>(native);
    if (special_insert_after(v)) return static_cast<uint32_t>(v);
    return guest_handle(static_cast<uint64_t>(v), kQorHandleWindow);
}

// Sign extension turns 0xFFFFFFFF back into -1, HWND_TOPMOST; zero-extended it would be looked up
// as a table handle. An unknown handle keeps `original`.
HWND native_insert_after(uint32_t guest, HWND original) {
    const auto v = static_cast<int64_t>(static_cast<int32_t>(guest));
    if (special_insert_after(v)) return reinterpret_cast<HWND>(v);
    uint64_t native = 0;
    return native_handle(guest, kQorHandleWindow, &native) ? reinterpret_cast<HWND>(native)
                                                           : original;
}

// The program's own module keeps its base address as its handle when that fits; others go through
// the table.
uint32_t guest_module(uint64_t native) {
    if (native == 0) return 0;
    if (native == reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr)) && fits32(native)) {
        return static_cast<uint32_t>(native);
    }
    return guest_handle(native, kQorHandleModule);
}

// A string pointer the guest cannot reach is copied into the area behind the image.
uint32_t guest_string(const char* text, uint8_t* area, uint32_t area_address, uint32_t* used) {
    const auto value = reinterpret_cast<uint64_t>(text);
    if (fits32(value)) return static_cast<uint32_t>(value);
    // Longer text is cut to leave room for the terminator: with 10 bytes left, 20 characters
    // become 9 and `used` grows by 10.
    const uint32_t room = kQorSRWDataAreaSize - *used;
    if (room == 0) return 0;
    const size_t length = strnlen(text, room - 1);
    std::memcpy(area + *used, text, length);
    area[*used + length] = 0;
    const uint32_t address = area_address + *used;
    *used += static_cast<uint32_t>(length) + 1;
    return address;
}

void windowpos_to_guest(const WINDOWPOS& native, GuestWindowPos* guest) {
    guest->hwnd = guest_handle(reinterpret_cast<uint64_t>(native.hwnd), kQorHandleWindow);
    guest->hwndInsertAfter = guest_insert_after(native.hwndInsertAfter);
    guest->x = native.x;
    guest->y = native.y;
    guest->cx = native.cx;
    guest->cy = native.cy;
    guest->flags = native.flags;
}

// Leaves both handle fields alone, so the image keeps the guest handles it was built with.
void windowpos_numbers_to_guest(const WINDOWPOS& native, GuestWindowPos* guest) {
    guest->x = native.x;
    guest->y = native.y;
    guest->cx = native.cx;
    guest->cy = native.cy;
    guest->flags = native.flags;
}

// Only what the guest changed replaces a native handle.
void windowpos_to_native(const GuestWindowPos& guest, const GuestWindowPos& original,
                         WINDOWPOS* native) {
    // A window that could not be registered shows as 0; translating that unchanged value would
    // turn it into HWND_TOP.
    if (guest.hwndInsertAfter != original.hwndInsertAfter) {
        native->hwndInsertAfter =
            native_insert_after(guest.hwndInsertAfter, native->hwndInsertAfter);
    }
    native->x = guest.x;
    native->y = guest.y;
    native->cx = guest.cx;
    native->cy = guest.cy;
    native->flags = guest.flags;
}

// WM_NCCALCSIZE with a wParam of 0 passes a single RECT, which is the same on both sides and needs
// no image. Device changes get one only for arrival and completed removal.
QorSRWStructImage::Kind kind_of(uint32_t message, uint64_t wparam) {
    switch (message) {
    case WM_GETMINMAXINFO:
        return QorSRWStructImage::minmax;
    case WM_NCCREATE:
    case WM_CREATE:
        return QorSRWStructImage::create;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
        return QorSRWStructImage::windowpos;
    case WM_NCCALCSIZE:
        return wparam != 0 ? QorSRWStructImage::nccalcsize : QorSRWStructImage::none;
    case WM_DEVICECHANGE:
        return wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE
                   ? QorSRWStructImage::devicechange
                   : QorSRWStructImage::none;
    default:
        return QorSRWStructImage::none;
    }
}

}  // namespace

// `area` and `area_address` must name the same memory: the image is written through the first and
// later reached through the second.
bool qor_srw_win_image_build(QorSRWStructImage* image, uint32_t message, uint64_t wparam,
                             uint64_t lparam, uint8_t* area, uint32_t area_address) noexcept {
    // A false return leaves this value, with which the later functions do nothing.
    image->kind = QorSRWStructImage::none;
    const QorSRWStructImage::Kind kind = kind_of(message, wparam);
    if (kind == QorSRWStructImage::none || lparam == 0) return false;
    const auto* native = reinterpret_cast<const uint8_t*>(lparam);
    uint32_t size = 0;
    switch (kind) {
    case QorSRWStructImage::minmax:
        std::memcpy(area, native, kMinMaxInfoSize);
        size = kMinMaxInfoSize;
        break;
    case QorSRWStructImage::devicechange: {
        // The block starts with its own size, checked before that many bytes are copied. `size`
        // stays 0, so nothing goes to `original`; neither copy direction handles this kind.
        uint32_t declared = 0;
        std::memcpy(&declared, native, 4);
        if (declared < kDeviceChangeMin || declared > kDeviceChangeMax) return false;
        std::memcpy(area, native, declared);
        break;
    }
    case QorSRWStructImage::create: {
        const auto& cs = *reinterpret_cast<const CREATESTRUCTA*>(lparam);
        GuestCreateStruct guest{};
        const auto params = reinterpret_cast<uint64_t>(cs.lpCreateParams);
        // A pointer above 4 GiB shows as 0; the native one stays in place unless the guest changes
        // the field.
        guest.lpCreateParams = fits32(params) ? static_cast<uint32_t>(params) : 0;
        guest.hInstance = guest_module(reinterpret_cast<uint64_t>(cs.hInstance));
        const auto menu = reinterpret_cast<uint64_t>(cs.hMenu);
        // A child window's hMenu holds its numeric identifier and must not be registered as a
        // menu.
        guest.hMenu = (cs.style & WS_CHILD) != 0 ? static_cast<uint32_t>(menu)
                                                 : guest_handle(menu, kQorHandleMenu);
        // HWND_MESSAGE is -3, a special value and not a window, so it keeps its 32-bit form.
        guest.hwndParent =
            cs.hwndParent == HWND_MESSAGE
                ? 0xFFFFFFFDu
                : guest_handle(reinterpret_cast<uint64_t>(cs.hwndParent), kQorHandleWindow);
        guest.cy = cs.cy;
        guest.cx = cs.cx;
        guest.y = cs.y;
        guest.x = cs.x;
        guest.style = static_cast<int32_t>(cs.style);
        // Copied strings start behind the 48-byte structure: "abc" at offset 48 moves `used` to
        // 52, where a copied class name would follow.
        uint32_t used = sizeof guest;
        guest.lpszName = guest_string(cs.lpszName, area, area_address, &used);
        // A value up to 0xFFFF is a class atom, not an address, and passes as a number.
        const auto class_value = reinterpret_cast<uint64_t>(cs.lpszClass);
        guest.lpszClass = class_value <= 0xFFFF
                              ? static_cast<uint32_t>(class_value)
                              : guest_string(cs.lpszClass, area, area_address, &used);
        guest.dwExStyle = cs.dwExStyle;
        std::memcpy(area, &guest, sizeof guest);
        size = sizeof guest;
        break;
    }
    case QorSRWStructImage::windowpos: {
        GuestWindowPos guest{};
        windowpos_to_guest(*reinterpret_cast<const WINDOWPOS*>(lparam), &guest);
        std::memcpy(area, &guest, sizeof guest);
        size = sizeof guest;
        break;
    }
    case QorSRWStructImage::nccalcsize: {
        const auto& params = *reinterpret_cast<const NCCALCSIZE_PARAMS*>(lparam);
        GuestNcCalcSize guest{};
        std::memcpy(guest.rgrc, params.rgrc, sizeof guest.rgrc);
        // The guest must be able to follow the pointer, so it names the copy inside the image; a
        // null lppos stays 0.
        if (params.lppos != nullptr) {
            guest.lppos = area_address + offsetof(GuestNcCalcSize, pos);
            windowpos_to_guest(*params.lppos, &guest.pos);
        }
        std::memcpy(area, &guest, sizeof guest);
        size = sizeof guest;
        break;
    }
    default:
        return false;
    }
    // Set only once the image is complete. The copy in `original` is what the guest's changes are
    // measured against.
    image->kind = kind;
    image->area = area_address;
    std::memcpy(image->original, area, size);
    return true;
}

void qor_srw_win_image_to_native(const QorSRWStructImage& image, uint32_t, uint64_t,
                                 uint64_t lparam) noexcept {
    if (lparam == 0) return;
    const uint8_t* area = qor_srw_guest_pointer<uint8_t>(image.area);
    switch (image.kind) {
    case QorSRWStructImage::minmax:
        std::memcpy(reinterpret_cast<void*>(lparam), area, kMinMaxInfoSize);
        break;
    case QorSRWStructImage::create: {
        GuestCreateStruct guest;
        GuestCreateStruct original;
        std::memcpy(&guest, area, sizeof guest);
        std::memcpy(&original, image.original, sizeof original);
        auto& cs = *reinterpret_cast<CREATESTRUCTA*>(lparam);
        cs.cy = guest.cy;
        cs.cx = guest.cx;
        cs.y = guest.y;
        cs.x = guest.x;
        cs.style = guest.style;
        cs.dwExStyle = guest.dwExStyle;
        // An unchanged name keeps the native pointer, since the image may name a shortened copy in
        // the area.
        if (guest.lpszName != original.lpszName) {
            cs.lpszName = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(guest.lpszName));
        }
        if (guest.lpCreateParams != original.lpCreateParams) {
            cs.lpCreateParams =
                reinterpret_cast<void*>(static_cast<uintptr_t>(guest.lpCreateParams));
        }
        break;
    }
    case QorSRWStructImage::windowpos: {
        GuestWindowPos guest;
        GuestWindowPos original;
        std::memcpy(&guest, area, sizeof guest);
        std::memcpy(&original, image.original, sizeof original);
        windowpos_to_native(guest, original, reinterpret_cast<WINDOWPOS*>(lparam));
        break;
    }
    case QorSRWStructImage::nccalcsize: {
        GuestNcCalcSize guest;
        GuestNcCalcSize original;
        std::memcpy(&guest, area, sizeof guest);
        std::memcpy(&original, image.original, sizeof original);
        auto& params = *reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        std::memcpy(params.rgrc, guest.rgrc, sizeof guest.rgrc);
        // The position is read at its fixed place in the image; a changed lppos is not followed.
        if (params.lppos != nullptr && original.lppos != 0) {
            windowpos_to_native(guest.pos, original.pos, params.lppos);
        }
        break;
    }
    default:
        break;
    }
}

void qor_srw_win_image_copy_back(const QorSRWStructImage& image, uint32_t message, uint64_t wparam,
                                 uint64_t lparam) noexcept {
    // Windows reads the size limits, the new position and the client area back; the creation
    // parameters and the device block are not read.
    if (image.kind == QorSRWStructImage::minmax || image.kind == QorSRWStructImage::windowpos ||
        image.kind == QorSRWStructImage::nccalcsize) {
        qor_srw_win_image_to_native(image, message, wparam, lparam);
    }
}

// Refreshes only the numbers of a converted structure, leaving its handles and strings as built.
// `original` is not updated, so a later copy to the native side still finds what the guest
// changed.
void qor_srw_win_image_from_native(QorSRWStructImage& image, uint32_t, uint64_t,
                                   uint64_t lparam) noexcept {
    if (lparam == 0) return;
    uint8_t* area = qor_srw_guest_pointer<uint8_t>(image.area);
    switch (image.kind) {
    case QorSRWStructImage::minmax:
        std::memcpy(area, reinterpret_cast<const void*>(lparam), kMinMaxInfoSize);
        break;
    case QorSRWStructImage::create: {
        const auto& cs = *reinterpret_cast<const CREATESTRUCTA*>(lparam);
        auto* guest = reinterpret_cast<GuestCreateStruct*>(area);
        guest->cy = cs.cy;
        guest->cx = cs.cx;
        guest->y = cs.y;
        guest->x = cs.x;
        guest->style = static_cast<int32_t>(cs.style);
        guest->dwExStyle = cs.dwExStyle;
        break;
    }
    case QorSRWStructImage::windowpos:
        windowpos_numbers_to_guest(*reinterpret_cast<const WINDOWPOS*>(lparam),
                                   reinterpret_cast<GuestWindowPos*>(area));
        break;
    case QorSRWStructImage::nccalcsize: {
        const auto& params = *reinterpret_cast<const NCCALCSIZE_PARAMS*>(lparam);
        auto* guest = reinterpret_cast<GuestNcCalcSize*>(area);
        std::memcpy(guest->rgrc, params.rgrc, sizeof guest->rgrc);
        // A zero lppos, from the build or set by the guest, means there is no position to refresh.
        if (params.lppos != nullptr && guest->lppos != 0) {
            windowpos_numbers_to_guest(*params.lppos, &guest->pos);
        }
        break;
    }
    default:
        break;
    }
}
