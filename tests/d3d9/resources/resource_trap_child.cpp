// Resource scenarios that end their process through the fatal trap, run as children of the
// trap tests: the trap text goes to standard output before the exit with 200.
#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <string>

#include "core/com_vtables.h"
#include "core/fatal_trap.h"
#include "core/guest_memory.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/resource_proxies.h"
#include "d3d9/resources/textures.h"
#include "d3d9_test_support.h"
#include "resource_fakes.h"

namespace {

// Runs one named scenario per process, each ending in a bridge call that is expected to trap. main
// installs the trap callback, then either goes to real_device for names starting with "real-" or
// wraps a scripted device and native fakes whose replies it sets up first. The callback writes the
// trap text and calls ExitProcess(200) from inside the trapping call, so a statement after that
// call runs only when no trap fired. Small exit codes therefore mean that the setup failed or that
// the bridge let the call through.
void report(const char* what, uint32_t, uint32_t) {
    const std::string line = std::string("trap:") + (what != nullptr ? what : "(null)") + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    ExitProcess(200);
}

// Set by main to the address of a raw memory block, so it serves as a pointer value and not as a
// usable buffer.
IDirect3DVertexBuffer9* g_vb = nullptr;
// A failed creation that leaves a pointer above 4 GiB in the output.
HRESULT STDMETHODCALLTYPE create_vb_failing_high(IDirect3DDevice9*, UINT, DWORD, DWORD, D3DPOOL,
                                                 IDirect3DVertexBuffer9** out, HANDLE*) {
    *out = g_vb;
    // The pointer is stored even though the call fails, so a check of the result alone would miss
    // it.
    return E_FAIL;
}
// Success with a null buffer: the result and the output contradict each other, which is what the
// output-layout trap for index buffers has to notice.
HRESULT STDMETHODCALLTYPE create_ib(IDirect3DDevice9*, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                    IDirect3DIndexBuffer9** out, HANDLE*) {
    if (out != nullptr) *out = nullptr;
    return S_OK;
}
IDirect3DQuery9* g_query = nullptr;
// Hands out whatever g_query holds at the time of the call, so the scenario must store its query
// object there first.
HRESULT STDMETHODCALLTYPE create_query(IDirect3DDevice9*, D3DQUERYTYPE, IDirect3DQuery9** out) {
    *out = g_query;
    return S_OK;
}

// Real-device scenarios: Wine lets these locks through, so only the bridge's checks stop them.
int real_device(GuestCaller& g, const std::string& scenario) {
    TestWindow window(64, 64);
    uint32_t d3d = 0;
    const uint32_t device = create_real_device(g, window.guest, 64, 64, &d3d);
    if (device == 0) return 5;
    const uint32_t out = g.alloc(4);
    // Device slot 26 is CreateVertexBuffer. The length of 4096 bytes is the limit that the two
    // range scenarios below exceed.
    if (g.method(device, 26, {4096, 0, 0, D3DPOOL_MANAGED, out, 0}).eax != 0) return 6;
    const uint32_t vb = read_guest_u32(out);
    const uint32_t data = g.alloc(4);
    // The offset lies inside the buffer but the end does not: 4000 + 1000 = 5000, which is 904
    // bytes past 4096.
    if (scenario == "real-overlong") g.method(vb, 11, {4000, 1000, data, 0});
    // Here the offset itself is past the end. A size of 0 asks for no explicit range, so a check
    // that looks at the size alone would not catch it.
    if (scenario == "real-offset") g.method(vb, 11, {5000, 0, data, 0});
    if (scenario == "real-texture-rect") {
        // The out cell is reused for the texture; the buffer handle was already copied into vb.
        if (g.method(device, 23, {64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, out, 0}).eax != 0)
            return 9;
        const uint32_t rect = g.alloc(16);
        // Left, top, right, bottom: the corner at 60 is inside the 64 x 64 level, while 70 runs 6
        // pixels over on both axes.
        const LONG r[4] = {60, 60, 70, 70};
        std::memcpy(guest_ptr(rect), r, sizeof r);
        // Slot 19 is LockRect on level 0. The 8 bytes take a 32-bit pitch and a 32-bit pointer,
        // the guest's D3DLOCKED_RECT.
        g.method(read_guest_u32(out), 19, {0, g.alloc(8), rect, 0});
    }
    if (scenario == "real-nested") {
        // The first lock must succeed, or the second would not be nested. Bytes 0 to 16 and 32 to
        // 48 are both in range and do not overlap, so nesting is the one thing left to trap on.
        if (g.method(vb, 11, {0, 16, data, 0}).eax != 0) return 7;
        g.method(vb, 11, {32, 16, data, 0});
    }
    // Reached when the lock returned to its caller, which the parent sees as an exit code other
    // than 200.
    return 8;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Installed before any bridge call, so that a trap during setup is also reported through the
    // callback.
    qor_srw_com_set_trap_callback(report);
    const std::string scenario = argv[1];
    GuestCaller g;
    if (!g.ok()) return 3;
    // rfind with position 0 can match only at the start, which makes this a prefix test. These
    // scenarios leave before the scripted device is built.
    if (scenario.rfind("real-", 0) == 0) return real_device(g, scenario);
    ScriptedDevice fake;
    const uint32_t device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
    HighBlock high(0x1000);
    // Dynamic and write-only usage makes the DISCARD and NOOVERWRITE flags of the nested scenario
    // legal, so the flags are no reason for a refusal.
    FakeVertexBuffer vb_native(high.data(), 0x1000, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    const uint32_t cell = g.alloc(4);
    if (scenario == "vb-shared-handle") {
        // The last argument, a non-zero shared handle, is what sets this call apart; the
        // vb-output-layout call passes 0 there.
        qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(device, 64, 0, 0, 0, cell, g.alloc(8));
    } else if (scenario == "vb-output-layout") {
        g_vb = reinterpret_cast<IDirect3DVertexBuffer9*>(high.data());
        // The replacement for slot 26 has to be in place before the create call that is meant to
        // reach it.
        fake.set(26, &create_vb_failing_high);
        qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(device, 64, 0, 0, 0, cell, 0);
    } else if (scenario == "ib-output-layout") {
        fake.set(27, &create_ib);
        qor_srw_com_IDirect3DDevice9_CreateIndexBuffer(device, 64, 0, D3DFMT_INDEX16, 0, cell, 0);
    } else if (scenario == "query-type") {
        IDirect3DQuery9* query = nullptr;
        g_query = query;
        // A query whose replies are constants. Release frees nothing, and static storage keeps the
        // object alive however the bridge treats its references. GetType agrees with the type
        // requested below, so the trap comes from the type and not from a mismatch.
        static struct Q : IDirect3DQuery9 {
            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override {
                return E_NOINTERFACE;
            }
            ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
            ULONG STDMETHODCALLTYPE Release() override { return 0; }
            HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
            D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_VCACHE; }
            DWORD STDMETHODCALLTYPE GetDataSize() override { return 0; }
            HRESULT STDMETHODCALLTYPE Issue(DWORD) override { return S_OK; }
            HRESULT STDMETHODCALLTYPE GetData(void*, DWORD, DWORD) override { return S_OK; }
        } vcache;
        g_query = &vcache;
        fake.set(118, &create_query);
        qor_srw_com_IDirect3DDevice9_CreateQuery(device, D3DQUERYTYPE_VCACHE, cell);
    } else if (scenario == "buffer-nested" || scenario == "buffer-failed-output" ||
               scenario == "buffer-private-data") {
        const uint32_t vb = qor_srw_com_IDirect3DVertexBuffer9_wrap(&vb_native);
        if (scenario == "buffer-nested") {
            // Offset 0 and size 0 lock the whole buffer. No Unlock follows, so the next Lock finds
            // this one still open.
            g.method(vb, 11, {0, 0, cell, D3DLOCK_DISCARD});
            g.method(vb, 11, {0, 0, cell, D3DLOCK_NOOVERWRITE});
        } else if (scenario == "buffer-failed-output") {
            // Pairs a failure code with a pointer into the high block, the buffer counterpart of
            // create_vb_failing_high.
            vb_native.lock_result = D3DERR_INVALIDCALL;
            vb_native.failed_output = high.data();
            g.method(vb, 11, {0, 0, cell, 0});
        } else {
            // Slot 4 is SetPrivateData, given the cell as both GUID and data with a size of 4.
            g.method(vb, 4, {cell, cell, 4, 0});
        }
    } else if (scenario == "surface-lock" || scenario == "surface-dc") {
        static FakeSurface surface(4, 4, D3DFMT_A8R8G8B8);
        const uint32_t proxy = qor_srw_com_IDirect3DSurface9_wrap(&surface);
        // Surface slot 13 is LockRect and slot 15 is GetDC.
        g.method(proxy, scenario == "surface-lock" ? 13 : 15, {cell, 0, 0});
    } else if (scenario == "rt-shared-handle") {
        qor_srw_com_IDirect3DDevice9_CreateRenderTarget(device, 4, 4, 21, 0, 0, 0, cell,
                                                        g.alloc(8));
    } else if (scenario == "offscreen-shared-handle") {
        qor_srw_com_IDirect3DDevice9_CreateOffscreenPlainSurface(device, 4, 4, 21, 2, cell,
                                                                 g.alloc(8));
    } else if (scenario == "texture-nested" || scenario == "texture-release-locked" ||
               scenario == "cube-lock" || scenario == "texture-private-data" ||
               scenario == "texture-shared-handle" || scenario == "texture-invalid-slot") {
        static FakeTexture texture(16, 16, D3DFMT_A8R8G8B8, high.data(), 64);
        const uint32_t tex = qor_srw_com_IDirect3DTexture9_wrap(&texture);
        const uint32_t locked = g.alloc(8);
        if (scenario == "texture-nested") {
            g.method(tex, 19, {0, locked, 0, 0});
            g.method(tex, 19, {0, locked, 0, 0});
        } else if (scenario == "texture-release-locked") {
            g.method(tex, 19, {0, locked, 0, D3DLOCK_DISCARD});
            // Slot 2 is Release, called while the lock taken just above is still open.
            g.method(tex, 2, {});
        } else if (scenario == "cube-lock") {
            // A cube proxy's vtable, reached through a texture-shaped fake: the slot is a trap.
            const uint32_t cube =
                qor_srw_com_IDirect3DCubeTexture9_wrap(reinterpret_cast<IDirect3DCubeTexture9*>(
                    static_cast<IDirect3DTexture9*>(&texture)));
            // The cube version of LockRect takes a face before the level, hence five arguments
            // instead of four.
            g.method(cube, 19, {0, 0, locked, 0, 0});
        } else if (scenario == "texture-private-data") {
            g.method(tex, 5, {locked, locked, locked});
        } else if (scenario == "texture-shared-handle") {
            qor_srw_com_IDirect3DDevice9_CreateTexture(device, 4, 4, 1, 0, 21, 1, cell, g.alloc(8));
        } else {
            // IDirect3DTexture9 has 22 methods in slots 0 to 21, so 22 is the first index past its
            // table.
            qor_srw_com_IDirect3DTexture9_invalid_slot(22, 0, 0);
        }
    } else if (scenario == "ib-invalid-slot") {
        // The index buffer's last method is GetDesc in slot 13, which makes 14 the first invalid
        // one. The leading 1 goes with the index-buffer name in the expected text.
        qor_srw_com_IDirect3DBuffer9_invalid_slot(1, 14, 0, 0);
    }
    // Covers both an unknown scenario name and a call that returned without trapping.
    return 9;
}
