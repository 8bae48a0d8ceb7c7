// OLE streams and pictures for the guest: CreateStreamOnHGlobal over the guest's global blocks,
// OleLoadPicture, and the IStream and IPicture handlers. A picture's bitmap and palette handles
// are guest GDI handles that belong to the picture and go with its last release.

#include "core/api_bodies.h"
#include "win32/ole/ole_bridge.h"
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_heap_api.h"
#include "core/guest_memory.h"
#include "core/handle_table.h"
#include "core/proxy_registry.h"
#include "win32/kernel/kernel_handles.h"

namespace {

const IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidSequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID kIidPicture = {
    0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// Streams and pictures have separate registries, so a stream proxy is looked up among streams and
// a picture proxy among pictures. call_once initialises both before either pointer is first
// returned, whichever thread comes first.
QorSRWProxyRegistry* registry_of(bool picture) {
    static QorSRWProxyRegistry streams, pictures;
    static std::once_flag once;
    std::call_once(once, [] {
        qor_srw_proxy_registry_init(&streams);
        qor_srw_proxy_registry_init(&pictures);
    });
    return picture ? &pictures : &streams;
}
QorSRWProxyRegistry* streams() { return registry_of(false); }
QorSRWProxyRegistry* pictures() { return registry_of(true); }

// Guest GDI handles by picture proxy: handle_out adds to a list and IPicture_Release removes the
// whole entry. The mutex is not recursive, so handle_out must not be called with it held.
struct OwnedHandles {
    std::mutex mutex;
    std::map<uint32_t, std::vector<uint32_t>> by_picture;
};
OwnedHandles& owned() {
    static OwnedHandles handles;
    return handles;
}

// Guest moveable blocks handed to a stream that deletes them: freed with its last release.
struct StreamBlocks {
    std::mutex mutex;
    // Keyed by stream proxy. An entry exists just for moveable blocks passed with
    // delete_on_release set; IStream_Release frees the block and erases the entry.
    std::map<uint32_t, HGLOBAL> blocks;
};
StreamBlocks& stream_blocks() {
    static StreamBlocks blocks;
    return blocks;
}

// The handlers test this result for null and answer E_INVALIDARG, so a proxy without a native
// stream does not reach a native call.
IStream* native_stream(uint32_t proxy) {
    return static_cast<IStream*>(qor_srw_proxy_native(streams(), proxy));
}
IPicture* native_picture(uint32_t proxy) {
    return static_cast<IPicture*>(qor_srw_proxy_native(pictures(), proxy));
}

uint32_t hr(HRESULT value) { return static_cast<uint32_t>(value); }

// A GDI handle as the native side holds it: OLE_HANDLE values are 32-bit, sign-extended.
uint64_t gdi_native(OLE_HANDLE value) {
    // The cast to int32_t comes first because it makes the widening signed: 0x80001234 becomes
    // 0xFFFFFFFF80001234, while 0x00001234 keeps its value. Widening the unsigned value directly
    // would fill the upper half with zeros.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// The guest's DC argument: 0 stays null, anything else must be a kind-4 handle.
bool dc_in(uint32_t guest, HDC* out) {
    *out = nullptr;
    if (guest == 0) return true;
    uint64_t native = 0;
    // A failed lookup is reported as false rather than as a null DC, so Render and SelectPicture
    // can refuse an unknown handle yet still pass on a real 0.
    if (!qor_srw_handle_lookup(qor_srw_handle_table(), guest, kQorHandleGdi, &native)) return false;
    *out = reinterpret_cast<HDC>(static_cast<uintptr_t>(native));
    return true;
}

// A kind-4 guest handle for a native GDI value (0 gives 0); `owner` records it as the
// picture's. False when it cannot be made.
bool handle_out(uint64_t native, uint32_t owner, uint32_t* guest) {
    *guest = 0;
    if (native == 0) return true;
    try {
        std::lock_guard<std::mutex> hold(owned().mutex);
        const uint32_t handle =
            qor_srw_handle_register(qor_srw_handle_table(), native, kQorHandleGdi);
        if (handle == 0) return false;
        if (owner != 0) {
            std::vector<uint32_t>& list = owned().by_picture[owner];
            if (std::find(list.begin(), list.end(), handle) == list.end()) list.push_back(handle);
        }
        *guest = handle;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint32_t query_interface(QorSRWProxyRegistry* registry, uint32_t self, uint32_t riid, uint32_t ppv,
                         const IID* a, const IID* b, const IID* c) {
    if (riid == 0 || ppv == 0) return hr(E_POINTER);
    *qor_srw_guest_pointer<uint32_t>(ppv) = 0;
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    if (!IsEqualIID(iid, *a) && !IsEqualIID(iid, *b) && (c == nullptr || !IsEqualIID(iid, *c)))
        return hr(E_NOINTERFACE);
    return hr(qor_srw_proxy_query_interface(registry, self, &iid,
                                            qor_srw_guest_pointer<uint32_t>(ppv), a, b, c));
}

}  // namespace

uint32_t qor_srw_ole_owned_handle_count(uint32_t picture) noexcept {
    std::lock_guard<std::mutex> hold(owned().mutex);
    // find is used instead of the index operator, so asking about a picture without handles gives
    // 0 and does not add an empty entry.
    auto found = owned().by_picture.find(picture);
    return found == owned().by_picture.end() ? 0 : static_cast<uint32_t>(found->second.size());
}

extern "C" {

uint32_t qor_srw_body_OleInitialize(uint32_t reserved) noexcept {
    return hr(OleInitialize(qor_srw_guest_pointer(reserved)));
}

uint32_t qor_srw_body_OleUninitialize() noexcept {
    OleUninitialize();
    return 0;
}

uint32_t qor_srw_body_CreateStreamOnHGlobal(uint32_t global, uint32_t delete_on_release,
                                            uint32_t out) noexcept {
    const BOOL flag = delete_on_release != 0;
    if (out == 0) return hr(CreateStreamOnHGlobal(nullptr, flag, nullptr));
    *qor_srw_guest_pointer<uint32_t>(out) = 0;
    IStream* stream = nullptr;
    bool moveable = false;
    uint64_t pointer = 0, size = 0;
    if (global == 0) {
        const HRESULT result = CreateStreamOnHGlobal(nullptr, flag, &stream);
        if (FAILED(result)) return hr(result);
    } else {
        if (!qor_srw_heap_global_query(global, &moveable, &pointer, &size)) return hr(E_INVALIDARG);
        if (moveable) {
            // The stream never deletes the guest's block itself: the block changes hands only
            // once the guest has its stream, and is then freed with the stream's last release.
            const HRESULT result =
                CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(pointer), FALSE, &stream);
            if (FAILED(result)) return hr(result);
        } else {
            // The guest's fixed block is copied: the stream owns a moveable block of its own.
            HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
            if (copy == nullptr) return hr(E_OUTOFMEMORY);
            void* bytes = GlobalLock(copy);
            if (bytes == nullptr) {
                GlobalFree(copy);
                return hr(E_OUTOFMEMORY);
            }
            std::memcpy(bytes, qor_srw_guest_pointer(static_cast<uint32_t>(pointer)),
                        static_cast<size_t>(size));
            GlobalUnlock(copy);
            const HRESULT result = CreateStreamOnHGlobal(copy, TRUE, &stream);
            if (FAILED(result)) {
                GlobalFree(copy);
                return hr(result);
            }
        }
    }
    const uint32_t proxy = qor_srw_proxy_wrap(streams(), stream, qor_srw_com_vtable_IStream());
    if (proxy == 0) {
        stream->Release();
        return hr(E_OUTOFMEMORY);
    }
    if (global != 0 && flag && moveable) {
        try {
            std::lock_guard<std::mutex> hold(stream_blocks().mutex);
            stream_blocks().blocks[proxy] = reinterpret_cast<HGLOBAL>(pointer);
        } catch (const std::bad_alloc&) {
            qor_srw_proxy_release(streams(), proxy);
            return hr(E_OUTOFMEMORY);
        }
    }
    *qor_srw_guest_pointer<uint32_t>(out) = proxy;
    // The guest's block changes hands only now that the guest has its stream.
    if (global != 0 && flag) {
        if (moveable) {
            qor_srw_handle_remove(qor_srw_handle_table(), global, kQorHandleGlobalMemory);
        } else {
            qor_srw_heap_global_free_fixed(static_cast<uint32_t>(pointer));
        }
    }
    return hr(S_OK);
}

uint32_t qor_srw_body_OleLoadPicture(uint32_t stream, uint32_t size, uint32_t run_mode,
                                     uint32_t riid, uint32_t out) noexcept {
    if (out != 0) *qor_srw_guest_pointer<uint32_t>(out) = 0;
    if (riid == 0 || out == 0) return hr(E_POINTER);
    IStream* native = nullptr;
    if (stream != 0 && (native = native_stream(stream)) == nullptr) return hr(E_INVALIDARG);
    IID iid;
    std::memcpy(&iid, qor_srw_guest_pointer(riid), sizeof iid);
    if (!IsEqualIID(iid, kIidPicture) && !IsEqualIID(iid, kIidUnknown))
        qor_srw_com_fatal_trap("OleLoadPicture(unsupported-iid)", 0, 0);
    IPicture* loaded = nullptr;
    const HRESULT result = OleLoadPicture(native, static_cast<LONG>(size), run_mode != 0,
                                          kIidPicture, reinterpret_cast<void**>(&loaded));
    if (FAILED(result) || loaded == nullptr) return hr(result);
    IPicture* picture = nullptr;
    const HRESULT queried = loaded->QueryInterface(kIidPicture, reinterpret_cast<void**>(&picture));
    loaded->Release();
    if (FAILED(queried)) return hr(queried);
    const uint32_t proxy = qor_srw_proxy_wrap(pictures(), picture, qor_srw_com_vtable_IPicture());
    if (proxy == 0) {
        picture->Release();
        return hr(E_OUTOFMEMORY);
    }
    *qor_srw_guest_pointer<uint32_t>(out) = proxy;
    return hr(result);
}

// IStream
uint32_t qor_srw_com_IStream_QueryInterface(uint32_t self, uint32_t riid, uint32_t ppv) noexcept {
    return query_interface(streams(), self, riid, ppv, &kIidUnknown, &kIidStream,
                           &kIidSequentialStream);
}
uint32_t qor_srw_com_IStream_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(streams(), self);
}
uint32_t qor_srw_com_IStream_Release(uint32_t self) noexcept {
    std::lock_guard<std::mutex> hold(stream_blocks().mutex);
    const uint32_t result = qor_srw_proxy_release(streams(), self);
    if (qor_srw_proxy_guest_count(streams(), self) == -1) {
        auto found = stream_blocks().blocks.find(self);
        if (found != stream_blocks().blocks.end()) {
            GlobalFree(found->second);
            stream_blocks().blocks.erase(found);
        }
    }
    return result;
}

uint32_t qor_srw_com_IStream_Read(uint32_t self, uint32_t buffer, uint32_t count,
                                  uint32_t done) noexcept {
    IStream* s = native_stream(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    return hr(s->Read(qor_srw_guest_pointer(buffer), count,
                      static_cast<ULONG*>(qor_srw_guest_pointer(done))));
}
uint32_t qor_srw_com_IStream_Write(uint32_t self, uint32_t buffer, uint32_t count,
                                   uint32_t done) noexcept {
    IStream* s = native_stream(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    return hr(s->Write(qor_srw_guest_pointer(buffer), count,
                       static_cast<ULONG*>(qor_srw_guest_pointer(done))));
}
uint32_t qor_srw_com_IStream_Seek(uint32_t self, uint32_t move_low, uint32_t move_high,
                                  uint32_t origin, uint32_t position) noexcept {
    IStream* s = native_stream(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(move_high) << 32) | move_low);
    return hr(s->Seek(move, origin, static_cast<ULARGE_INTEGER*>(qor_srw_guest_pointer(position))));
}
uint32_t qor_srw_com_IStream_SetSize(uint32_t self, uint32_t low, uint32_t high) noexcept {
    IStream* s = native_stream(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    ULARGE_INTEGER size;
    size.QuadPart = (static_cast<uint64_t>(high) << 32) | low;
    return hr(s->SetSize(size));
}
uint32_t qor_srw_com_IStream_Commit(uint32_t self, uint32_t flags) noexcept {
    IStream* s = native_stream(self);
    return s == nullptr ? hr(E_INVALIDARG) : hr(s->Commit(flags));
}
uint32_t qor_srw_com_IStream_Revert(uint32_t self) noexcept {
    IStream* s = native_stream(self);
    return s == nullptr ? hr(E_INVALIDARG) : hr(s->Revert());
}
uint32_t qor_srw_com_IStream_Stat(uint32_t self, uint32_t stat, uint32_t flags) noexcept {
    IStream* s = native_stream(self);
    if (s == nullptr) return hr(E_INVALIDARG);
    if (stat == 0) return hr(s->Stat(nullptr, flags));
    if ((flags & STATFLAG_NONAME) == 0)
        qor_srw_com_fatal_trap("IStream::Stat(STATFLAG_DEFAULT)", 0, 0);
    STATSTG native{};
    const HRESULT result = s->Stat(&native, flags);
    if (FAILED(result)) return hr(result);
    auto* out = static_cast<uint8_t*>(qor_srw_guest_pointer(stat));
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out + at, &v, 4); };
    put32(0, 0);
    put32(4, native.type);
    std::memcpy(out + 8, &native.cbSize, 8);
    std::memcpy(out + 16, &native.mtime, 8);
    std::memcpy(out + 24, &native.ctime, 8);
    std::memcpy(out + 32, &native.atime, 8);
    put32(40, native.grfMode);
    put32(44, native.grfLocksSupported);
    std::memcpy(out + 48, &native.clsid, 16);
    put32(64, native.grfStateBits);
    put32(68, native.reserved);
    return hr(result);
}

// IPicture
uint32_t qor_srw_com_IPicture_QueryInterface(uint32_t self, uint32_t riid, uint32_t ppv) noexcept {
    return query_interface(pictures(), self, riid, ppv, &kIidUnknown, &kIidPicture, nullptr);
}
uint32_t qor_srw_com_IPicture_AddRef(uint32_t self) noexcept {
    return qor_srw_proxy_add_ref(pictures(), self);
}

uint32_t qor_srw_com_IPicture_Release(uint32_t self) noexcept {
    // Recording and removal for one picture are serialised, and "last" is what the release
    // itself did: the proxy is gone from the registry.
    std::lock_guard<std::mutex> hold(owned().mutex);
    // Releasing a proxy that is already gone would also end with a count of -1. `held` records
    // that it was present beforehand, so such a call is not taken for the last release.
    const bool held = qor_srw_proxy_guest_count(pictures(), self) > 0;
    const uint32_t result = qor_srw_proxy_release(pictures(), self);
    if (held && qor_srw_proxy_guest_count(pictures(), self) == -1) {
        auto found = owned().by_picture.find(self);
        if (found != owned().by_picture.end()) {
            // The list holds bitmap and palette handles. DC handles were made with owner 0, are
            // not in it and so outlive the picture.
            for (uint32_t handle : found->second)
                qor_srw_handle_remove(qor_srw_handle_table(), handle, kQorHandleGdi);
            owned().by_picture.erase(found);
        }
    }
    return result;
}

uint32_t qor_srw_com_IPicture_get_Handle(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    if (p == nullptr) return hr(E_INVALIDARG);
    if (out == 0) return hr(p->get_Handle(nullptr));
    OLE_HANDLE value = 0;
    const HRESULT result = p->get_Handle(&value);
    if (FAILED(result)) return hr(result);
    uint32_t guest = 0;
    if (!handle_out(value == 0 ? 0 : gdi_native(value), self, &guest)) return hr(E_OUTOFMEMORY);
    *qor_srw_guest_pointer<uint32_t>(out) = guest;
    return hr(result);
}

uint32_t qor_srw_com_IPicture_get_hPal(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    if (p == nullptr) return hr(E_INVALIDARG);
    if (out == 0) return hr(p->get_hPal(nullptr));
    OLE_HANDLE value = 0;
    const HRESULT result = p->get_hPal(&value);
    if (FAILED(result)) return hr(result);
    uint32_t guest = 0;
    if (!handle_out(value == 0 ? 0 : gdi_native(value), self, &guest)) return hr(E_OUTOFMEMORY);
    *qor_srw_guest_pointer<uint32_t>(out) = guest;
    return hr(result);
}

uint32_t qor_srw_com_IPicture_get_Type(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr ? hr(E_INVALIDARG)
                        : hr(p->get_Type(static_cast<SHORT*>(qor_srw_guest_pointer(out))));
}
uint32_t qor_srw_com_IPicture_get_Width(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr
               ? hr(E_INVALIDARG)
               : hr(p->get_Width(static_cast<OLE_XSIZE_HIMETRIC*>(qor_srw_guest_pointer(out))));
}
uint32_t qor_srw_com_IPicture_get_Height(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr
               ? hr(E_INVALIDARG)
               : hr(p->get_Height(static_cast<OLE_YSIZE_HIMETRIC*>(qor_srw_guest_pointer(out))));
}

uint32_t qor_srw_com_IPicture_Render(uint32_t self, uint32_t dc, uint32_t x, uint32_t y,
                                     uint32_t cx, uint32_t cy, uint32_t x_src, uint32_t y_src,
                                     uint32_t cx_src, uint32_t cy_src, uint32_t bounds) noexcept {
    IPicture* p = native_picture(self);
    if (p == nullptr) return hr(E_INVALIDARG);
    HDC native = nullptr;
    if (!dc_in(dc, &native)) return hr(E_INVALIDARG);
    auto l = [](uint32_t v) { return static_cast<LONG>(v); };
    return hr(p->Render(native, l(x), l(y), l(cx), l(cy), l(x_src), l(y_src), l(cx_src), l(cy_src),
                        static_cast<LPCRECT>(qor_srw_guest_pointer(bounds))));
}

uint32_t qor_srw_com_IPicture_get_CurDC(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    if (p == nullptr) return hr(E_INVALIDARG);
    if (out == 0) return hr(p->get_CurDC(nullptr));
    HDC dc = nullptr;
    const HRESULT result = p->get_CurDC(&dc);
    if (FAILED(result)) return hr(result);
    // The caller's own DC: not the picture's to delete.
    uint32_t guest = 0;
    if (!handle_out(reinterpret_cast<uintptr_t>(dc), 0, &guest)) return hr(E_OUTOFMEMORY);
    *qor_srw_guest_pointer<uint32_t>(out) = guest;
    return hr(result);
}

uint32_t qor_srw_com_IPicture_SelectPicture(uint32_t self, uint32_t dc_in_guest, uint32_t dc_out,
                                            uint32_t bitmap_out) noexcept {
    IPicture* p = native_picture(self);
    if (p == nullptr) return hr(E_INVALIDARG);
    HDC native = nullptr;
    if (!dc_in(dc_in_guest, &native)) return hr(E_INVALIDARG);
    HDC previous = nullptr;
    OLE_HANDLE bitmap = 0;
    const HRESULT result = p->SelectPicture(native, dc_out != 0 ? &previous : nullptr,
                                            bitmap_out != 0 ? &bitmap : nullptr);
    if (FAILED(result)) return hr(result);
    uint32_t guest_dc = 0, guest_bitmap = 0;
    if (dc_out != 0 && !handle_out(reinterpret_cast<uintptr_t>(previous), 0, &guest_dc))
        return hr(E_OUTOFMEMORY);
    if (bitmap_out != 0 && !handle_out(bitmap == 0 ? 0 : gdi_native(bitmap), self, &guest_bitmap))
        return hr(E_OUTOFMEMORY);
    if (dc_out != 0) *qor_srw_guest_pointer<uint32_t>(dc_out) = guest_dc;
    if (bitmap_out != 0) *qor_srw_guest_pointer<uint32_t>(bitmap_out) = guest_bitmap;
    return hr(result);
}

uint32_t qor_srw_com_IPicture_get_KeepOriginalFormat(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr
               ? hr(E_INVALIDARG)
               : hr(p->get_KeepOriginalFormat(static_cast<BOOL*>(qor_srw_guest_pointer(out))));
}
uint32_t qor_srw_com_IPicture_put_KeepOriginalFormat(uint32_t self, uint32_t keep) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr ? hr(E_INVALIDARG) : hr(p->put_KeepOriginalFormat(keep != 0));
}
uint32_t qor_srw_com_IPicture_PictureChanged(uint32_t self) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr ? hr(E_INVALIDARG) : hr(p->PictureChanged());
}
uint32_t qor_srw_com_IPicture_get_Attributes(uint32_t self, uint32_t out) noexcept {
    IPicture* p = native_picture(self);
    return p == nullptr ? hr(E_INVALIDARG)
                        : hr(p->get_Attributes(static_cast<DWORD*>(qor_srw_guest_pointer(out))));
}

}  // extern "C"
