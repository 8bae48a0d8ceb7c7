// Textures on a real device through the guest thunks: the cube-texture D3DX export on a DDS the
// test writes, binding and fetching textures (one proxy per native texture), and the D3DX
// body's guest pointer checks.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "core/proxy_registry.h"
#include "d3d9/resources/resource_proxies.h"
#include "d3d9/resources/textures.h"
#include "d3d9_test_support.h"
#include "resource_fakes.h"

// Exercises texture creation, binding and release on a real device, with calls made as guest code
// would make them. The fixture creates the device and wraps the 14-argument D3DX call; cube_dds
// supplies a valid file image for it. One test follows a cube and a flat texture through binding,
// fetching and release while counting guest references. The other feeds the D3DX call pointers it
// must refuse and then data that D3DX itself rejects.
extern "C" void qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx();

namespace {

constexpr uint32_t kOk = 0, kInvalidCall = 0x8876086C;
// Slots 0 and 2 come from IUnknown and hold for each interface here. Slots 17 and 18 apply to
// textures: 18 is GetCubeMapSurface on a cube, which takes a face before the level.
constexpr uint32_t kQueryInterface = 0, kRelease = 2, kGetLevelDesc = 17, kGetSurface = 18;
constexpr uint32_t kCreateTexture = 23, kGetTexture = 64, kSetTexture = 65;

// A cube map DDS: six 4 x 4 A8R8G8B8 faces, face i filled with colour 0xFF000000 | i.
std::vector<unsigned char> cube_dds() {
    // 4 bytes of magic and 124 of header make 128; a face is 4 x 4 pixels of 4 bytes, or 64. The
    // file has 128 + 6 * 64 = 512 bytes.
    std::vector<unsigned char> file(128 + 6 * 64);
    uint32_t h[32] = {};
    h[0] = 0x20534444;  // "DDS "
    // The header's own size, which leaves out the magic in h[0].
    h[1] = 124;
    // No mipmap count is flagged, so each face consists of a single level.
    h[2] = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
    h[3] = 4;
    h[4] = 4;
    h[19] = 32;          // pixel format size
    h[20] = 0x40 | 0x1;  // RGB with alpha
    h[22] = 32;
    h[23] = 0x00FF0000;
    h[24] = 0x0000FF00;
    h[25] = 0x000000FF;
    h[26] = 0xFF000000;
    h[27] = 0x8 | 0x1000;    // complex texture
    // 0xFC00 is six bits, 0x400 to 0x8000, one for each face.
    h[28] = 0x200 | 0xFC00;  // cube map, all faces
    std::memcpy(file.data(), h, 128);
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t c = 0xFF000000u | face;
            // Faces follow each other without gaps: face 2 starts at 128 + 2 * 64 = 256, and its
            // pixel 3 is at 256 + 12 = 268.
            std::memcpy(file.data() + 128 + face * 64 + 4 * i, &c, 4);
        }
    }
    return file;
}

struct RealTextures : ::testing::Test {
    GuestCaller g;
    TestWindow window{64, 64};
    uint32_t d3d = 0, device = 0;
    void SetUp() override {
        ASSERT_TRUE(g.ok());
        device =
            create_real_device(g, window.guest, 64, 64, &d3d, D3DCREATE_HARDWARE_VERTEXPROCESSING);
        ASSERT_NE(device, 0u);
    }
    // Runs even when SetUp stopped at an assertion, hence the checks for 0. The device goes before
    // the Direct3D object that created it.
    void TearDown() override {
        if (device != 0) g.method(device, kRelease, {});
        if (d3d != 0) g.method(d3d, kRelease, {});
    }
    // Leaves open just the arguments the tests vary. The size and format are taken from the file,
    // with one mip level, no filtering and no colour key.
    GuestResult cube(uint32_t src, uint32_t size, uint32_t info, uint32_t palette, uint32_t out) {
        return g.call(guest_address_of(&qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx),
                      {device, src, size, D3DX_DEFAULT_NONPOW2_, 1, 0, D3DFMT_UNKNOWN,
                       D3DPOOL_MANAGED, 1 /* D3DX_FILTER_NONE */, 1, 0, info, palette, out});
    }
    // Tells D3DX to use the file's dimensions without rounding them to a power of two.
    static constexpr uint32_t D3DX_DEFAULT_NONPOW2_ = 0xFFFFFFFE;
};

TEST_F(RealTextures, CubeFromMemoryIsBoundAndFetchedAsOneProxy) {
    const std::vector<unsigned char> dds = cube_dds();
    const uint32_t src = g.alloc(static_cast<uint32_t>(dds.size()));
    std::memcpy(guest_ptr(src), dds.data(), dds.size());
    // D3DXIMAGE_INFO is seven 32-bit fields, 28 bytes. The 0xEE fill means that a width of 4 can
    // only have been written by the call.
    const uint32_t info = g.alloc(28, 0xEE);
    const uint32_t out = g.alloc(4, 0x77);
    const GuestResult r = cube(src, static_cast<uint32_t>(dds.size()), info, 0, out);
    EXPECT_TRUE(r.balanced);
    ASSERT_EQ(r.eax, kOk) << std::hex << r.eax;
    const uint32_t cube_proxy = read_guest_u32(out);
    ASSERT_NE(qor_srw_com_IDirect3DCubeTexture9_native(cube_proxy), nullptr);
    EXPECT_EQ(read_guest_u32(info), 4u);  // Width
    EXPECT_EQ(read_guest_u32(info + 4), 4u);

    // A face's surface, its description through the surface proxy.
    ASSERT_EQ(g.method(cube_proxy, kGetSurface, {D3DCUBEMAP_FACE_NEGATIVE_Y, 0, out}).eax, kOk);
    // Copied at once, because out is reused by the calls that follow.
    const uint32_t face = read_guest_u32(out);
    ASSERT_NE(qor_srw_com_IDirect3DSurface9_native(face), nullptr);
    const uint32_t desc = g.alloc(32);
    ASSERT_EQ(g.method(face, 12, {desc}).eax, kOk);
    EXPECT_EQ(read_guest_u32(desc + 24), 4u);

    // Bound and fetched back: the same proxy, one more guest reference.
    ASSERT_EQ(g.method(device, kSetTexture, {0, cube_proxy}).eax, kOk);
    // The face is a live proxy, but of the wrong kind. Stage 0 keeps the cube, as the GetTexture
    // below shows.
    EXPECT_EQ(g.method(device, kSetTexture, {0, face}).eax, kInvalidCall)
        << "a surface is no texture";
    EXPECT_EQ(g.method(device, kSetTexture, {0, 0x4444}).eax, kInvalidCall);
    ASSERT_EQ(g.method(device, kGetTexture, {0, out}).eax, kOk);
    EXPECT_EQ(read_guest_u32(out), cube_proxy);
    // One reference from creation and one from GetTexture; SetTexture adds none on the guest side.
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DCubeTexture9_registry(), cube_proxy),
              2);
    const uint32_t riid = g.alloc(16);
    const IID base = __uuidof(IDirect3DBaseTexture9);
    std::memcpy(guest_ptr(riid), &base, 16);
    // Asking for the base interface returns the same handle and adds the cube's third guest
    // reference.
    ASSERT_EQ(g.method(cube_proxy, kQueryInterface, {riid, out}).eax, kOk);
    EXPECT_EQ(read_guest_u32(out), cube_proxy);
    // A null IID is refused with E_POINTER and adds no reference, so three releases still suffice
    // at the end.
    EXPECT_EQ(g.method(cube_proxy, kQueryInterface, {0, out}).eax,
              static_cast<uint32_t>(E_POINTER));

    // A 2D texture bound and fetched: a texture proxy of its own registry.
    ASSERT_EQ(
        g.method(device, kCreateTexture, {8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, out, 0})
            .eax,
        kOk);
    const uint32_t flat = read_guest_u32(out);
    ASSERT_EQ(g.method(flat, kGetLevelDesc, {0, desc}).eax, kOk);
    EXPECT_EQ(read_guest_u32(desc + 24), 8u);
    // GetDevice hands back the guest's own device handle.
    ASSERT_EQ(g.method(flat, 3, {out}).eax, kOk);
    EXPECT_EQ(read_guest_u32(out), device);
    // GetDevice added a reference to the device. Without this release, the one in TearDown would
    // not be the last.
    g.method(device, kRelease, {});
    ASSERT_EQ(g.method(face, 3, {out}).eax, kOk);
    EXPECT_EQ(read_guest_u32(out), device);
    g.method(device, kRelease, {});
    ASSERT_EQ(g.method(device, kSetTexture, {1, flat}).eax, kOk);
    ASSERT_EQ(g.method(device, kGetTexture, {1, out}).eax, kOk);
    EXPECT_EQ(read_guest_u32(out), flat);
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DTexture9_registry(), flat), 2);

    // The stages are cleared first, because the device keeps its own reference to a bound texture.
    g.method(device, kSetTexture, {0, 0});
    g.method(device, kSetTexture, {1, 0});
    // Matches the count of 2 above: creation and GetTexture.
    for (int i = 0; i < 2; ++i) g.method(flat, kRelease, {});
    g.method(face, kRelease, {});
    // Creation, GetTexture and QueryInterface each gave one reference. After the third release the
    // handle no longer resolves to a native texture.
    for (int i = 0; i < 3; ++i) g.method(cube_proxy, kRelease, {});
    EXPECT_EQ(qor_srw_com_IDirect3DCubeTexture9_native(cube_proxy), nullptr);
}

TEST_F(RealTextures, CubeBodyRefusesBadPointersAndReportsBadData) {
    const std::vector<unsigned char> dds = cube_dds();
    const uint32_t src = g.alloc(static_cast<uint32_t>(dds.size()));
    std::memcpy(guest_ptr(src), dds.data(), dds.size());
    const uint32_t out = g.alloc(4);
    // Readable but not writable, so it is a bad place for the info, palette and out results.
    LowBlock read_only(0x1000);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(read_only.address())),
                               0x1000, PAGE_READONLY, &old));
    // The address range stays reserved but has no memory behind it, so a read there would fault.
    LowBlock gone(0x1000);
    ASSERT_TRUE(VirtualFree(reinterpret_cast<void*>(static_cast<uintptr_t>(gone.address())), 0x1000,
                            MEM_DECOMMIT));
    const uint32_t n = static_cast<uint32_t>(dds.size());
    struct Case {
        const char* what;
        uint32_t src, size, info, palette, out;
    };
    // Each row spoils one argument and keeps the rest usable; 0 leaves out the optional info or
    // palette. In the first, 0xFFFFFF00 + 0x200 ends 0x100 bytes past 4 GiB. In the last, a 4-byte
    // result at 0xFFFFFFFE would end 2 bytes past it.
    const Case refused[] = {
        {"source past 4 GiB", 0xFFFFFF00u, 0x200, 0, 0, out},
        {"decommitted source", gone.address(), n, 0, 0, out},
        {"read-only info", src, n, read_only.address(), 0, out},
        {"read-only palette", src, n, 0, read_only.address(), out},
        {"read-only out", src, n, 0, 0, read_only.address()},
        {"out past 4 GiB", src, n, 0, 0, 0xFFFFFFFEu},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        *guest_ptr(out) = 0x5555;
        EXPECT_EQ(cube(c.src, c.size, c.info, c.palette, c.out).eax, kInvalidCall);
        EXPECT_EQ(*guest_ptr(out), 0x5555u) << "D3DX was never called";
    }
    // Truncated data: D3DX's own error, no proxy.
    *guest_ptr(out) = 0x5555;
    // 100 bytes is less than the 128-byte header. The pointers are good, so the call passes the
    // bridge's checks and the failure comes from D3DX.
    const uint32_t hr = cube(src, 100, 0, 0, out).eax;
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(hr))) << std::hex << hr;
    // Holds whether the output was cleared or left at 0x5555, as neither value is a cube proxy.
    EXPECT_EQ(qor_srw_com_IDirect3DCubeTexture9_native(*guest_ptr(out)), nullptr);
    // An unknown device handle.
    EXPECT_EQ(g.call(guest_address_of(&qor_srw_win_D3DXCreateCubeTextureFromFileInMemoryEx),
                     {0x4444, src, n, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, out})
                  .eax,
              kInvalidCall);
}

}  // namespace
