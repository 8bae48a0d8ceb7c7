#pragma once
// Small native fakes for what a real device under Wine cannot show: buffers whose lock lands
// where the test says, failing locks and unlocks, and a device whose slots the test scripts.

#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <vector>

// Committed memory above 4 GiB (what a driver may hand out), freed on destruction.
class HighBlock {
public:
    // May fail to find memory; check ok() before using data().
    explicit HighBlock(size_t size);
    ~HighBlock();
    // Not copyable, because two owners would free the same block twice.
    HighBlock(const HighBlock&) = delete;
    HighBlock& operator=(const HighBlock&) = delete;
    unsigned char* data() const { return static_cast<unsigned char*>(block_); }
    bool ok() const { return block_ != nullptr; }

private:
    void* block_ = nullptr;
};

// A vertex or index buffer: Lock returns `memory + offset` (or fails as scripted), Unlock pops
// `unlock_results` (S_OK once empty). Release records whether a lock was still open.
template <typename I, typename Desc>
class FakeBuffer : public I {
public:
    FakeBuffer(unsigned char* memory, UINT size, DWORD usage)
        : memory_(memory), size_(size), usage_(usage) {}
    // Borrowed from the test. Its address decides where locks land, for instance in a HighBlock.
    unsigned char* memory_;
    UINT size_;
    DWORD usage_;
    long refs = 1;
    // `locks` and `unlocks` count every call, failed ones included; `open` counts only locks that
    // succeeded and have not yet been successfully undone.
    int locks = 0, unlocks = 0, open = 0;
    bool released_while_open = false;
    DWORD last_flags = 0;
    // A failure code set here makes every Lock fail until the test changes it back.
    HRESULT lock_result = S_OK;
    void* failed_output = nullptr;  // what a failing Lock leaves in the output
    // Used up from the front, one per Unlock. With a single E_FAIL queued after one lock, the
    // first Unlock fails and leaves `open` at 1; the second returns S_OK and brings it to 0.
    std::vector<HRESULT> unlock_results;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Checked before the count drops, so it catches only the last reference going away under
        // an open lock.
        if (refs == 1 && open > 0) released_while_open = true;
        return --refs;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override {
        // Returns the previous priority, as Direct3D does, so a caller can verify both the
        // returned and the stored value.
        DWORD old = priority_;
        priority_ = p;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    // The size is ignored and the offset is not checked against size_, so a test must keep its
    // locks within the memory it passed in.
    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT, void** out, DWORD flags) override {
        ++locks;
        last_flags = flags;
        if (FAILED(lock_result)) {
            // May be a non-null value, which lets a test see how its caller treats a pointer that
            // came with a failure.
            if (out != nullptr) *out = failed_output;
            return lock_result;
        }
        if (out != nullptr) *out = memory_ + offset;
        ++open;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        ++unlocks;
        HRESULT hr = S_OK;
        if (!unlock_results.empty()) {
            hr = unlock_results.front();
            unlock_results.erase(unlock_results.begin());
        }
        // A failed Unlock leaves the lock open, and a surplus one cannot push the count below
        // zero.
        if (SUCCEEDED(hr) && open > 0) --open;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDesc(Desc* desc) override {
        *desc = Desc{};
        desc->Size = size_;
        desc->Usage = usage_;
        desc->Pool = D3DPOOL_DEFAULT;
        return S_OK;
    }

private:
    DWORD priority_ = 0;
};
using FakeVertexBuffer = FakeBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using FakeIndexBuffer = FakeBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// A native device of 119 slots, each unset slot returning E_NOTIMPL. `set` installs a
// function whose first parameter is the device; `of` finds the ScriptedDevice again.
class ScriptedDevice {
public:
    // Fills each slot with a stub and then installs AddRef and Release, so the device can be
    // reference counted before any `set`.
    ScriptedDevice();
    IDirect3DDevice9* device() { return reinterpret_cast<IDirect3DDevice9*>(&self_); }
    // The cast drops the function's type, so neither its signature nor the slot number is checked:
    // it must match the interface method, and the slot must be below 119.
    template <typename F>
    void set(uint32_t slot, F* function) {
        slots_[slot] = reinterpret_cast<void*>(function);
    }
    // Valid only for a pointer that came from device(), since it reads the owner stored behind the
    // vtable pointer.
    static ScriptedDevice* of(IDirect3DDevice9* device);
    long refs = 1;
    // A slot shows up here only if its function calls `note`; the default stub and the built-in
    // AddRef and Release do not.
    std::vector<uint32_t> calls;  // slots called through `note`
    void note(uint32_t slot) { calls.push_back(slot); }
    int count(uint32_t slot) const;
    // Free-form state the scripted slots use.
    void* object = nullptr;
    HRESULT result = S_OK;
    uint64_t last_out = 0;

private:
    // The vtable pointer must come first, because that is where a COM caller looks for it.
    struct Self {
        void** vtable;
        ScriptedDevice* owner;
    };
    void* slots_[119];
    Self self_;
};

class GuestCaller;
// A real device created through the guest thunks on `guest_window` (w x h, X8R8G8B8 back
// buffer, the given behaviour flags); 0 on failure. The IDirect3D9 handle goes to *d3d.
uint32_t create_real_device(GuestCaller& g, uint32_t guest_window, uint32_t w, uint32_t h,
                            uint32_t* d3d,
                            uint32_t behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING);

// A surface with a fixed description; counts its references.
class FakeSurface : public IDirect3DSurface9 {
public:
    // Fields not set here stay zero, since desc_ is value-initialised.
    FakeSurface(UINT w, UINT h, D3DFORMAT format) {
        desc_.Width = w;
        desc_.Height = h;
        desc_.Format = format;
        desc_.Type = D3DRTYPE_SURFACE;
    }
    long refs = 1;
    // Answers for IUnknown and the two interfaces it derives from, with one more reference each
    // time; anything else clears the output.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IDirect3DSurface9)) ||
            IsEqualIID(iid, __uuidof(IDirect3DResource9))) {
            *out = this;
            ++refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
        *desc = desc_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }

private:
    D3DSURFACE_DESC desc_{};
};

// A one-level texture whose LockRect hands out `bits` with `pitch` (either may be scripted), and
// whose unlocks are counted.
class FakeTexture : public IDirect3DTexture9 {
public:
    // `bits` stays the test's property and must cover every row the pitch can reach.
    FakeTexture(UINT w, UINT h, D3DFORMAT format, unsigned char* bits, INT pitch)
        : bits_(bits), pitch_(pitch) {
        desc_.Width = w;
        desc_.Height = h;
        desc_.Format = format;
        desc_.Type = D3DRTYPE_TEXTURE;
    }
    long refs = 1;
    int locks = 0, unlocks = 0;
    // Returned by every UnlockRect; a failure code does not stop the call from being counted.
    HRESULT unlock_result = S_OK;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IDirect3DTexture9)) ||
            IsEqualIID(iid, __uuidof(IDirect3DBaseTexture9)) ||
            IsEqualIID(iid, __uuidof(IDirect3DResource9))) {
            *out = this;
            ++refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD STDMETHODCALLTYPE SetLOD(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetLOD() override { return 0; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return 2; }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return S_OK; }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override {
        return D3DTEXF_LINEAR;
    }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC* desc) override {
        *desc = desc_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT, IDirect3DSurface9**) override {
        return E_NOTIMPL;
    }
    // Always succeeds and ignores the level and flags. Only the rectangle's left and top matter,
    // and its extent is not checked.
    HRESULT STDMETHODCALLTYPE LockRect(UINT, D3DLOCKED_RECT* r, const RECT* rect, DWORD) override {
        ++locks;
        r->Pitch = pitch_;
        const uint32_t bpp = 4;  // the fakes are 32-bit formats
        const LONG x = rect != nullptr ? rect->left : 0, y = rect != nullptr ? rect->top : 0;
        // Widening to ptrdiff_t lets a negative pitch step backwards. With a pitch of 64, left 2
        // and top 3 give 3 * 64 + 2 * 4 = 200 bytes.
        r->pBits = bits_ + static_cast<ptrdiff_t>(y) * pitch_ + x * bpp;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT) override {
        ++unlocks;
        return unlock_result;
    }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return S_OK; }

private:
    D3DSURFACE_DESC desc_{};
    unsigned char* bits_;
    INT pitch_;
};
