#pragma once
// A vs_2_0 token stream written by hand: the version token, one comment holding a constant
// table, and the end token. Offsets inside the table count from the byte after "CTAB".
//   WorldViewProj  float4x4, c0..c3, column-major, no default
//   Tint           float4,   c4,     default (0.25, 0.5, 0.75, 1)
// Creator "qor test", target "vs_2_0".

#include <windows.h>
#include <d3dx9shader.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Fills the table at fixed offsets and then packs it into tokens. The areas follow each other:
// header 0 to 28, two constant infos to 68, two type infos to 100, the default value to 116, then
// the strings. Moving one area means correcting every offset that points to it.
inline std::vector<uint32_t> constant_table_shader() {
    // The last string starts at 152 and takes 7 bytes with its terminator, so it ends at 159. The
    // size must stay a multiple of 4 because the packing loop reads whole words. Fields not
    // written below, such as Reserved, keep their zero.
    std::vector<uint8_t> ctab(160, 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&ctab[at], &v, 4); };
    auto u16 = [&](size_t at, uint16_t v) { std::memcpy(&ctab[at], &v, 2); };
    auto text = [&](size_t at, const char* s) { std::memcpy(&ctab[at], s, std::strlen(s) + 1); };
    // Header: Size, Creator, Version, Constants, ConstantInfo, Flags, Target.
    u32(0, 28);
    u32(4, 140);
    u32(8, 0xFFFE0200);
    u32(12, 2);
    u32(16, 28);
    u32(20, 0);
    u32(24, 152);
    // Constant infos: Name, RegisterSet, RegisterIndex, RegisterCount, Reserved, TypeInfo,
    // DefaultValue.
    u32(28, 116);
    u16(32, 2);  // float4 registers
    u16(34, 0);
    u16(36, 4);
    u32(40, 68);
    // A zero default offset means that the constant has none, and the guest then sees a zero
    // DefaultValue.
    u32(44, 0);
    // Tint: one register at c4, type info at 84, default value at 100.
    u32(48, 132);
    u16(52, 2);
    u16(54, 4);
    u16(56, 1);
    u32(60, 84);
    u32(64, 100);
    // Type infos: Class, Type, Rows, Columns, Elements, StructMembers, StructMemberInfo.
    u16(68, 3);  // matrix, columns
    u16(70, 3);  // float
    u16(72, 4);
    u16(74, 4);
    u16(76, 1);
    u16(84, 1);  // vector
    u16(86, 3);
    u16(88, 1);
    u16(90, 4);
    u16(92, 1);
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(&ctab[100], tint, 16);
    text(116, "WorldViewProj");
    text(132, "Tint");
    text(140, "qor test");
    text(152, "vs_2_0");
    std::vector<uint32_t> tokens;
    tokens.push_back(0xFFFE0200);
    // The comment token holds its length in words in the upper half: 160 / 4 = 40 table words plus
    // one for the tag gives 41, so the token is 0x0029FFFE.
    tokens.push_back(((1 + ctab.size() / 4) << 16) | 0xFFFE);
    // Stored little-endian, the word's bytes read C, T, A, B in memory.
    tokens.push_back(0x42415443);  // "CTAB"
    for (size_t i = 0; i < ctab.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &ctab[i], 4);
        tokens.push_back(v);
    }
    tokens.push_back(0x0000FFFF);
    return tokens;
}

// A native table whose descriptions point outside its buffer, as Windows' tables may do (Wine
// keeps everything inside). `count` is what the probe reports, `filled` how many descriptions
// the second call claims; `probe_fails` makes the count query fail.
class FakeConstantTable : public ID3DXConstantTable {
public:
    long refs = 1;
    char buffer[32] = "buffer-bytes";
    char outside_name[16] = "Outside";
    float outside_value[4] = {1.5f, -2.0f, 3.25f, 8.0f};
    UINT count = 1;
    UINT filled = 1;
    UINT bytes = 16;
    bool probe_fails = false;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    void* STDMETHODCALLTYPE GetBufferPointer() override { return buffer; }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return sizeof buffer; }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DXCONSTANTTABLE_DESC* d) override {
        if (d == nullptr) return D3DERR_INVALIDCALL;
        d->Creator = buffer;
        d->Version = 0xFFFE0300;
        d->Constants = count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConstantDesc(D3DXHANDLE, D3DXCONSTANT_DESC* d, UINT* n) override {
        if (n == nullptr) return D3DERR_INVALIDCALL;
        if (d == nullptr) {
            if (probe_fails) return D3DERR_INVALIDCALL;
            *n = count;
            return S_OK;
        }
        for (UINT i = 0; i < filled && i < *n; ++i) {
            D3DXCONSTANT_DESC one{};
            one.Name = outside_name;
            one.RegisterSet = D3DXRS_FLOAT4;
            one.RegisterIndex = 7 + i;
            one.RegisterCount = 1;
            one.Class = D3DXPC_VECTOR;
            one.Type = D3DXPT_FLOAT;
            one.Rows = 1;
            one.Columns = 4;
            one.Elements = 1;
            one.Bytes = bytes;
            one.DefaultValue = outside_value;
            d[i] = one;
        }
        *n = filled;
        return S_OK;
    }
    UINT STDMETHODCALLTYPE GetSamplerIndex(D3DXHANDLE) override { return 0; }
    D3DXHANDLE STDMETHODCALLTYPE GetConstant(D3DXHANDLE, UINT) override { return nullptr; }
    D3DXHANDLE STDMETHODCALLTYPE GetConstantByName(D3DXHANDLE, const char*) override {
        return outside_name;
    }
    D3DXHANDLE STDMETHODCALLTYPE GetConstantElement(D3DXHANDLE, UINT) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SetDefaults(IDirect3DDevice9*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValue(IDirect3DDevice9*, D3DXHANDLE, const void*, UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBool(IDirect3DDevice9*, D3DXHANDLE, WINBOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBoolArray(IDirect3DDevice9*, D3DXHANDLE, const WINBOOL*,
                                           UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetInt(IDirect3DDevice9*, D3DXHANDLE, INT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIntArray(IDirect3DDevice9*, D3DXHANDLE, const INT*,
                                          UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFloat(IDirect3DDevice9*, D3DXHANDLE, float) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFloatArray(IDirect3DDevice9*, D3DXHANDLE, const float*,
                                            UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetVector(IDirect3DDevice9*, D3DXHANDLE,
                                        const D3DXVECTOR4*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetVectorArray(IDirect3DDevice9*, D3DXHANDLE, const D3DXVECTOR4*,
                                             UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrix(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrixArray(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX*,
                                             UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrixPointerArray(IDirect3DDevice9*, D3DXHANDLE,
                                                    const D3DXMATRIX**, UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTranspose(IDirect3DDevice9*, D3DXHANDLE,
                                                 const D3DXMATRIX*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTransposeArray(IDirect3DDevice9*, D3DXHANDLE,
                                                      const D3DXMATRIX*, UINT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTransposePointerArray(IDirect3DDevice9*, D3DXHANDLE,
                                                             const D3DXMATRIX**, UINT) override {
        return E_NOTIMPL;
    }
};
