/*
 * Decodes the first frame of an image held in memory into level 0 of a new record and builds the
 * smaller levels from it. Each thread creates its own imaging factory on first use and keeps it,
 * after a step done once per process has made sure that a multithreaded apartment exists. The
 * frame's pixel format then picks both the record format, when the caller requests none, and one
 * of three ways to copy: directly, by widening 24-bit pixels in place, or through a converter.
 * Interfaces are held by scoped references, so every early return releases them, and the caller's
 * pointer is set only after everything has worked.
 */
#include "d3d9/textures/wic_decoder.h"
#include <initguid.h>

#include <cstring>
#include <mutex>

namespace qor_srw_fast_image {

namespace {

// The process is kept in the multithreaded apartment without entering it on the calling
// thread: a guest thread that later asks for a single-threaded apartment must still get one.
// Where the system can count MTA usage that is enough; otherwise one thread of the runtime's
// own stays in the MTA for the life of the process.
void hold_multithreaded_apartment() noexcept {
    // The work is tried once per process; when every way fails, later calls return without trying
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        using IncrementFn = HRESULT(WINAPI*)(void** cookie);
        // The module that is already loaded is used first, and a missing one is loaded from the
        // system directory only. A module without the export leads to the next name, and then to
        // the thread below.
        for (const wchar_t* module : {L"combase.dll", L"ole32.dll"}) {
            HMODULE m = GetModuleHandleW(module);
            if (m == nullptr) m = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (m == nullptr) continue;
            const auto increment = reinterpret_cast<IncrementFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "CoIncrementMTAUsage")));
            // The cookie is dropped on purpose: giving it back would end the hold on the
            // apartment.
            void* cookie = nullptr;
            if (increment != nullptr && SUCCEEDED(increment(&cookie))) return;
        }
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ready == nullptr) return;
        HANDLE thread = CreateThread(
            nullptr, 64 * 1024,
            [](void* event) -> DWORD {
                // The apartment lasts as long as a thread is in it, so this thread sleeps forever
                // and never leaves it.
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                SetEvent(static_cast<HANDLE>(event));
                for (;;) Sleep(INFINITE);
            },
            ready, 0, nullptr);
        if (thread != nullptr) {
            // Without this wait the caller could create its factory before the new thread has
            // entered the apartment. Closing the thread handle afterwards does not end the thread.
            WaitForSingleObject(ready, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(ready);
    });
}

// The factory of this thread. COM itself is never initialised or uninitialised here.
struct ThreadFactory {
    // Holds one reference, released when the thread ends; callers borrow the pointer and must not
    // release it.
    IWICImagingFactory* factory = nullptr;
    // Set before the first try, so a thread whose creation failed gets null at once on later calls
    // instead of repeating it.
    bool attempted = false;
    ~ThreadFactory() {
        if (factory != nullptr) factory->Release();
    }
};
thread_local ThreadFactory t_factory;

// The apartment must be held before CoCreateInstance: a thread that never initialised COM can
// create the object only while the process has a multithreaded apartment.
IWICImagingFactory* thread_factory() noexcept {
    ThreadFactory& state = t_factory;
    if (state.factory != nullptr) return state.factory;
    if (state.attempted) return nullptr;
    state.attempted = true;
    hold_multithreaded_apartment();
    IWICImagingFactory* factory = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
        if (factory != nullptr) factory->Release();
        return nullptr;
    }
    state.factory = factory;
    return factory;
}

// Owns one COM reference and releases it at the end of the scope. Copying is disabled because two
// owners would release the same reference twice.
template <typename T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p != nullptr) p->Release();
    }
    // For calls that return an interface through a pointer. It does not release what is already
    // held, so use it once per object.
    T** out() { return &p; }
    T* operator->() const { return p; }
};

bool power_of_two_side(UINT v) { return v >= 16 && v <= 8192 && (v & (v - 1)) == 0; }

// These formats store palette indices, so whether they have alpha depends on the frame's palette.
bool is_indexed(const GUID& f) {
    return IsEqualGUID(f, GUID_WICPixelFormat1bppIndexed) ||
           IsEqualGUID(f, GUID_WICPixelFormat2bppIndexed) ||
           IsEqualGUID(f, GUID_WICPixelFormat4bppIndexed) ||
           IsEqualGUID(f, GUID_WICPixelFormat8bppIndexed);
}

// The frame's palette's answer, when it has a palette.
bool palette_has_alpha(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, bool& answer) {
    // The return value says whether the palette could be asked; the result itself is in `answer`,
    // which stays unchanged on failure.
    ComRef<IWICPalette> palette;
    if (FAILED(factory->CreatePalette(palette.out())) || palette.p == nullptr) return false;
    if (FAILED(frame->CopyPalette(palette.p))) return false;
    BOOL has_alpha = FALSE;
    if (FAILED(palette->HasAlpha(&has_alpha))) return false;
    answer = has_alpha != FALSE;
    return true;
}

}  // namespace

// Settles the common formats by their GUID, then asks the palette of an indexed frame, then the
// format's component information, then the palette again for the rest. When nothing gives an
// answer the result is true, so alpha that may matter is kept.
bool qor_srw_fast_image_wic_has_alpha(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                      const GUID& pixel_format) noexcept {
    if (IsEqualGUID(pixel_format, GUID_WICPixelFormat32bppBGRA) ||
        IsEqualGUID(pixel_format, GUID_WICPixelFormat32bppPBGRA))
        return true;
    if (IsEqualGUID(pixel_format, GUID_WICPixelFormat32bppBGR) ||
        IsEqualGUID(pixel_format, GUID_WICPixelFormat24bppBGR) ||
        IsEqualGUID(pixel_format, GUID_WICPixelFormat24bppRGB))
        return false;
    bool answer = true;
    // Some systems say an indexed format never supports transparency although its palette
    // has some: the palette is asked first.
    if (is_indexed(pixel_format) && palette_has_alpha(factory, frame, answer)) return answer;
    ComRef<IWICComponentInfo> info;
    if (SUCCEEDED(factory->CreateComponentInfo(pixel_format, info.out())) && info.p != nullptr) {
        ComRef<IWICPixelFormatInfo2> format_info;
        if (SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo2,
                                           reinterpret_cast<void**>(format_info.out()))) &&
            format_info.p != nullptr) {
            BOOL supports = TRUE;
            // Only a clear no ends the search here; a yes or a failed query still leaves the
            // decision to the palette.
            if (SUCCEEDED(format_info->SupportsTransparency(&supports)) && !supports) return false;
        }
    }
    if (palette_has_alpha(factory, frame, answer)) return answer;
    return true;
}

bool qor_srw_fast_image_decode_wic(const uint8_t* source, uint32_t size, uint32_t image_file_format,
                                   uint32_t requested_format,
                                   std::shared_ptr<CachedTextureData>& out) noexcept {
    if (source == nullptr || size == 0) return false;
    if (requested_format != 0 && requested_format != kFormatA8R8G8B8 &&
        requested_format != kFormatX8R8G8B8)
        return false;
    IWICImagingFactory* factory = thread_factory();
    if (factory == nullptr) return false;

    ComRef<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out())) || stream.p == nullptr) return false;
    // The stream reads straight from the caller's bytes, so `source` must stay valid for the whole
    // call. The cast only satisfies the parameter type.
    if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(source), size))) return false;
    ComRef<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.out())) ||
        decoder.p == nullptr)
        return false;
    ComRef<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out())) || frame.p == nullptr) return false;
    UINT width = 0, height = 0;
    if (FAILED(frame->GetSize(&width, &height))) return false;
    // Checked before the record is allocated. It also bounds the sizes below: 8192 x 8192 x 4 is
    // 268435456, which fits a UINT.
    if (!power_of_two_side(width) || !power_of_two_side(height)) return false;
    GUID pixel_format;
    if (FAILED(frame->GetPixelFormat(&pixel_format))) return false;

    // A format requested by the caller wins; the frame is asked about alpha only for 0.
    const uint32_t format = requested_format != 0 ? requested_format
                            : qor_srw_fast_image_wic_has_alpha(factory, frame.p, pixel_format)
                                ? kFormatA8R8G8B8
                                : kFormatX8R8G8B8;
    const GUID target =
        format == kFormatX8R8G8B8 ? GUID_WICPixelFormat32bppBGR : GUID_WICPixelFormat32bppBGRA;
    std::shared_ptr<CachedTextureData> record;
    if (!qor_srw_fast_image_make_cached_texture(width, height, format, image_file_format, record))
        return false;

    uint8_t* level0 = record->pixels.data();
    const UINT stride = width * 4;
    const UINT bytes = stride * height;
    const bool rgb24 = IsEqualGUID(pixel_format, GUID_WICPixelFormat24bppRGB);
    // The bytes already have the record's layout here. Premultiplied frames are also copied as
    // stored, so their colours stay multiplied by alpha.
    if (IsEqualGUID(pixel_format, target) ||
        IsEqualGUID(pixel_format, GUID_WICPixelFormat32bppPBGRA)) {
        if (FAILED(frame->CopyPixels(nullptr, stride, bytes, level0))) return false;
    } else if (rgb24 || IsEqualGUID(pixel_format, GUID_WICPixelFormat24bppBGR)) {
        // Into the upper three quarters, then widened front to back: pixel i's source at
        // n + 3i is never behind its destination 4i.
        const uint64_t n = uint64_t(width) * height;
        // The packed pixels take 3n bytes from offset n and so end exactly where level 0 ends.
        uint8_t* packed = level0 + n;
        if (FAILED(frame->CopyPixels(nullptr, width * 3, width * 3 * height, packed))) return false;
        for (uint64_t i = 0; i < n; ++i) {
            // All three bytes are read before any is written, because the last pixels overlap
            // their own source. With 16 x 16 pixels, n is 256, and pixel 255 is read from bytes
            // 1021 to 1023 and written to 1020 to 1023.
            const uint8_t c0 = packed[3 * i], c1 = packed[3 * i + 1], c2 = packed[3 * i + 2];
            // RGB frames store red first, so the outer two bytes change places to give the
            // record's blue, green, red order.
            level0[4 * i] = rgb24 ? c2 : c0;
            level0[4 * i + 1] = c1;
            level0[4 * i + 2] = rgb24 ? c0 : c2;
            level0[4 * i + 3] = 255;
        }
    } else {
        // Every other format, indexed and grey ones included, is converted to the target as it is
        // copied.
        ComRef<IWICFormatConverter> converter;
        if (FAILED(factory->CreateFormatConverter(converter.out())) || converter.p == nullptr)
            return false;
        if (FAILED(converter->Initialize(frame.p, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom)))
            return false;
        if (FAILED(converter->CopyPixels(nullptr, stride, bytes, level0))) return false;
    }
    // Level 0 must be complete by now, since each smaller level is computed from the one above it.
    qor_srw_fast_image_build_mip_chain(*record);
    out = std::move(record);
    return true;
}

}  // namespace qor_srw_fast_image
