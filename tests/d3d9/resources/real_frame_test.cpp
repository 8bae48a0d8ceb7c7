// A real frame under Wine and Xvfb drawn only through the guest thunks: a dynamic texture filled
// under DISCARD, a textured quad in a dynamic write-only vertex buffer and a flat quad appended
// under NOOVERWRITE and drawn through a dynamic index buffer, then read back with
// GetRenderTargetData. Every one of these locks is staged: the native area lies above 4 GiB.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "d3d9/resources/buffers.h"
#include "d3d9/resources/resource_proxies.h"
#include "d3d9/resources/textures.h"
#include "d3d9_test_support.h"
#include "resource_fakes.h"

namespace {

namespace dev {
// Vtable indices of IDirect3DDevice9, in the declaration order of d3d9.h. A wrong number would
// call some other method with these arguments.
constexpr uint32_t CreateTexture = 23, CreateVertexBuffer = 26, CreateIndexBuffer = 27,
                   GetRenderTargetData = 32, CreateOffscreenPlainSurface = 36, GetRenderTarget = 38,
                   BeginScene = 41, EndScene = 42, Clear = 43, SetRenderState = 57, SetTexture = 65,
                   SetTextureStageState = 67, SetSamplerState = 69, DrawPrimitive = 81,
                   DrawIndexedPrimitive = 82, SetFVF = 89, SetStreamSource = 100, SetIndices = 104;
}
// Lock and Unlock are buffer slots, LockRect and UnlockRect texture slots; Release is slot 2 in
// every COM interface.
constexpr uint32_t kLock = 11, kUnlock = 12, kLockRect = 19, kUnlockRect = 20, kRelease = 2;
// Must describe Vertex exactly: 16 bytes of transformed position, 4 of colour and 8 of one texture
// coordinate pair make the 28 of kStride.
constexpr uint32_t kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr uint32_t kStride = 28;
constexpr uint32_t kVertexBytes = 0x10000, kIndexBytes = 0x10000;
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// The field order is fixed by the vertex format: position, then diffuse colour, then texture
// coordinates.
struct Vertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(Vertex) == kStride);

// A strip or list quad from (x0, y0) to (x1, y1) in pixels.
void quad(Vertex* out, float x0, float y0, float x1, float y1, uint32_t color) {
    // Direct3D 9 puts pixel centres on whole coordinates, so the corners move by half a pixel. A
    // quad from 0 to 32 runs from -0.5 to 31.5 and covers exactly pixels 0 to 31.
    out[0] = {x0 - 0.5f, y0 - 0.5f, 0.5f, 1.f, color, 0.f, 0.f};
    out[1] = {x1 - 0.5f, y0 - 0.5f, 0.5f, 1.f, color, 1.f, 0.f};
    out[2] = {x0 - 0.5f, y1 - 0.5f, 0.5f, 1.f, color, 0.f, 1.f};
    out[3] = {x1 - 0.5f, y1 - 0.5f, 0.5f, 1.f, color, 1.f, 1.f};
}

// Checks a lock while it is still open: the native address does not fit in 32 bits, so the guest
// must hold a different, non-zero address.
void expect_staged(uint64_t native, uint32_t guest, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_GT(native, 0xFFFFFFFFull) << "the native lock lies above 4 GiB";
    EXPECT_NE(guest, 0u);
    EXPECT_NE(uint64_t{guest}, native) << "the guest received a staging copy";
}

TEST(RealFrame, StagedDynamicResourcesDrawWhatTheGuestWrote) {
    GuestCaller g;
    ASSERT_TRUE(g.ok());
    TestWindow window(64, 64);
    uint32_t d3d = 0;
    const uint32_t device =
        create_real_device(g, window.guest, 64, 64, &d3d, D3DCREATE_HARDWARE_VERTEXPROCESSING);
    ASSERT_NE(device, 0u);
    // One guest cell receives the output of every creation and buffer lock, so each value must be
    // read before the next such call overwrites it.
    const uint32_t out = g.alloc(4);
    // Calls a method by slot and returns eax, also checking that the call came back balanced.
    auto call = [&](uint32_t object, uint32_t slot, std::vector<uint32_t> args) {
        const GuestResult r = g.method(object, slot, args);
        EXPECT_TRUE(r.balanced) << "slot " << slot;
        return r.eax;
    };

    // The texture: left half red, right half green, written through a staged DISCARD lock.
    ASSERT_EQ(call(device, dev::CreateTexture,
                   {16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, out, 0}),
              0u);
    const uint32_t texture = read_guest_u32(out);
    // The guest's D3DLOCKED_RECT takes 8 bytes, a 4-byte Pitch and then a 4-byte pBits, because
    // pointers are 32 bits wide there.
    const uint32_t locked = g.alloc(8);
    ASSERT_EQ(call(texture, kLockRect, {0, locked, 0, D3DLOCK_DISCARD}), 0u);
    const int32_t pitch = static_cast<int32_t>(read_guest_u32(locked));
    const uint32_t bits = read_guest_u32(locked + 4);
    expect_staged(qor_srw_d3d9_texture_lock_native(texture, 0), bits, "texture");
    // A row of 16 texels at 4 bytes needs 64, but the pitch may be larger, so the loop steps by
    // pitch. With a pitch of 64, texel (8, 1) lies at offset 96 and is green.
    ASSERT_GE(pitch, 64);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x)
            *guest_ptr(bits + y * pitch + 4 * x) = x < 8 ? kRed : kGreen;
    }
    ASSERT_EQ(call(texture, kUnlockRect, {0}), 0u);

    // Geometry: the textured quad under DISCARD, the flat one appended under NOOVERWRITE.
    ASSERT_EQ(
        call(device, dev::CreateVertexBuffer,
             {kVertexBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT, out, 0}),
        0u);
    const uint32_t vb = read_guest_u32(out);
    ASSERT_EQ(call(vb, kLock, {0, 4 * kStride, out, D3DLOCK_DISCARD}), 0u);
    expect_staged(qor_srw_d3d9_buffer_lock_native(vb), read_guest_u32(out), "vertex DISCARD");
    // The white vertex colour should not show, since this quad takes its colour from the texture
    // alone.
    quad(reinterpret_cast<Vertex*>(guest_ptr(read_guest_u32(out))), 0, 0, 32, 64, 0xFFFFFFFF);
    ASSERT_EQ(call(vb, kUnlock, {}), 0u);
    // Starts at byte 112, right behind the first four vertices. NOOVERWRITE promises to leave
    // those alone, so both quads must survive in the buffer.
    ASSERT_EQ(call(vb, kLock, {4 * kStride, 4 * kStride, out, D3DLOCK_NOOVERWRITE}), 0u);
    expect_staged(qor_srw_d3d9_buffer_lock_native(vb), read_guest_u32(out), "vertex NOOVERWRITE");
    quad(reinterpret_cast<Vertex*>(guest_ptr(read_guest_u32(out))), 32, 0, 64, 64, kBlue);
    ASSERT_EQ(call(vb, kUnlock, {}), 0u);

    ASSERT_EQ(call(device, dev::CreateIndexBuffer,
                   {kIndexBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                    D3DPOOL_DEFAULT, out, 0}),
              0u);
    const uint32_t ib = read_guest_u32(out);
    ASSERT_EQ(call(ib, kLock, {0, 12, out, D3DLOCK_DISCARD}), 0u);
    expect_staged(qor_srw_d3d9_buffer_lock_native(ib), read_guest_u32(out), "index DISCARD");
    // Two triangles that share the edge between corners 1 and 2. The indices count from 0 although
    // the flat quad starts at vertex 4; the draw call adds that base.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(guest_ptr(read_guest_u32(out)), indices, sizeof indices);
    ASSERT_EQ(call(ib, kUnlock, {}), 0u);

    ASSERT_EQ(call(device, dev::SetRenderState, {D3DRS_LIGHTING, 0}), 0u);
    ASSERT_EQ(call(device, dev::SetRenderState, {D3DRS_CULLMODE, D3DCULL_NONE}), 0u);
    ASSERT_EQ(call(device, dev::SetRenderState, {D3DRS_ZENABLE, 0}), 0u);
    // Point sampling keeps the border between red and green sharp while 16 texels are stretched
    // over 32 pixels.
    ASSERT_EQ(call(device, dev::SetSamplerState, {0, D3DSAMP_MAGFILTER, D3DTEXF_POINT}), 0u);
    ASSERT_EQ(call(device, dev::SetSamplerState, {0, D3DSAMP_MINFILTER, D3DTEXF_POINT}), 0u);
    ASSERT_EQ(call(device, dev::SetFVF, {kFvf}), 0u);
    ASSERT_EQ(call(device, dev::SetStreamSource, {0, vb, 0, kStride}), 0u);
    ASSERT_EQ(call(device, dev::SetIndices, {ib}), 0u);
    // Black matches none of the expected colours, so an area that was not drawn fails the checks.
    ASSERT_EQ(call(device, dev::Clear, {0, 0, D3DCLEAR_TARGET, 0xFF000000, 0, 0}), 0u);
    ASSERT_EQ(call(device, dev::BeginScene, {}), 0u);
    ASSERT_EQ(call(device, dev::SetTexture, {0, texture}), 0u);
    ASSERT_EQ(call(device, dev::SetTextureStageState, {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}), 0u);
    ASSERT_EQ(call(device, dev::SetTextureStageState, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE}), 0u);
    ASSERT_EQ(call(device, dev::DrawPrimitive, {D3DPT_TRIANGLESTRIP, 0, 2}), 0u);
    ASSERT_EQ(call(device, dev::SetTexture, {0, 0}), 0u);
    // The flat quad takes its colour from its vertices, so the stage has to be switched from
    // texture to diffuse before the second draw.
    ASSERT_EQ(call(device, dev::SetTextureStageState, {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE}), 0u);
    // Base vertex 4 turns index 3 into vertex 7, at byte 196 of the vertex buffer.
    ASSERT_EQ(call(device, dev::DrawIndexedPrimitive, {D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2}), 0u);
    ASSERT_EQ(call(device, dev::EndScene, {}), 0u);

    ASSERT_EQ(call(device, dev::GetRenderTarget, {0, out}), 0u);
    const uint32_t target = read_guest_u32(out);
    // GetRenderTargetData needs a system memory surface with the size and format of the render
    // target.
    ASSERT_EQ(call(device, dev::CreateOffscreenPlainSurface,
                   {64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, out, 0}),
              0u);
    const uint32_t copy = read_guest_u32(out);
    ASSERT_EQ(call(device, dev::GetRenderTargetData, {target, copy}), 0u);

    // The result is read through the native surface, so the check does not depend on a guest lock.
    IDirect3DSurface9* native = qor_srw_com_IDirect3DSurface9_native(copy);
    ASSERT_NE(native, nullptr);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(native->LockRect(&r, nullptr, D3DLOCK_READONLY), S_OK);
    auto pixel = [&](int x, int y) {
        uint32_t p = 0;
        std::memcpy(&p, static_cast<const unsigned char*>(r.pBits) + y * r.Pitch + 4 * x, 4);
        // The top byte of X8R8G8B8 carries no defined value, so it is masked off on both sides.
        return p & 0xFFFFFF;
    };
    // Each quad is sampled once in each of its two triangles. Pixel 8 falls on texel 4, in the red
    // half, and pixel 24 on texel 12, in the green half.
    EXPECT_EQ(pixel(8, 20), kRed & 0xFFFFFF);
    EXPECT_EQ(pixel(24, 40), kGreen & 0xFFFFFF);
    EXPECT_EQ(pixel(40, 10), kBlue & 0xFFFFFF);
    EXPECT_EQ(pixel(60, 60), kBlue & 0xFFFFFF);
    native->UnlockRect();

    // GetRenderTarget handed out a reference too, so the target is released along with the created
    // objects, and all of them before the device.
    for (uint32_t object : {copy, target, ib, vb, texture}) call(object, kRelease, {});
    call(device, kRelease, {});
    call(d3d, kRelease, {});
}

}  // namespace
