// D3DXCreateTextureFromFileInMemoryEx and D3DXCreateTexture through their entry thunks on a
// real device: which path takes each file, and what the fast paths upload.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "d3d9_test_support.h"
#include "core/event_hub.h"
#include "d3d9/d3dx/d3dx_texture.h"
#include "d3d9/resources/textures.h"
#include "d3d9/textures/dxt_codec.h"
#include "d3d9/textures/tga_decoder.h"
#include "d3d9/textures/wic_decoder.h"
#include "image_files.h"
#include "resource_fakes.h"

extern "C" {
// Loads small images, most of them built in memory, through the guest entry thunks on a real
// device, then checks the result code, the image info, the level count and the uploaded bytes.
// Which path served a load is read from the slow-texture event it raises, so every load needs a
// clean event list and a clock that makes it report. Expected pixels come from the formulas of the
// file builders or from calling the decoders directly. The memory cache lives across tests in a
// process, so cases that expect a decode need bytes of their own, and the switch cases run in
// child processes.
void qor_srw_win_D3DXCreateTextureFromFileInMemoryEx();
// Declared without parameters because the tests only take the address; the arguments go through
// the guest call.
void qor_srw_win_D3DXCreateTexture();
}

namespace {

// kDefault and kFromFile are D3DX_DEFAULT and D3DX_FROM_FILE, -1 and -3 as unsigned values.
constexpr uint32_t kDefault = 0xFFFFFFFF, kFromFile = 0xFFFFFFFD, kInvalidCall = 0x8876086C;
// The characters DXT5 as a little-endian code, the same number as D3DFMT_DXT5, so it serves both
// the file header and the surface format.
constexpr uint32_t kDxt5 = 0x35545844;

// Copies bytes rather than storing through a cast pointer, so the offset needs no alignment. The
// four bytes from it must lie inside the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A DXT5 file of solid opaque red blocks.
std::vector<uint8_t> dds_dxt5(uint32_t w, uint32_t h, uint32_t mip_count, uint32_t caps2 = 0) {
    // Sides round up to whole 4 x 4 blocks: 256 x 128 gives 64 x 32 = 2048 blocks, or 32768 bytes
    // of data.
    const uint32_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    // There is data for the top level alone, whatever mip_count says. The 128 bytes before it are
    // the 4-byte magic and the 124-byte header.
    std::vector<uint8_t> f(128 + uint64_t{blocks} * 16, 0);
    std::memcpy(&f[0], "DDS ", 4);
    put32(f, 4, 124);
    put32(f, 8, 0x1007 | 0x80000 | (mip_count > 1 ? 0x20000 : 0));
    // Offsets count from the start of the file, so each is 4 more than the field's place in the
    // DDS header.
    put32(f, 12, h);
    put32(f, 16, w);
    put32(f, 20, blocks * 16);
    put32(f, 28, mip_count);
    put32(f, 76, 32);
    put32(f, 80, 4);
    put32(f, 84, kDxt5);
    put32(f, 108, 0x1000);
    put32(f, 112, caps2);
    // Both alpha endpoints are 255 and both colour endpoints are 0xF800, full red in 5:6:5 stored
    // low byte first. With equal endpoints and zero indices each pixel is opaque red.
    const uint8_t block[16] = {255, 255, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    for (uint32_t i = 0; i < blocks; ++i) std::memcpy(&f[128 + uint64_t{i} * 16], block, 16);
    return f;
}

// 16 x 16, 32-bit raw, top-left origin; pixel i is (b, g, r, a) = (i, 255 - i, 7, 200).
std::vector<uint8_t> tga32() {
    std::vector<uint8_t> f(18 + 16 * 16 * 4, 0);
    // Type 2 is uncompressed true colour. The sides are 16-bit fields, and for 16 the low byte is
    // enough.
    f[2] = 2;
    f[12] = 16;
    f[14] = 16;
    f[16] = 32;
    // The low bits give 8 bits of alpha, and 0x20 puts the first stored row at the top.
    f[17] = 0x28;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t px[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 200};
        std::memcpy(&f[18 + i * 4], px, 4);
    }
    return f;
}

// Pixel i is (r, g, b, a) = (i, 3i, 90, 255 - i), each taken modulo 256. Colour type 6 is RGBA, so
// red comes first here while the texture stores blue first.
std::vector<uint8_t> png_rgba(uint32_t side) {
    PngImage image;
    image.width = image.height = side;
    image.colour_type = 6;
    for (uint32_t i = 0; i < side * side; ++i) {
        image.samples.push_back(static_cast<uint8_t>(i));
        image.samples.push_back(static_cast<uint8_t>(i * 3));
        image.samples.push_back(90);
        image.samples.push_back(static_cast<uint8_t>(255 - i));
    }
    return png_file(image);
}

// Fixture with a real device and the guest-side helpers. A test calls load with a file and a
// Request, looks at the Loaded it gets back and hands the proxy to release.
class D3dxTextures : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(g.ok());
        device = create_real_device(g, window.guest, 64, 64, &d3d);
        ASSERT_NE(device, 0u);
        // The tests learn the path from the slow-texture event, so a load that finishes quickly
        // has to raise it as well.
        qor_srw_event_set_slow_clock_for_tests(true);
    }
    // The switch is not part of the fixture and would stay on for the tests that follow.
    void TearDown() override { qor_srw_event_set_slow_clock_for_tests(false); }
    // The path named by the one slow-texture report since the last call.
    std::string slow_label() {
        const std::vector<CapturedEvent> slow = events.named("slow-tex");
        events.clear();
        // Any count but one returns a text that matches no path name, so the caller's comparison
        // fails and prints the reason.
        if (slow.size() != 1) return "(" + std::to_string(slow.size()) + " slow-tex reports)";
        const std::string& d = slow[0].detail;
        const std::string tag = "\"api\":\"";
        size_t at = d.find(tag);
        if (at == std::string::npos) return "(no api in " + d + ")";
        at += tag.size();
        // Takes the text up to the next quote: a detail with "api":"fast_dds" gives fast_dds.
        return d.substr(at, d.find('"', at) - at);
    }
    // What one load left behind. The seven words of info are D3DXIMAGE_INFO in order: width,
    // height, depth, mip levels, format, resource type, file format.
    struct Loaded {
        uint32_t hr = 0;
        uint32_t proxy = 0;
        std::string path;
        uint32_t info[7] = {};
    };
    // The defaults ask for the file's own size and format and a full mip chain in the managed
    // pool. Fields set by a test are mostly those that steer a load away from the fast paths.
    struct Request {
        uint32_t width = kDefault, height = kDefault, mips = kDefault, usage = 0, format = 0,
                 pool = D3DPOOL_MANAGED, filter = kDefault, mip_filter = kDefault;
    };
    // Copies the file into guest memory, calls the thunk and collects its outputs. It does not
    // check the result code, because some tests pass files that may fail.
    Loaded load(const std::vector<uint8_t>& file, const Request& r) {
        const uint32_t src = g.alloc(static_cast<uint32_t>(file.size()));
        std::memcpy(guest_ptr(src), file.data(), file.size());
        const uint32_t info = g.alloc(28);
        const uint32_t out = g.alloc(4, 0xCC);
        Loaded l;
        // Events from earlier calls would otherwise be counted by slow_label below.
        events.clear();
        // The fifteen arguments follow the order of the D3DX function. The zeros on either side of
        // info are the colour key and the null palette pointer.
        const GuestResult res =
            g.call(guest_address_of(&qor_srw_win_D3DXCreateTextureFromFileInMemoryEx),
                   {device, src, static_cast<uint32_t>(file.size()), r.width, r.height, r.mips,
                    r.usage, r.format, r.pool, r.filter, r.mip_filter, 0, info, 0, out});
        EXPECT_TRUE(res.balanced);
        l.hr = res.eax;
        l.proxy = read_guest_u32(out);
        l.path = slow_label();
        std::memcpy(l.info, guest_ptr(info), 28);
        return l;
    }
    // Reads one level without the padding between rows. For DXT formats a row is a row of blocks.
    // A failed lock gives an empty vector, which the callers' comparisons then report.
    static std::vector<uint8_t> level_bytes(IDirect3DTexture9* t, uint32_t level,
                                            uint32_t row_bytes, uint32_t rows) {
        std::vector<uint8_t> bytes(uint64_t{row_bytes} * rows);
        D3DLOCKED_RECT locked{};
        if (FAILED(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return {};
        // Pitch may be larger than row_bytes, so the rows are copied one at a time.
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(&bytes[uint64_t{r} * row_bytes],
                        static_cast<uint8_t*>(locked.pBits) + uint64_t{r} * locked.Pitch,
                        row_bytes);
        }
        t->UnlockRect(level);
        return bytes;
    }
    // Slot 2 of a COM method table is Release, after QueryInterface and AddRef. A zero proxy is
    // ignored.
    void release(uint32_t proxy) {
        if (proxy != 0) g.method(proxy, 2, {});
    }
    GuestCaller g;
    TestWindow window{64, 64};
    EventCapture events;
    uint32_t d3d = 0, device = 0;
};

TEST_F(D3dxTextures, DxtFilesAreUploadedAsTheyAreAndMissingLevelsMade) {
    const std::vector<uint8_t> file = dds_dxt5(256, 128, 1);
    const Loaded l = load(file, {});
    ASSERT_EQ(l.hr, 0u);
    EXPECT_EQ(l.path, "fast_dds");
    IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(l.proxy);
    ASSERT_NE(t, nullptr);
    // From 256 down to 1 the longer side takes nine levels, although the file holds one.
    ASSERT_EQ(t->GetLevelCount(), 9u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(desc.Format), kDxt5);
    // 64 blocks of 16 bytes make a row and there are 32 rows: the 32768 bytes after the header
    // must arrive without being encoded again.
    EXPECT_EQ(level_bytes(t, 0, 64 * 16, 32), std::vector<uint8_t>(file.begin() + 128, file.end()));
    // Every generated level is solid opaque red again.
    for (uint32_t level = 1; level < 9; ++level) {
        SCOPED_TRACE(level);
        // The shorter side reaches 1 first and must stay there: at level 8, 128 >> 8 is 0. Level 7
        // is 2 x 1 pixels and still takes one whole block.
        const uint32_t w = std::max(1u, 256u >> level), h = std::max(1u, 128u >> level);
        const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
        const std::vector<uint8_t> blocks = level_bytes(t, level, bw * 16, bh);
        ASSERT_EQ(blocks.size(), uint64_t{bw} * bh * 16);
        std::vector<uint8_t> rgba(uint64_t{w} * h * 4);
        // The decoder writes red first, so opaque red is 255, 0, 0, 255 in the checks below.
        qor_srw_fast_image::qor_srw_fast_image_decode_dxt(blocks.data(), w, h, kDxt5, rgba.data());
        for (uint64_t i = 0; i < rgba.size(); i += 4) {
            ASSERT_EQ(rgba[i], 255) << i;
            ASSERT_EQ(rgba[i + 1], 0) << i;
            ASSERT_EQ(rgba[i + 2], 0) << i;
            ASSERT_EQ(rgba[i + 3], 255) << i;
        }
    }
    // The info describes the file, so it says 1 mip level where the texture has 9. The last word,
    // 4, is D3DXIFF_DDS.
    const uint32_t info[7] = {256, 128, 1, 1, kDxt5, D3DRTYPE_TEXTURE, 4};
    EXPECT_EQ(std::memcmp(l.info, info, 28), 0);
    release(l.proxy);

    Request from_file;
    // Asks for the number of levels stored in the file, so none are generated and the texture has
    // one.
    from_file.mips = kFromFile;
    const Loaded one = load(file, from_file);
    ASSERT_EQ(one.hr, 0u);
    EXPECT_EQ(one.path, "fast_dds");
    EXPECT_EQ(qor_srw_com_IDirect3DTexture9_native(one.proxy)->GetLevelCount(), 1u);
    release(one.proxy);
}

TEST_F(D3dxTextures, WhatTheFastPathsRefuseGoesToTheSystemD3dx) {
    const std::vector<uint8_t> dds = dds_dxt5(256, 128, 1);
    std::vector<uint8_t> short_dds = dds;
    // Cuts off the last 16-byte block while the header still promises the full size.
    short_dds.resize(dds.size() - 16);
    const std::vector<uint8_t> cube = dds_dxt5(64, 64, 1, 0xFE00);
    const std::vector<uint8_t> volume = dds_dxt5(64, 64, 1, 0x200000);
    const std::vector<uint8_t> png100 = png_rgba(100);
    const std::vector<uint8_t> png16 = png_rgba(16);
    Request none_filter;
    // 1 is D3DX_FILTER_NONE: the file has one level, the request wants the full chain, and no
    // filter is allowed to make the rest.
    none_filter.mip_filter = 1;
    Request argb;
    argb.format = D3DFMT_A8R8G8B8;
    Request width128;
    width128.width = 128;
    Request usage;
    usage.usage = D3DUSAGE_AUTOGENMIPMAP;
    Request width16;
    // The same width as the image it goes with. An explicit number is enough for a refusal, even
    // when no scaling would follow.
    width16.width = 16;
    Request srgb;
    // The D3DX sRGB bits for input and output, together with D3DX_FILTER_NONE.
    srgb.filter = 0x00600001;
    struct Case {
        const char* what;
        // Points at the vectors above, which must outlive the table.
        const std::vector<uint8_t>* file;
        Request request;
    };
    const Case cases[] = {
        {"MipFilter none with missing levels", &dds, none_filter},
        {"A8R8G8B8 asked of a DXT file", &dds, argb},
        {"another width", &dds, width128},
        {"a usage", &dds, usage},
        {"data short of the last level", &short_dds, {}},
        {"cube map", &cube, {}},
        {"volume", &volume, {}},
        {"sRGB filter", &dds, srgb},
        {"100 x 100 PNG", &png100, {}},
        {"PNG with a width", &png16, width16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded l = load(*c.file, c.request);
        EXPECT_EQ(l.path, "d3dx2d");
        // After a failure the proxy is whatever the output cell held, so only a successful load is
        // released. The result itself is not checked, as only the path matters here.
        release(l.hr == 0 ? l.proxy : 0);
    }
}

TEST_F(D3dxTextures, ImagesAreDecodedIntoTheirRecord) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t format;
        // The D3DXIFF number expected in the last info word: 0 for BMP, 2 for TGA, 3 for PNG. It
        // also selects the pixel check below.
        uint32_t file_format;
    };
    std::vector<uint8_t> bgr(16 * 16 * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 7);
    const Case cases[] = {
        {"RGBA PNG", png_rgba(16), D3DFMT_A8R8G8B8, 3},
        {"24-bit BMP", bmp24_file(16, 16, bgr), D3DFMT_X8R8G8B8, 0},
        {"32-bit TGA", tga32(), D3DFMT_A8R8G8B8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded l = load(c.file, {});
        ASSERT_EQ(l.hr, 0u);
        EXPECT_EQ(l.path, "fast_img");
        IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(l.proxy);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetLevelCount(), 5u);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
        EXPECT_EQ(static_cast<uint32_t>(desc.Format), c.format);
        // The file has 1 level, which is what the info reports, while the texture got the full
        // chain of 5.
        const uint32_t info[7] = {16, 16, 1, 1, c.format, D3DRTYPE_TEXTURE, c.file_format};
        EXPECT_EQ(std::memcmp(l.info, info, 28), 0);
        const std::vector<uint8_t> top = level_bytes(t, 0, 64, 16);
        ASSERT_EQ(top.size(), 1024u);
        // Pixel 17 (row 1, column 1) in the file's own terms.
        const uint8_t* px = &top[17 * 4];
        // The file has red first and the texture blue first, so the constant 90 moves to byte 0
        // and the pixel number 17 to byte 2. Alpha is 255 - 17 = 238.
        if (c.file_format == 3) {
            EXPECT_EQ(px[0], 90);  // blue
            EXPECT_EQ(px[1], 51);  // green: 17 x 3
            EXPECT_EQ(px[2], 17);  // red
            EXPECT_EQ(px[3], 238);
        } else if (c.file_format == 2) {
            EXPECT_EQ(px[0], 17);
            EXPECT_EQ(px[1], 238);
            EXPECT_EQ(px[2], 7);
            EXPECT_EQ(px[3], 200);
        } else {
            // The file is stored bottom-up; the helper takes its pixels top row first.
            const size_t at = 17 * 3;
            // Pixel 17 starts at byte 51 of the helper's input, so a picture loaded upside down
            // would show another row's values here. The fourth byte of X8R8G8B8 is left unchecked.
            EXPECT_EQ(px[0], bgr[at]);
            EXPECT_EQ(px[1], bgr[at + 1]);
            EXPECT_EQ(px[2], bgr[at + 2]);
        }
        release(l.proxy);
    }
}

TEST_F(D3dxTextures, PointerChecksAndEmptyTextures) {
    const std::vector<uint8_t> png = png_rgba(16);
    const uint32_t src = g.alloc(static_cast<uint32_t>(png.size()));
    std::memcpy(guest_ptr(src), png.data(), png.size());
    const uint32_t out = g.alloc(4);
    const uint32_t from_memory = guest_address_of(&qor_srw_win_D3DXCreateTextureFromFileInMemoryEx);
    // pSrcInfo in unmapped memory, an unknown device.
    EXPECT_EQ(g.call(from_memory, {device, src, static_cast<uint32_t>(png.size()), 0, 0, 0, 0, 0, 1,
                                   kDefault, kDefault, 0, 0x10, 0, out})
                  .eax,
              kInvalidCall);
    // 0x1234 is no device proxy. As with the unmapped info pointer, the guest gets an error code
    // instead of a crash.
    EXPECT_EQ(g.call(from_memory, {0x1234, src, static_cast<uint32_t>(png.size()), 0, 0, 0, 0, 0, 1,
                                   kDefault, kDefault, 0, 0, 0, out})
                  .eax,
              kInvalidCall);

    const uint32_t create = guest_address_of(&qor_srw_win_D3DXCreateTexture);
    EXPECT_EQ(g.call(create, {0, 64, 64, 1, 0, D3DFMT_A8R8G8B8, 1, out}).eax, kInvalidCall);
    *guest_ptr(out) = 0xCCCC;
    // Drops whatever the refused calls above may have reported, since slow_label expects exactly
    // one event.
    events.clear();
    const GuestResult r = g.call(create, {device, 64, 32, 1, 0, D3DFMT_A8R8G8B8, 1, out});
    EXPECT_TRUE(r.balanced);
    ASSERT_EQ(r.eax, 0u);
    EXPECT_EQ(slow_label(), "d3dx_create2d");
    IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(read_guest_u32(out));
    ASSERT_NE(t, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
    // The sides differ so that a swap of width and height would show.
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    release(read_guest_u32(out));
}

}  // namespace

namespace {

TEST_F(D3dxTextures, TheSameBytesTwiceComeFromTheMemoryCache) {
    // Bytes no other case loads: the memory cache lives as long as the process.
    std::vector<uint8_t> file = tga32();
    // Changes the green byte of pixel 1 from 254 to 190, which makes the file differ from the
    // plain tga32() image.
    file[18 + 5] ^= 0x40;
    const Loaded first = load(file, {});
    ASSERT_EQ(first.hr, 0u);
    EXPECT_EQ(first.path, "fast_img");
    const Loaded second = load(file, {});
    ASSERT_EQ(second.hr, 0u);
    EXPECT_EQ(second.path, "cache_img");
    IDirect3DTexture9* a = qor_srw_com_IDirect3DTexture9_native(first.proxy);
    IDirect3DTexture9* b = qor_srw_com_IDirect3DTexture9_native(second.proxy);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A cache hit shares the decoded pixels but not the texture: each load makes its own, so
    // releasing one leaves the other usable.
    EXPECT_NE(a, b);
    EXPECT_EQ(b->GetLevelCount(), 5u);
    for (uint32_t level = 0; level < 5; ++level) {
        const uint32_t side = 16u >> level;
        // Compares the whole chain, as the second texture must get its smaller levels from the
        // cache too.
        EXPECT_EQ(level_bytes(a, level, side * 4, side), level_bytes(b, level, side * 4, side))
            << level;
    }
    // Another requested format is another key; one changed byte is another source.
    Request xrgb;
    xrgb.format = D3DFMT_X8R8G8B8;
    const Loaded other_format = load(file, xrgb);
    EXPECT_EQ(other_format.path, "fast_img");
    std::vector<uint8_t> changed = file;
    // One bit of one pixel in the same size of file, so a key made from the header or the length
    // alone would wrongly hit.
    changed[18 + 40] ^= 1;
    const Loaded other_bytes = load(changed, {});
    EXPECT_EQ(other_bytes.path, "fast_img");
    for (uint32_t proxy : {first.proxy, second.proxy, other_format.proxy, other_bytes.proxy})
        release(proxy);
}

}  // namespace

namespace {

// 16 x 16 TGA; pixel (x, y), y counted from the top, is (b, g, r, a) = (60 (x / 4), 16 y, 7, 200).
// RLE rows are three run packets of four pixels and one raw packet of four.
std::vector<uint8_t> tga(uint32_t bits, bool rle, bool top_origin) {
    const uint32_t bpp = bits / 8;
    std::vector<uint8_t> f(18, 0);
    // Type 10 is run-length encoded true colour and type 2 is the raw form.
    f[2] = rle ? 10 : 2;
    f[12] = 16;
    f[14] = 16;
    f[16] = static_cast<uint8_t>(bits);
    // The descriptor byte holds the alpha depth in its low bits, 8 or none, and 0x20 for a
    // top-left origin.
    f[17] = static_cast<uint8_t>((bits == 32 ? 8 : 0) | (top_origin ? 0x20 : 0));
    for (uint32_t row = 0; row < 16; ++row) {
        // In a bottom-up file the first stored row is image row 15, so both origins describe the
        // same picture.
        const uint32_t y = top_origin ? row : 15 - row;
        // Appends the first bpp bytes of the pixel, so the 24-bit files simply lose the alpha
        // byte.
        auto put = [&](uint32_t x) {
            const uint8_t px[4] = {static_cast<uint8_t>(60 * (x / 4)), static_cast<uint8_t>(16 * y),
                                   7, 200};
            f.insert(f.end(), px, px + bpp);
        };
        for (uint32_t group = 0; group < 4; ++group) {
            if (!rle) {
                for (uint32_t x = group * 4; x < group * 4 + 4; ++x) put(x);
            } else if (group < 3) {
                // The high bit marks a run and the low seven bits hold the count less one, so 0x83
                // repeats the next pixel 4 times. One pixel is enough because blue is constant
                // across the group.
                f.push_back(0x83);
                put(group * 4);
            } else {
                // Without the high bit the packet is raw: 3 + 1 = 4 pixels follow, each stored in
                // full.
                f.push_back(0x03);
                for (uint32_t x = 12; x < 16; ++x) put(x);
            }
        }
    }
    return f;
}

TEST_F(D3dxTextures, TgaAndJpegThroughTheExportUploadTheirRecord) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        // In order: the format asked for, with 0 leaving the choice to the loader, the format the
        // texture must have, and the value of each pixel's fourth byte.
        uint32_t request, format, fourth;
    };
    const Case cases[] = {
        {"32-bit raw, bottom-up", tga(32, false, false), 0, D3DFMT_A8R8G8B8, 200},
        {"32-bit raw, top-down", tga(32, false, true), 0, D3DFMT_A8R8G8B8, 200},
        {"32-bit RLE, bottom-up", tga(32, true, false), 0, D3DFMT_A8R8G8B8, 200},
        {"32-bit RLE, top-down", tga(32, true, true), 0, D3DFMT_A8R8G8B8, 200},
        {"24-bit raw, bottom-up", tga(24, false, false), 0, D3DFMT_X8R8G8B8, 0},
        {"24-bit raw, top-down", tga(24, false, true), D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 0},
        {"24-bit RLE, bottom-up as A8R8G8B8", tga(24, true, false), D3DFMT_A8R8G8B8,
         D3DFMT_A8R8G8B8, 255},
        {"24-bit RLE, top-down", tga(24, true, true), 0, D3DFMT_X8R8G8B8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        r.format = c.request;
        const Loaded l = load(c.file, r);
        ASSERT_EQ(l.hr, 0u);
        EXPECT_EQ(l.path, "fast_img");
        IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(l.proxy);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->GetLevelCount(), 5u);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(t->GetLevelDesc(0, &desc), S_OK);
        EXPECT_EQ(static_cast<uint32_t>(desc.Format), c.format);
        const std::vector<uint8_t> top = level_bytes(t, 0, 64, 16);
        ASSERT_EQ(top.size(), 1024u);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                // Green depends on the row alone, so a picture with the wrong origin already fails
                // at row 0, with 240 in place of 0.
                const uint8_t want[4] = {static_cast<uint8_t>(60 * (x / 4)),
                                         static_cast<uint8_t>(16 * y), 7,
                                         static_cast<uint8_t>(c.fourth)};
                ASSERT_EQ(std::memcmp(&top[(y * 16 + x) * 4], want, 4), 0) << x << "," << y;
            }
        }
        // Level 1 is the 2x2 average: columns 4x..4x+1 share one blue, rows 2y and 2y+1 average
        // to 32 y + 8.
        const std::vector<uint8_t> one = level_bytes(t, 1, 32, 8);
        ASSERT_EQ(one.size(), 256u);
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // Texel (x, y) covers columns 2x and 2x + 1, and blue is 60 (2x / 4) = 60 (x / 2).
                // For y = 3, rows 6 and 7 have green 96 and 112, which average to 104 = 32 x 3 +
                // 8.
                const uint8_t want[4] = {static_cast<uint8_t>(60 * (x / 2)),
                                         static_cast<uint8_t>(32 * y + 8), 7,
                                         static_cast<uint8_t>(c.fourth)};
                ASSERT_EQ(std::memcmp(&one[(y * 8 + x) * 4], want, 4), 0) << x << "," << y;
            }
        }
        std::shared_ptr<qor_srw_fast_image::CachedTextureData> record;
        // Decodes the same file directly, with the same requested format, to get the expected
        // bytes of the smaller levels. Levels 0 and 1 were checked against the formulas, so this
        // record is not the only measure.
        ASSERT_TRUE(qor_srw_fast_image::qor_srw_fast_image_decode_tga(c.file.data(), c.file.size(),
                                                                      c.request, record));
        for (uint32_t level = 2; level < 5; ++level) {
            const uint32_t side = 16u >> level;
            const std::vector<uint8_t> bytes = level_bytes(t, level, side * 4, side);
            EXPECT_EQ(bytes,
                      std::vector<uint8_t>(record->pixels.begin() + record->level_offset[level],
                                           record->pixels.begin() + record->level_offset[level] +
                                               record->level_size[level]))
                << level;
        }
        release(l.proxy);
    }

    const std::vector<uint8_t> jpeg = jpeg_file();
    ASSERT_GT(jpeg.size(), 3u);
    const Loaded l = load(jpeg, {});
    ASSERT_EQ(l.hr, 0u);
    EXPECT_EQ(l.path, "fast_img");
    IDirect3DTexture9* t = qor_srw_com_IDirect3DTexture9_native(l.proxy);
    ASSERT_NE(t, nullptr);
    // The longer side is 32, which takes six levels down to 1.
    ASSERT_EQ(t->GetLevelCount(), 6u);
    const uint32_t info[7] = {16, 32, 1, 1, D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE, 1};
    EXPECT_EQ(std::memcmp(l.info, info, 28), 0);
    std::shared_ptr<qor_srw_fast_image::CachedTextureData> record;
    // JPEG pixels depend on the decoder, so the upload is compared with a direct decode instead of
    // computed values.
    ASSERT_TRUE(qor_srw_fast_image::qor_srw_fast_image_decode_wic(
        jpeg.data(), static_cast<uint32_t>(jpeg.size()), 1, 0, record));
    for (uint32_t level = 0; level < 6; ++level) {
        // The width reaches 1 at level 4 while the height is still 2, so each side is held at 1
        // separately.
        const uint32_t w = std::max(1u, 16u >> level), h = std::max(1u, 32u >> level);
        const std::vector<uint8_t> bytes = level_bytes(t, level, w * 4, h);
        ASSERT_EQ(bytes.size(), record->level_size[level]) << level;
        EXPECT_EQ(std::memcmp(bytes.data(), record->pixels.data() + record->level_offset[level],
                              bytes.size()),
                  0)
            << level;
        if (level == 0) {
            // Green of pixel (7, 20), checked apart from the decoder's record so that a wrong
            // decode cannot match itself. The margin of 3 allows for lossy compression.
            EXPECT_NEAR(bytes[(20 * 16 + 7) * 4 + 1], 128, 3);
        }
    }
    release(l.proxy);
}

// The fast paths' switches are read once per process: each row is a child process.
TEST(D3dxTextureSwitches, OnlyTheValueZeroTurnsAFastPathOff) {
    // Two switch values and the two lines the child must print, the DDS load first and the image
    // load second.
    struct Case {
        const wchar_t* dds;
        const wchar_t* image;
        const char* paths;
    };
    // An empty value, 00 and 1 all leave a path on. The rows with a single 0 show that each switch
    // turns off its own path and not the other.
    const Case cases[] = {
        {L"", L"", "fast_dds\nfast_img\n"},    {L"0", L"", "d3dx2d\nfast_img\n"},
        {L"", L"0", "fast_dds\nd3dx2d\n"},     {L"0", L"0", "d3dx2d\nd3dx2d\n"},
        {L"00", L"1", "fast_dds\nfast_img\n"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.timeout_ms = 60000;
        // The child gets all four variables set, so values from the surrounding environment cannot
        // leak in. The disk cache is off, as a file from an earlier run could otherwise serve the
        // image under another path name.
        options.environment = {{L"QOR_SRW_FAST_DDS", c.dds},
                               {L"QOR_SRW_FAST_IMAGE", c.image},
                               {L"QOR_SRW_TEX_CACHE", L""},
                               {L"QOR_SRW_TEX_DISK_CACHE", L"0"}};
        const ChildResult r =
            run_child(quoted(test_bin_dir() + L"texture_cache_child.exe") + L" switches", options);
        // Narrows the values one character at a time, which is enough for the ASCII digits in the
        // table.
        const std::string what = "FAST_DDS=" + std::string(c.dds, c.dds + wcslen(c.dds)) +
                                 " FAST_IMAGE=" + std::string(c.image, c.image + wcslen(c.image));
        ASSERT_TRUE(r.started) << what;
        EXPECT_EQ(r.exit_code, 0u) << what << "\n" << r.output;
        EXPECT_EQ(r.output, c.paths) << what;
    }
}

}  // namespace
