/*
 * Carries out painting, device-context, GDI object and device-notification calls for a 32-bit
 * guest: guest handles are looked up, the native call is made, and results are packed into the
 * guest's smaller structures. BeginPaint saves the native PAINTSTRUCT under the window and the
 * guest address of its structure, and EndPaint needs the same pair to find it. Saved paints and
 * the handles from GetDC share one lock and together decide whether EndPaint may drop a guest
 * handle. Where bookkeeping follows a native call, the last error is saved and put back.
 */
#include "win32/windows/gdi_paint.h"

#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "core/api_bodies.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "win32/windows/win_fatal.h"
#include "win32/windows/window_procs.h"

namespace {

#pragma pack(push, 1)
// With a 4-byte HDC this is 4 + 4 + 16 + 4 + 4 + 32 = 64 bytes; the native structure has an 8-byte
// HDC and padding, 72 in all.
struct GuestPaintStruct {
    uint32_t hdc;
    int32_t fErase;
    RECT rcPaint;
    int32_t fRestore;
    int32_t fIncUpdate;
    uint8_t rgbReserved[32];
};
struct GuestBitmap {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    uint32_t bmBits;
};
// The header and bit fields have the same layout on both sides; only the bitmap part and the
// section handle shrink.
struct GuestDibSection {
    GuestBitmap dsBm;
    BITMAPINFOHEADER dsBmih;
    uint32_t dsBitfields[3];
    uint32_t dshSection;
    uint32_t dsOffset;
};
#pragma pack(pop)
static_assert(sizeof(GuestPaintStruct) == 64);
static_assert(sizeof(GuestBitmap) == 24);
static_assert(sizeof(GuestDibSection) == 84);
// qor_srw_body_GetObjectA tells a DIB section from a plain bitmap by comparing the system's answer
// with these native sizes.
static_assert(sizeof(PAINTSTRUCT) == 72);
static_assert(sizeof(BITMAP) == 32);
static_assert(sizeof(DIBSECTION) == 104);

constexpr DWORD kDevTypHandle = 6;  // DEV_BROADCAST_HANDLE: another layout, with a guest handle

// What EndPaint needs from BeginPaint. The native structure is kept here, so guest writes to its
// own copy do not reach the system.
struct SavedPaint {
    PAINTSTRUCT native;
    uint32_t guest_hdc;
    bool owns_handle;  // the handle was new when this paint began
};

// Saved paints and the device contexts GetDC handed out, under one mutex.
struct PaintState {
    SRWLOCK mutex = SRWLOCK_INIT;
    std::map<std::pair<uint64_t, uint32_t>, SavedPaint> paints;
    // Guest handles returned by GetDC, which the end of a paint must leave valid.
    std::set<uint32_t> handed_out;
};

PaintState& paint_state() {
    static PaintState s;
    return s;
}

// Constructs the state during static initialisation, so bridge calls find it ready.
struct AtLoad {
    AtLoad() { paint_state(); }
} g_at_load;

// Holds the lock for one scope. SRW locks are not recursive, so code in such a scope must not
// create another PaintLock.
class PaintLock {
public:
    PaintLock() { AcquireSRWLockExclusive(&paint_state().mutex); }
    ~PaintLock() { ReleaseSRWLockExclusive(&paint_state().mutex); }
    PaintLock(const PaintLock&) = delete;
    PaintLock& operator=(const PaintLock&) = delete;
};

// BeginPaint has to ask this before it registers the handle; afterwards the answer would be yes
// for a new one too.
bool known_handle(uint64_t native, uint32_t kind) {
    return qor_srw_handle_find_guest(qor_srw_handle_table(), native, kind) != 0;
}

// A guest handle of 0 fails here, so a caller that accepts a null window, such as GetDC, tests for
// 0 first.
bool window_handle(uint32_t guest, HWND* out) {
    if (guest != 0 && qor_srw_win_native_window(guest, out)) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

void bitmap_to_guest(const BITMAP& native, GuestBitmap* guest) {
    const auto bits = reinterpret_cast<uint64_t>(native.bmBits);
    // Pixels at or above 4 GiB have no 32-bit address, and a cut one would point elsewhere.
    if (bits > 0xFFFFFFFFull) qor_srw_win_fatal();
    guest->bmType = native.bmType;
    guest->bmWidth = native.bmWidth;
    guest->bmHeight = native.bmHeight;
    guest->bmWidthBytes = native.bmWidthBytes;
    guest->bmPlanes = native.bmPlanes;
    guest->bmBitsPixel = native.bmBitsPixel;
    guest->bmBits = static_cast<uint32_t>(bits);
}

}  // namespace

uint32_t qor_srw_gdi_wrap_handle(uint64_t native, uint32_t kind, uint32_t keep_error) noexcept {
    if (native == 0) {
        SetLastError(keep_error);
        return 0;
    }
    uint32_t guest = 0;
    // The function is noexcept, so a failed allocation has to become a 0 handle here.
    try {
        guest = qor_srw_handle_register(qor_srw_handle_table(), native, kind);
    } catch (const std::bad_alloc&) {
        guest = 0;
    }
    SetLastError(guest != 0 ? keep_error : ERROR_NOT_ENOUGH_MEMORY);
    return guest;
}

extern "C" uint32_t qor_srw_body_BeginPaint(uint32_t guest_window, uint32_t paint) noexcept {
    HWND window = nullptr;
    if (!window_handle(guest_window, &window)) return 0;
    if (paint == 0) {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    PAINTSTRUCT native{};
    HDC dc = BeginPaint(window, &native);
    const DWORD error = GetLastError();
    if (dc == nullptr) return 0;
    const bool existed = known_handle(reinterpret_cast<uint64_t>(dc), kQorHandleGdi);
    const uint32_t guest_dc =
        qor_srw_gdi_wrap_handle(reinterpret_cast<uint64_t>(dc), kQorHandleGdi, error);
    // The paint has already begun and must be ended before failing. EndPaint may change the last
    // error, so it is set again.
    if (guest_dc == 0) {
        EndPaint(window, &native);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // If the entry cannot be stored, the paint and a newly made handle are undone; a handle that
    // existed before stays for its other users.
    try {
        PaintLock lock;
        paint_state().paints[{reinterpret_cast<uint64_t>(window), paint}] =
            SavedPaint{native, guest_dc, !existed};
    } catch (const std::bad_alloc&) {
        EndPaint(window, &native);
        if (!existed) qor_srw_handle_remove(qor_srw_handle_table(), guest_dc, kQorHandleGdi);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Copied field by field because the offsets differ: rcPaint lies at 8 in the guest's structure
    // and at 12 in the native one.
    GuestPaintStruct guest{};
    guest.hdc = guest_dc;
    guest.fErase = native.fErase;
    guest.rcPaint = native.rcPaint;
    guest.fRestore = native.fRestore;
    guest.fIncUpdate = native.fIncUpdate;
    std::memcpy(guest.rgbReserved, native.rgbReserved, sizeof guest.rgbReserved);
    std::memcpy(qor_srw_guest_pointer<void>(paint), &guest, sizeof guest);
    SetLastError(error);
    return guest_dc;
}

// Ends the paint with the saved native structure; the guest's copy is not read. An unknown pair,
// such as a second EndPaint for one BeginPaint, fails before the system is called.
extern "C" uint32_t qor_srw_body_EndPaint(uint32_t guest_window, uint32_t paint) noexcept {
    HWND window = nullptr;
    if (!window_handle(guest_window, &window)) return 0;
    if (paint == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SavedPaint saved{};
    bool remove_handle = false;
    {
        PaintLock lock;
        PaintState& state = paint_state();
        auto found = state.paints.find({reinterpret_cast<uint64_t>(window), paint});
        if (found == state.paints.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        saved = found->second;
        state.paints.erase(found);
        // With CS_OWNDC the paint's HDC is also the one GetDC or another paint handed out.
        remove_handle = saved.owns_handle && state.handed_out.count(saved.guest_hdc) == 0;
        // The ended paint is already erased, so a match is another open paint that still needs
        // this handle.
        for (const auto& other : state.paints) {
            if (other.second.guest_hdc == saved.guest_hdc) remove_handle = false;
        }
    }
    const BOOL ok = EndPaint(window, &saved.native);
    const DWORD error = GetLastError();
    if (remove_handle)
        qor_srw_handle_remove(qor_srw_handle_table(), saved.guest_hdc, kQorHandleGdi);
    SetLastError(error);
    return ok ? 1 : 0;
}

// A guest window of 0 asks for the screen's DC and skips the lookup.
extern "C" uint32_t qor_srw_body_GetDC(uint32_t guest_window) noexcept {
    HWND window = nullptr;
    if (guest_window != 0 && !window_handle(guest_window, &window)) return 0;
    HDC dc = GetDC(window);
    const uint32_t guest =
        qor_srw_gdi_wrap_handle(reinterpret_cast<uint64_t>(dc), kQorHandleGdi, GetLastError());
    if (guest != 0) {
        const DWORD error = GetLastError();
        // If the handle cannot be recorded, the guest still gets its DC.
        try {
            PaintLock lock;
            paint_state().handed_out.insert(guest);
        } catch (const std::bad_alloc&) {}
        SetLastError(error);
    }
    return guest;
}

extern "C" uint32_t qor_srw_body_GetDesktopWindow() noexcept {
    return qor_srw_gdi_wrap_handle(reinterpret_cast<uint64_t>(GetDesktopWindow()), kQorHandleWindow,
                                   GetLastError());
}

extern "C" uint32_t qor_srw_body_GetDeviceCaps(uint32_t guest_dc, uint32_t index) noexcept {
    uint64_t dc = 0;
    // 0 goes to the system as a null HDC; other values must be known GDI handles.
    if (guest_dc != 0 &&
        !qor_srw_handle_lookup(qor_srw_handle_table(), guest_dc, kQorHandleGdi, &dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<uint32_t>(GetDeviceCaps(reinterpret_cast<HDC>(dc), static_cast<int>(index)));
}

// The buffer's size is not checked here, so the caller must have made sure of 84 bytes.
uint32_t qor_srw_gdi_dib_section_to_guest(const DIBSECTION& native, uint32_t buffer) noexcept {
    GuestDibSection guest{};
    bitmap_to_guest(native.dsBm, &guest.dsBm);
    guest.dsBmih = native.dsBmih;
    std::memcpy(guest.dsBitfields, native.dsBitfields, sizeof guest.dsBitfields);
    const DWORD error = GetLastError();
    guest.dshSection =
        qor_srw_win_wrap_handle(reinterpret_cast<uint64_t>(native.dshSection), kQorHandleKernel);
    SetLastError(error);
    guest.dsOffset = native.dsOffset;
    std::memcpy(qor_srw_guest_pointer<void>(buffer), &guest, sizeof guest);
    return sizeof guest;
}

// Sizes are answered in guest terms. A font goes straight through, since LOGFONTA holds no handle
// or pointer and is the same on both sides; a bitmap is read into a native structure and
// converted.
extern "C" uint32_t qor_srw_body_GetObjectA(uint32_t guest_object, uint32_t size,
                                            uint32_t buffer) noexcept {
    uint64_t native = 0;
    if (guest_object == 0 ||
        !qor_srw_handle_lookup(qor_srw_handle_table(), guest_object, kQorHandleGdi, &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto object = reinterpret_cast<HGDIOBJ>(native);
    const DWORD type = GetObjectType(object);
    if (type == 0) return 0;
    const auto c = static_cast<int32_t>(size);
    if (type == OBJ_FONT) {
        return static_cast<uint32_t>(GetObjectA(object, c, qor_srw_guest_pointer<void>(buffer)));
    }
    if (type != OBJ_BITMAP) qor_srw_win_fatal();
    // Without a buffer the guest asks how much it needs: 104 becomes 84, and 32 becomes 24.
    if (buffer == 0) {
        const int answer = GetObjectA(object, 0, nullptr);
        return answer == sizeof(DIBSECTION) ? sizeof(GuestDibSection)
               : answer == sizeof(BITMAP)   ? sizeof(GuestBitmap)
                                            : 0;
    }
    // The comparison is signed, so a size of 0xFFFFFFFF counts as -1 and gives 0.
    if (c < static_cast<int32_t>(sizeof(GuestBitmap))) return 0;
    DIBSECTION local{};
    // A guest size from 24 to 83 asks for the BITMAP part alone and gets 24 bytes; from 84 on the
    // whole DIBSECTION is asked for.
    const int asked =
        c >= static_cast<int32_t>(sizeof(GuestDibSection)) ? sizeof(DIBSECTION) : sizeof(BITMAP);
    const int answer = GetObjectA(object, asked, &local);
    if (answer == sizeof(DIBSECTION)) return qor_srw_gdi_dib_section_to_guest(local, buffer);
    if (answer == sizeof(BITMAP)) {
        GuestBitmap guest{};
        bitmap_to_guest(local.dsBm, &guest);
        std::memcpy(qor_srw_guest_pointer<void>(buffer), &guest, sizeof guest);
        return sizeof guest;
    }
    return 0;
}

extern "C" uint32_t qor_srw_body_RegisterDeviceNotificationW(uint32_t guest_recipient,
                                                             uint32_t filter,
                                                             uint32_t flags) noexcept {
    // The recipient is looked up as a window below, so a service handle cannot be accepted.
    if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HWND recipient = nullptr;
    if (guest_recipient != 0 && !window_handle(guest_recipient, &recipient)) return 0;
    const auto* header = qor_srw_guest_pointer<DEV_BROADCAST_HDR>(filter);
    if (header != nullptr && header->dbch_devicetype == kDevTypHandle) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    HDEVNOTIFY notify =
        RegisterDeviceNotificationW(recipient, qor_srw_guest_pointer<void>(filter), flags);
    if (notify == nullptr) return 0;
    const uint32_t guest = qor_srw_gdi_wrap_handle(reinterpret_cast<uint64_t>(notify),
                                                   kQorHandleDeviceNotification, GetLastError());
    // Without a handle the guest could not unregister the notification, so it is taken back.
    if (guest == 0) {
        UnregisterDeviceNotification(notify);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return guest;
}

extern "C" uint32_t qor_srw_body_UnregisterDeviceNotification(uint32_t guest) noexcept {
    uint64_t native = 0;
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleDeviceNotification,
                               &native)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const BOOL ok = UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(native));
    const DWORD error = GetLastError();
    // After a failure the handle stays valid, so the guest can try again.
    if (ok) qor_srw_handle_remove(qor_srw_handle_table(), guest, kQorHandleDeviceNotification);
    SetLastError(error);
    return ok ? 1 : 0;
}

// Rebuilds each conversion as a native one and has wsprintfA format it with a single argument. The
// guest list cannot serve as a native va_list, whose slots are 8 bytes wide: here `next_arg` moves
// by 4, or by 8 for a 64-bit integer.
uint32_t qor_srw_win_format_va32(char* output, const char* format, uint32_t arglist) noexcept {
    constexpr size_t kCap = 1023;
    constexpr size_t kSpec = 64;
    // Flags, width and precision stop at 59 characters; "I64", the conversion and the terminator
    // then fill the buffer to exactly 64.
    constexpr size_t kReserve = 5;  // size prefix, conversion character, terminator
    size_t n = 0;
    uint32_t next_arg = arglist;
    const char* p = format;
    // Cuts the text to the room left, so n stays within 1023 and the terminator within the 1024
    // bytes.
    auto append = [&](const char* text, size_t length) {
        const size_t room = kCap - n;
        const size_t take = length < room ? length : room;
        std::memcpy(output + n, text, take);
        n += take;
    };
    while (*p != 0 && n < kCap) {
        if (*p != '%') {
            output[n++] = *p++;
            continue;
        }
        if (p[1] == '%') {
            output[n++] = '%';
            p += 2;
            continue;
        }
        const char* start = p++;
        char spec[kSpec];
        size_t s = 0;
        spec[s++] = '%';
        auto keep = [&](char c) {
            if (s < kSpec - kReserve) spec[s++] = c;
        };
        while (*p == '-' || *p == ' ' || *p == '#' || *p == '+' || *p == '0') keep(*p++);
        while (*p >= '0' && *p <= '9') keep(*p++);
        if (*p == '.') {
            keep(*p++);
            while (*p >= '0' && *p <= '9') keep(*p++);
        }
        bool wide_arg = false;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            spec[s++] = 'I';
            spec[s++] = '6';
            spec[s++] = '4';
            wide_arg = true;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I') {
            p += 1;
        } else if (*p == 'h' || *p == 'l' || *p == 'w') {
            spec[s++] = *p++;
        }
        // A format ending inside a conversion drops that conversion: "50%" gives "50".
        if (*p == 0) break;
        const char conversion = *p++;
        uint64_t value = 0;
        switch (conversion) {
        case 'p':
        case 's':
        case 'S':
        case 'c':
        case 'C':
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // With a null list plain text still formats, but the first conversion that needs an
            // argument empties the result.
            if (arglist == 0) {
                output[0] = 0;
                return 0;
            }
            const bool two = wide_arg && conversion != 'p' && conversion != 's' &&
                             conversion != 'S' && conversion != 'c' && conversion != 'C';
            uint32_t low = 0;
            std::memcpy(&low, qor_srw_guest_pointer<const void>(next_arg), 4);
            next_arg += 4;
            value = low;
            // The low half comes first: slots 1 and 2 give 0x200000001.
            if (two) {
                uint32_t high = 0;
                std::memcpy(&high, qor_srw_guest_pointer<const void>(next_arg), 4);
                next_arg += 4;
                value |= static_cast<uint64_t>(high) << 32;
            }
            // A bare %p prints a guest pointer as 8 digits, 0x1234 as 00001234, where the native
            // form would give 16.
            if (conversion == 'p') {
                if (s == 1) {
                    std::memcpy(spec, "%08X", 5);
                } else {
                    spec[s++] = 'X';
                    spec[s] = 0;
                }
            } else {
                spec[s++] = conversion;
                spec[s] = 0;
            }
            char formatted[1025];
            // The value fills one native slot: 32-bit conversions use its low half, and a string
            // pointer is complete because the upper half is zero.
            const int length = wsprintfA(formatted, spec, value);
            if (length > 0) append(formatted, static_cast<size_t>(length));
            break;
        }
        // An unsupported conversion is copied as written and takes no argument: "%f" stays "%f".
        default:
            append(start, static_cast<size_t>(p - start));
            break;
        }
    }
    output[n] = 0;
    return static_cast<uint32_t>(n);
}

extern "C" uint32_t qor_srw_body_wvsprintfA(uint32_t output, uint32_t format,
                                            uint32_t arglist) noexcept {
    if (output == 0 || format == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The text is finished locally before the guest's output is written, so that output may
    // overlap the format or an argument string.
    char local[1024];
    const uint32_t n =
        qor_srw_win_format_va32(local, qor_srw_guest_pointer<const char>(format), arglist);
    std::memcpy(qor_srw_guest_pointer<void>(output), local, n + 1);
    return n;
}
