// The fixture game with 2,000 draw calls per frame on the runtime, against the same draw loop as
// a native 64-bit Direct3D 9 program in the same run: same window and back buffer (640x480
// X8R8G8B8, windowed, immediate presents, hardware vertex processing), same textures through
// D3DX, same shaders, vertex declaration, dynamic vertex buffer filled every frame and index
// buffer. Neither is paced (the game's frame rate is set high, the runtime's limit off, the
// display override off). Frame times after the first second: median, 99th percentile and the
// longest, against the targets (runtime at most 1.25x native at median and p99; no frame longer
// than twice the native median).
//
//   qor_bench_e2e_game [frames (default 600)]
// Needs the fixture game's build (E2E.Build of the test suite, or scripts/build-and-run.sh)
// and a display (Xvfb).
#include <windows.h>
#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"

namespace {

constexpr int kDraws = 2000;
constexpr UINT kD3dxDefault = 0xFFFFFFFF;  // D3DX_DEFAULT
constexpr UINT kWidth = 640, kHeight = 480;

// The executable's directory with its trailing backslash, so callers append names directly:
// C:\b\x.exe gives C:\b\.
std::wstring here() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::string read_file(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string bytes(GetFileSize(f, nullptr), '\0');
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    bytes.resize(got);
    return bytes;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                    put == bytes.size();
    CloseHandle(f);
    return ok;
}

// Copies recursively into a target that may already exist, so repeated runs refresh the same tree.
// A failed entry does not stop the others; it only makes the final result false. A missing source
// also returns false, though the target directory has been made by then.
bool copy_tree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW e;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &e);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::wstring name = e.cFileName;
        // Following these two entries would recurse into the same directory or its parent without
        // end. In a do-while, continue still evaluates the condition, so FindNextFileW moves on to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The call stands before "&& ok" so that it runs even after an earlier failure. The
            // same holds for the file copy below, whose FALSE allows overwriting.
            ok = copy_tree(from + L"\\" + name, to + L"\\" + name) && ok;
        } else {
            ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
        }
    } while (FindNextFileW(find, &e));
    FindClose(find);
    return ok;
}

// Frame times after the first second of frames.
std::vector<double> after_first_second(const std::vector<double>& ms) {
    std::vector<double> out;
    double elapsed = 0;
    for (double t : ms) {
        elapsed += t;
        // The frame that crosses the one-second mark is kept: for 400, 500, 200 and 10 ms the sums
        // are 400, 900, 1100 and 1110, so 200 and 10 remain. A run shorter than a second yields
        // nothing, which main reports.
        if (elapsed > 1000.0) out.push_back(t);
    }
    return out;
}

// Nearest-rank percentile, so the result is a frame time that really occurred, never an
// interpolation. The vector is taken by value because sorting must not disturb the caller's order.
// Empty input gives 0.
double percentile(std::vector<double> v, double fraction) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Adding just under one and truncating rounds up, while whole products stay put despite small
    // floating-point errors: 0.5 of 5 values is 2.5, giving rank 3, and 0.99 of 600 is 594, giving
    // rank 594.
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(v.size()) + 0.999999);
    // Ranks count from 1; the clamp keeps a fraction of 0 from indexing before the first value.
    rank = std::clamp<size_t>(rank, 1, v.size());
    return v[rank - 1];
}

// The game on the runtime: its frames.txt (microseconds per frame).
std::vector<double> run_game(int frames) {
    const std::wstring bin = here();
    const std::wstring built = bin + L"..\\..\\tests\\bin\\e2e\\build";
    const std::wstring root = bin + L"e2e_game";
    const std::wstring game = root + L"\\game", out = root + L"\\out";
    CreateDirectoryW(root.c_str(), nullptr);
    if (!copy_tree(built + L"\\game", game) || !copy_tree(built + L"\\out", out)) {
        std::printf("the fixture game's build is missing (run E2E.Build first)\n");
        return {};
    }
    DeleteFileW((out + L"\\runtime-data\\SaveData\\frames.txt").c_str());
    write_file(game + L"\\GameData\\settings.ini",
               "fps=100000\r\nframes=" + std::to_string(frames) +
                   "\r\ndraws=" + std::to_string(kDraws) + "\r\n");
    SetEnvironmentVariableW(L"QOR_SRW_GAME_DIRECTORY", game.c_str());
    SetEnvironmentVariableW(L"QOR_SRW_FPS_LIMIT", L"0");
    SetEnvironmentVariableW(L"QOR_SRW_DISPLAY_MODE", L"vanilla");
    std::wstring command = L"\"" + out + L"\\qor_x64.exe\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, out.c_str(),
                        &si, &pi)) {
        std::printf("could not start the game\n");
        return {};
    }
    WaitForSingleObject(pi.hProcess, 600000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (code != 0) std::printf("the game ended with %lu\n", code);
    std::vector<double> ms;
    const std::string text = read_file(out + L"\\runtime-data\\SaveData\\frames.txt");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ms.push_back(std::atof(text.substr(at, end - at).c_str()) / 1000.0);
        at = end + 1;
    }
    return ms;
}

// The same tokens as the game's shaders (its vertex shader without the constant-table comment,
// which execution ignores): oPos = v0 * c0 + c1, oT0 = v1; oC0 = tex2D(s0, t0).
const DWORD kVertexShader[] = {
    0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005, 0x900F0001, 0x04000004,
    0xC00F0000, 0x90E40000, 0xA0E40000, 0xA0E40001, 0x02000001, 0xE00F0000, 0x90E40001, 0x0000FFFF};
const DWORD kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                              0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                              0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

// Twenty bytes without padding: the position at 0 and the texture coordinates at 12. The vertex
// declaration in run_native names these offsets and the stream stride is sizeof(Vertex), so all
// three must change together.
struct Vertex {
    float x, y, z, u, v;
};

LRESULT CALLBACK window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(w, m, wp, lp);
}

using CreateTextureFn = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT,
                                         DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR, void*,
                                         PALETTEENTRY*, IDirect3DTexture9**);
using XInputGetStateFn = DWORD(WINAPI*)(DWORD, void*);

std::vector<double> run_native(int frames) {
    const std::wstring data = here() + L"e2e_game\\game\\GameData\\";
    const std::string dds = read_file(data + L"stone.dds"), png = read_file(data + L"banner.png"),
                      mural_png = read_file(data + L"mural.png");
    HMODULE d3dx = LoadLibraryW(L"d3dx9_43.dll");
    HMODULE xinput = LoadLibraryW(L"xinput1_3.dll");
    auto create_texture = reinterpret_cast<CreateTextureFn>(
        reinterpret_cast<void*>(GetProcAddress(d3dx, "D3DXCreateTextureFromFileInMemoryEx")));
    auto get_state = reinterpret_cast<XInputGetStateFn>(
        reinterpret_cast<void*>(GetProcAddress(xinput, "XInputGetState")));
    if (create_texture == nullptr || get_state == nullptr || dds.empty() || png.empty() ||
        mural_png.empty()) {
        std::printf("native: D3DX, XInput or the textures are missing\n");
        return {};
    }

    WNDCLASSEXA wc{sizeof wc,
                   CS_HREDRAW | CS_VREDRAW,
                   window_proc,
                   0,
                   0,
                   GetModuleHandleA(nullptr),
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   "QorNativeDrawLoop",
                   nullptr};
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "QorNativeDrawLoop", "QOR native draw loop",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 656, 519, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (d3d == nullptr ||
        FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &pp, &device))) {
        std::printf("native: no device\n");
        return {};
    }
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DTexture9 *stone = nullptr, *banner = nullptr, *mural = nullptr;
    device->CreateVertexDeclaration(elements, &decl);
    device->CreateVertexBuffer(16 * sizeof(Vertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                               D3DPOOL_DEFAULT, &vb, nullptr);
    device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    void* p = nullptr;
    const WORD indices[] = {0, 1, 2, 2, 1, 3};
    if (ib != nullptr && SUCCEEDED(ib->Lock(0, 0, &p, 0))) {
        std::memcpy(p, indices, sizeof indices);
        ib->Unlock();
    }
    device->CreateVertexShader(kVertexShader, &vs);
    device->CreatePixelShader(kPixelShader, &ps);
    create_texture(device, dds.data(), static_cast<UINT>(dds.size()), kD3dxDefault, kD3dxDefault,
                   kD3dxDefault, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, kD3dxDefault, kD3dxDefault, 0,
                   nullptr, nullptr, &stone);
    create_texture(device, png.data(), static_cast<UINT>(png.size()), kD3dxDefault, kD3dxDefault,
                   kD3dxDefault, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, kD3dxDefault, kD3dxDefault, 0,
                   nullptr, nullptr, &banner);
    create_texture(device, mural_png.data(), static_cast<UINT>(mural_png.size()), kD3dxDefault,
                   kD3dxDefault, kD3dxDefault, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, kD3dxDefault,
                   kD3dxDefault, 0, nullptr, nullptr, &mural);
    if (decl == nullptr || vb == nullptr || ib == nullptr || vs == nullptr || ps == nullptr ||
        stone == nullptr || banner == nullptr || mural == nullptr) {
        std::printf("native: a resource could not be made\n");
        return {};
    }
    const Vertex still[8] = {{-0.8f, 0.5f, 0.5f, 0, 0},  {-0.2f, 0.5f, 0.5f, 1, 0},
                             {-0.8f, -0.3f, 0.5f, 0, 1}, {-0.2f, -0.3f, 0.5f, 1, 1},
                             {0.2f, 0.5f, 0.5f, 0, 0},   {0.8f, 0.5f, 0.5f, 1, 0},
                             {0.2f, -0.3f, 0.5f, 0, 1},  {0.8f, -0.3f, 0.5f, 1, 1}};
    const Vertex mural_quad[4] = {{-0.15f, 0.5f, 0.5f, 0, 0},
                                  {0.15f, 0.5f, 0.5f, 1, 0},
                                  {-0.15f, -0.3f, 0.5f, 0, 1},
                                  {0.15f, -0.3f, 0.5f, 1, 1}};
    const float scale[4] = {1, 1, 1, 1}, offset[4] = {0, 0, 0, 0};
    unsigned char pad_state[16];

    std::vector<double> ms;
    double last = qor_bench_now_ns();
    for (int frame = 0; frame < frames; ++frame) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        get_state(0, pad_state);
        if (SUCCEEDED(vb->Lock(0, 0, &p, D3DLOCK_DISCARD))) {
            auto* v = static_cast<Vertex*>(p);
            std::memcpy(v, still, sizeof still);
            const float x0 = -0.9f + 0.01f * static_cast<float>(frame % 160), x1 = x0 + 0.2f;
            v[8] = {x0, -0.6f, 0.5f, 0, 0};
            v[9] = {x1, -0.6f, 0.5f, 1, 0};
            v[10] = {x0, -0.9f, 0.5f, 0, 1};
            v[11] = {x1, -0.9f, 0.5f, 1, 1};
            std::memcpy(v + 12, mural_quad, sizeof mural_quad);
            vb->Unlock();
        }
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202040, 1.0f, 0);
        device->BeginScene();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetVertexDeclaration(decl);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetVertexShaderConstantF(0, scale, 1);
        device->SetVertexShaderConstantF(1, offset, 1);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
        device->SetIndices(ib);
        for (int i = 0; i < kDraws; ++i) {
            const int quad = i % 3;
            device->SetTexture(0, quad == 0 ? stone : banner);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, quad * 4, 0, 4, 0, 2);
        }
        device->SetTexture(0, mural);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 12, 0, 4, 0, 2);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        const double now = qor_bench_now_ns();
        ms.push_back((now - last) / 1e6);
        last = now;
    }
    stone->Release();
    banner->Release();
    mural->Release();
    ps->Release();
    vs->Release();
    ib->Release();
    vb->Release();
    decl->Release();
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 600;
    // The two sides in alternating rounds (game, native, game, ...): each figure is the median of
    // the rounds' figures.
    constexpr int kRounds = 3;
    std::vector<double> gm_r, g99_r, gmax_r, nm_r, n99_r;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<double> game_all = run_game(frames);
        const std::vector<double> native_all = run_native(frames);
        const std::vector<double> game = after_first_second(game_all),
                                  native = after_first_second(native_all);
        if (game.empty() || native.empty()) {
            std::printf("no frame times after the first second (game %zu frames, native %zu)\n",
                        game_all.size(), native_all.size());
            return 1;
        }
        gm_r.push_back(percentile(game, 0.5));
        g99_r.push_back(percentile(game, 0.99));
        gmax_r.push_back(*std::max_element(game.begin(), game.end()));
        nm_r.push_back(percentile(native, 0.5));
        n99_r.push_back(percentile(native, 0.99));
        std::printf(
            "round %d: game median %.3f ms p99 %.3f ms longest %.3f ms; native median %.3f ms p99 "
            "%.3f ms\n",
            round + 1, gm_r.back(), g99_r.back(), gmax_r.back(), nm_r.back(), n99_r.back());
    }
    const double gm = qor_bench_median(gm_r), g99 = qor_bench_median(g99_r),
                 gmax = qor_bench_median(gmax_r);
    const double nm = qor_bench_median(nm_r), n99 = qor_bench_median(n99_r);
    std::printf("%d draw calls per frame, %d frames a run; frame times after the first second\n",
                kDraws, frames);
    qor_bench_row_at_most("fixture game, 2,000 draws: median frame", gm, nm, "ms", 1.25);
    qor_bench_row_at_most("fixture game, 2,000 draws: p99 frame", g99, n99, "ms", 1.25);
    qor_bench_row_at_most("fixture game, 2,000 draws: longest frame vs native median", gmax, nm,
                          "ms", 2.0);
    return 0;
}
