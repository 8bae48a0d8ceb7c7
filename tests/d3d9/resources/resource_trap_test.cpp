// Uses the resource bridge cannot translate end the process with 200 and their own text.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"

namespace {

// Checks that each unsupported use ends its process with the right message. The tests hold tables
// that pair a scenario name with its trap text, and expect_traps starts the child program once per
// row and compares exit code and output. Scenario names must match the strings the child compares
// with, since an unknown name ends with 9 instead of 200.
struct TrapCase {
    const wchar_t* scenario;
    const char* text;
};

// Each case needs a process of its own because the trap ends the one it fires in. A child that
// does not start stops the loop through ASSERT_TRUE, while the other mismatches are recorded and
// the next case still runs.
void expect_traps(const TrapCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].text);
        ChildOptions options;
        // Bounds a child that hangs, for example on a message box or a lock that does not return.
        options.timeout_ms = 30000;
        const ChildResult r = run_child(
            quoted(test_bin_dir() + L"d3d9_resource_trap_child.exe") + L" " + cases[i].scenario,
            options);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        // 200 comes from the trap callback; the child's own failure codes lie between 2 and 9.
        EXPECT_EQ(r.exit_code, 200u);
        // Compares the whole output, so extra text before or after the trap line fails the case
        // too.
        EXPECT_EQ(r.output, std::string("trap:") + cases[i].text + "\n");
    }
}

TEST(D3D9ResourceTraps, BuffersAndQueries) {
    const TrapCase cases[] = {
        {L"vb-shared-handle", "IDirect3DDevice9::CreateVertexBuffer(shared-handle)"},
        {L"vb-output-layout", "IDirect3DDevice9::CreateVertexBuffer(output-layout)"},
        {L"ib-output-layout", "IDirect3DDevice9::CreateIndexBuffer(output-layout)"},
        {L"query-type", "IDirect3DDevice9::CreateQuery(type-layout)"},
        {L"buffer-nested", "IDirect3DBuffer9::Lock(nested)"},
        {L"buffer-failed-output", "IDirect3DBuffer9::Lock(failed-output)"},
        {L"buffer-private-data", "IDirect3DVertexBuffer9::SetPrivateData"},
        {L"ib-invalid-slot", "IDirect3DIndexBuffer9::invalid-slot"},
    };
    expect_traps(cases, sizeof cases / sizeof cases[0]);
}

TEST(D3D9ResourceTraps, Surfaces) {
    // The first two go through a surface proxy's methods, the last two through device calls that
    // carry a shared handle.
    const TrapCase cases[] = {
        {L"surface-lock", "IDirect3DSurface9::LockRect"},
        {L"surface-dc", "IDirect3DSurface9::GetDC"},
        {L"rt-shared-handle", "IDirect3DDevice9::CreateRenderTarget(shared-handle)"},
        {L"offscreen-shared-handle",
         "IDirect3DDevice9::CreateOffscreenPlainSurface(shared-handle)"},
    };
    expect_traps(cases, sizeof cases / sizeof cases[0]);
}

TEST(D3D9ResourceTraps, Textures) {
    const TrapCase cases[] = {
        {L"texture-nested", "IDirect3DTexture9::LockRect(nested)"},
        {L"texture-release-locked", "IDirect3DTexture9::Release(active-lock)"},
        {L"cube-lock", "IDirect3DCubeTexture9::LockRect"},
        {L"texture-private-data", "IDirect3DTexture9::GetPrivateData"},
        {L"texture-shared-handle", "IDirect3DDevice9::CreateTexture(shared-handle)"},
        {L"texture-invalid-slot", "IDirect3DTexture9::invalid-slot"},
    };
    expect_traps(cases, sizeof cases / sizeof cases[0]);
}

// Wine lets these through natively; the bridge's own range and nesting checks must stop them.
TEST(D3D9ResourceTraps, LocksARealDeviceAllows) {
    // The first two rows share one text because a range that ends too late and an offset that
    // starts too late count as the same error. The nested row uses two valid, disjoint ranges, so
    // the range check cannot account for its trap.
    const TrapCase cases[] = {
        {L"real-overlong", "IDirect3DBuffer9::Lock(mapped-range)"},
        {L"real-offset", "IDirect3DBuffer9::Lock(mapped-range)"},
        {L"real-nested", "IDirect3DBuffer9::Lock(nested)"},
        {L"real-texture-rect", "IDirect3DTexture9::LockRect(format-or-range)"},
    };
    expect_traps(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
