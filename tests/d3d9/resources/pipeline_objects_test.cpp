// Buffer, declaration, shader and query creation and binding on a scripted native device, and
// the families' own methods.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include <cstring>

#include "core/com_vtables.h"
#include "core/event_hub.h"
#include "core/guest_memory.h"
#include "core/proxy_registry.h"
#include "d3d9/device/device_bridge.h"
#include "d3d9/resources/buffers.h"
#include "d3d9/resources/resource_proxies.h"
#include "d3d9_test_support.h"
#include "guest_memory.h"
#include "resource_fakes.h"

namespace {

// Held as uint32_t because the thunks hand results back as 32-bit values, so they compare without
// a cast.
constexpr uint32_t kOk = 0, kInvalidCall = 0x8876086C, kNotAvailable = 0x8876086A;
const IID kResource = __uuidof(IDirect3DResource9);
const IID kQuery = __uuidof(IDirect3DQuery9);

// A test points this at its own stack object before it creates a buffer. create_vb hands it out
// without AddRef, so the object's initial count of 1 becomes the creator's reference.
FakeVertexBuffer* g_next_vb = nullptr;
// Goes into slot 26. With a failing `result` it clears the output and returns that code; otherwise
// it hands out g_next_vb.
HRESULT STDMETHODCALLTYPE create_vb(IDirect3DDevice9* d, UINT, DWORD, DWORD, D3DPOOL,
                                    IDirect3DVertexBuffer9** out, HANDLE* shared) {
    ScriptedDevice* s = ScriptedDevice::of(d);
    s->note(26);
    // Read before *out is overwritten, so it keeps the value the caller put into its local.
    // create_query stores the address of the output instead.
    s->last_out = reinterpret_cast<uint64_t>(*out);
    EXPECT_EQ(shared, nullptr);
    if (FAILED(s->result)) {
        *out = nullptr;  // what a native failure leaves
        return s->result;
    }
    *out = g_next_vb;
    return S_OK;
}

// Keeps the native pointer it receives, so a test can tell a translated buffer from a null
// binding.
HRESULT STDMETHODCALLTYPE set_stream(IDirect3DDevice9* d, UINT, IDirect3DVertexBuffer9* vb, UINT,
                                     UINT) {
    ScriptedDevice::of(d)->note(100);
    ScriptedDevice::of(d)->object = vb;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_indices(IDirect3DDevice9* d, IDirect3DIndexBuffer9* ib) {
    ScriptedDevice::of(d)->note(104);
    ScriptedDevice::of(d)->object = ib;
    return S_OK;
}

// A query whose type the test chooses.
class FakeQuery : public IDirect3DQuery9 {
public:
    explicit FakeQuery(D3DQUERYTYPE type) : type_(type) {}
    long refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IDirect3DQuery9))) {
            *out = this;
            ++refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching 0 destroys nothing: the test owns the object and reads `refs` afterwards to see
    // whether the references balance.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return type_; }
    DWORD STDMETHODCALLTYPE GetDataSize() override { return 4; }
    HRESULT STDMETHODCALLTYPE Issue(DWORD) override { return S_OK; }
    // Writes a little-endian 1 when there is room for four bytes. A smaller size leaves the data
    // alone and still succeeds.
    HRESULT STDMETHODCALLTYPE GetData(void* data, DWORD size, DWORD) override {
        if (size >= 4) std::memcpy(data, "\x01\0\0\0", 4);
        return S_OK;
    }

private:
    D3DQUERYTYPE type_;
};

FakeQuery* g_next_query = nullptr;
// `result` matters only when there is no output; with an output the call succeeds whatever
// `result` holds.
HRESULT STDMETHODCALLTYPE create_query(IDirect3DDevice9* d, D3DQUERYTYPE, IDirect3DQuery9** out) {
    ScriptedDevice* s = ScriptedDevice::of(d);
    s->note(118);
    s->last_out = reinterpret_cast<uint64_t>(out);
    if (out == nullptr) return s->result;
    *out = g_next_query;
    return S_OK;
}

// Fails on purpose after clearing the output, and ignores the bytecode it is given.
HRESULT STDMETHODCALLTYPE create_ps(IDirect3DDevice9* d, const DWORD*,
                                    IDirect3DPixelShader9** out) {
    ScriptedDevice::of(d)->note(106);
    *out = nullptr;
    return D3DERR_INVALIDCALL;
}

// Gives each test a fresh scripted device, its guest handle and a block of guest memory. cell() is
// the start of that block and serves as the output slot; the tests put descriptions, data, IIDs
// and bytecode at fixed offsets behind it, such as +16, +64 and +128, so that they do not overlap.
struct Scripted : ::testing::Test {
    ScriptedDevice fake;
    LowBlock low{0x1000};
    uint32_t device = 0;
    uint32_t cell() const { return low.address(); }
    void SetUp() override {
        ASSERT_TRUE(low.ok());
        device = qor_srw_com_IDirect3DDevice9_wrap(fake.device());
        // A handle of 0 means that wrapping failed, and the tests could not call anything through
        // it.
        ASSERT_NE(device, 0u);
    }
};

// Follows one native buffer through a failed creation, a successful one, a second wrap, binding,
// its own methods and the last Release.
TEST_F(Scripted, VertexBufferCreationWrapsOnceAndAFailureLeavesWhatTheDeviceLeft) {
    unsigned char bytes[64] = {};
    FakeVertexBuffer native(bytes, 64, 0);
    g_next_vb = &native;
    fake.set(26, &create_vb);
    *guest_ptr(cell()) = 0xABCD;
    fake.result = D3DERR_OUTOFVIDEOMEMORY;
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(device, 64, 0, 0, 0, cell(), 0),
              static_cast<uint32_t>(D3DERR_OUTOFVIDEOMEMORY));
    EXPECT_EQ(fake.last_out, 0xABCDu);  // the guest's old value seeded the local
    // The seed 0xABCD went in and create_vb replaced it with null, so the guest sees 0 and neither
    // its old value nor a stale handle.
    EXPECT_EQ(*guest_ptr(cell()), 0u);
    fake.result = S_OK;
    ASSERT_EQ(qor_srw_com_IDirect3DDevice9_CreateVertexBuffer(device, 64, 0, 0, 0, cell(), 0), kOk);
    const uint32_t vb = *guest_ptr(cell());
    ASSERT_NE(vb, 0u);
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_native(vb), &native);
    // Handles are looked up per interface, so a vertex buffer's handle yields nothing when asked
    // for as an index buffer.
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_native(vb), nullptr);
    // The same native buffer again: the same proxy with its count raised.
    native.AddRef();
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_wrap(&native), vb);
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DVertexBuffer9_registry(), vb), 2);

    fake.set(100, &set_stream);
    fake.set(104, &set_indices);
    // The device must receive the native pointer, not the guest handle.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetStreamSource(device, 0, vb, 0, 16), kOk);
    EXPECT_EQ(fake.object, &native);
    // Handle 0 is a legitimate argument that unbinds the stream, so it reaches the device as null,
    // unlike the unknown handle 0x4444 below.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetStreamSource(device, 0, 0, 0, 16), kOk);
    EXPECT_EQ(fake.object, nullptr);
    // A proxy of the other kind, or no proxy at all, never reaches the device.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetIndices(device, vb), kInvalidCall);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetStreamSource(device, 0, 0x4444, 0, 16), kInvalidCall);
    // Two calls arrived, the bind and the unbind; the one with 0x4444 was turned away before the
    // device.
    EXPECT_EQ(fake.count(100), 2);
    EXPECT_EQ(fake.count(104), 0);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_SetStreamSource(0x4444, 0, vb, 0, 16), kInvalidCall);

    // The buffer's own methods, and what an unknown handle gets.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_SetPriority(vb, 7), 0u);
    // SetPriority returned the previous value 0, and the 7 it stored is read back here.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_GetPriority(vb), 7u);
    // Methods that return a plain number answer 0 for an unknown handle, whereas GetDesc, which
    // returns an HRESULT, answers kInvalidCall.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_GetPriority(0x4444), 0u);
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_GetType(vb),
              static_cast<uint32_t>(D3DRTYPE_VERTEXBUFFER));
    const uint32_t desc = cell() + 16;
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_GetDesc(vb, desc), kOk);
    // Size is the fifth 32-bit field, after Format, Type, Usage and Pool, hence index 4.
    EXPECT_EQ(guest_ptr(desc)[4], 64u);  // Size
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_GetDesc(0x4444, desc), kInvalidCall);
    qor_srw_com_IDirect3DVertexBuffer9_Release(vb);
    EXPECT_EQ(qor_srw_proxy_guest_count(qor_srw_com_IDirect3DVertexBuffer9_registry(), vb), 1);
    qor_srw_com_IDirect3DVertexBuffer9_Release(vb);
    // The native count began at 1 and the AddRef above made it 2. Two guest Releases bring it to
    // 0, so both references handed to wrap have been given back.
    EXPECT_EQ(native.refs, 0);
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_native(vb), nullptr);
    // The handle died with the previous Release, so one more returns 0 and must not touch the
    // native object again.
    EXPECT_EQ(qor_srw_com_IDirect3DVertexBuffer9_Release(vb), 0u);
}

TEST_F(Scripted, BufferQueryInterface) {
    unsigned char bytes[16] = {};
    FakeIndexBuffer native(bytes, 16, 0);
    const uint32_t ib = qor_srw_com_IDirect3DIndexBuffer9_wrap(&native);
    const uint32_t riid = cell() + 64;
    // Puts the IID into guest memory and seeds the output with 0x7777, so that a 0 found there
    // afterwards proves the call cleared it.
    auto ask = [&](const IID& iid) {
        std::memcpy(guest_ptr(riid), &iid, 16);
        *guest_ptr(cell()) = 0x7777;
        return qor_srw_com_IDirect3DIndexBuffer9_QueryInterface(ib, riid, cell());
    };
    // Another buffer interface: the native answer (a failure) and a cleared output.
    EXPECT_EQ(ask(__uuidof(IDirect3DVertexBuffer9)), static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(*guest_ptr(cell()), 0u);
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_QueryInterface(ib, 0, cell()),
              static_cast<uint32_t>(E_POINTER));
    // A low, non-null address is refused just like a null one.
    EXPECT_EQ(qor_srw_com_IDirect3DIndexBuffer9_QueryInterface(ib, 0x10, cell()),
              static_cast<uint32_t>(E_POINTER));
    // Neither the refused interface nor the bad pointers may leave a reference behind.
    EXPECT_EQ(native.refs, 1);
}

TEST_F(Scripted, QueriesProbeAndWrap) {
    fake.set(118, &create_query);
    fake.result = kNotAvailable;
    // An output address of 0 only asks whether the query type is supported, so the scripted result
    // comes back unchanged.
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_CreateQuery(device, D3DQUERYTYPE_OCCLUSION, 0),
              kNotAvailable);
    EXPECT_EQ(fake.last_out, 0u);  // the probe passes no output
    FakeQuery native(D3DQUERYTYPE_EVENT);
    g_next_query = &native;
    *guest_ptr(cell()) = 0x5555;
    // `fake.result` still holds kNotAvailable here; create_query ignores it because it now gets an
    // output.
    ASSERT_EQ(qor_srw_com_IDirect3DDevice9_CreateQuery(device, D3DQUERYTYPE_EVENT, cell()), kOk);
    const uint32_t q = *guest_ptr(cell());
    ASSERT_NE(q, 0u);
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_GetType(q), static_cast<uint32_t>(D3DQUERYTYPE_EVENT));
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_GetDataSize(q), 4u);
    // An address just past a valid handle is not itself a handle, and the size falls back to 0.
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_GetDataSize(q + 4), 0u);
    const uint32_t data = cell() + 32;
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_GetData(q, data, 4, 0), kOk);
    EXPECT_EQ(*guest_ptr(data), 1u);
    // QueryInterface: E_POINTER before the IID, only IUnknown and the query's own interface.
    const uint32_t riid = cell() + 64;
    std::memcpy(guest_ptr(riid), &kResource, 16);
    // The IID is unsupported as well, so E_POINTER shows that the output pointer is checked first.
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_QueryInterface(q, riid, 0),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_QueryInterface(q, riid, cell()),
              static_cast<uint32_t>(E_NOINTERFACE));
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_QueryInterface(q, 0, cell()),
              static_cast<uint32_t>(E_POINTER));
    std::memcpy(guest_ptr(riid), &kQuery, 16);
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_QueryInterface(q, riid, cell()), kOk);
    // Asking for the query's own interface yields the same handle with one more reference, which
    // is why it takes two Releases below to reach 0.
    EXPECT_EQ(*guest_ptr(cell()), q);
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_QueryInterface(0x4444, riid, cell()), kInvalidCall);
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_Release(q), 1u);
    EXPECT_EQ(qor_srw_com_IDirect3DQuery9_Release(q), 0u);
    EXPECT_EQ(native.refs, 0);
}

TEST_F(Scripted, ShaderCreationIsTimedEvenWhenItFails) {
    EventCapture events;
    fake.set(106, &create_ps);
    uint64_t ticks[kQorPerfBucketCount] = {};
    uint64_t counts[kQorPerfBucketCount] = {};
    // Empties the buckets first, so that what ran earlier in the process cannot add to the counts
    // checked below.
    qor_srw_event_perf_drain(ticks, counts, kQorPerfBucketCount);
    *guest_ptr(cell()) = 0x9999;
    const DWORD tokens[] = {0xFFFF0200, 0x0000FFFF};
    // The bytecode sits 128 bytes in, clear of the output at cell().
    std::memcpy(guest_ptr(cell() + 128), tokens, sizeof tokens);
    EXPECT_EQ(qor_srw_com_IDirect3DDevice9_CreatePixelShader(device, cell() + 128, cell()),
              kInvalidCall);
    EXPECT_EQ(*guest_ptr(cell()), 0u);
    qor_srw_event_perf_drain(ticks, counts, kQorPerfBucketCount);
    // The one failed creation still counts once in the shader bucket, while the buffer lock bucket
    // stays at 0.
    EXPECT_EQ(counts[kQorPerfShader], 1u);
    EXPECT_EQ(counts[kQorPerfBufLock], 0u);
}

}  // namespace
