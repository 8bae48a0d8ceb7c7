/*
 * Checks the reference counting and look-up rules of the proxy registry on a single thread, using
 * a native object that records the calls made to it. A wrap turns a native pointer into a 32-bit
 * proxy address, and the tests then follow guest references through add-ref, release and interface
 * queries, comparing the guest count with the native one. The registry has to be initialised
 * before use, which the fixture does for each test. Proxies belong to the registry that made them,
 * so a second registry must reject them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "core/proxy_registry.h"

namespace {

const IID kAccepted = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kAccepted in the first field alone, so the two can be told apart only if that field
// is compared.
const IID kOther = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// The standard IID of IUnknown, spelled out.
const IID kIUnknownIid = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Counts what the registry does to the native object.
class MockObject : public IUnknown {
public:
    ULONG refs = 1;
    int add_refs = 0, releases = 0, queries = 0;

    // Succeeds for whatever IID is asked, so an E_NOINTERFACE seen by a test can only come from
    // the registry's own filter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        ++queries;
        ++refs;
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++add_refs;
        return ++refs;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return --refs;
    }
};

struct ProxyRegistry : ::testing::Test {
    QorSRWProxyRegistry registry;
    void SetUp() override { qor_srw_proxy_registry_init(&registry); }
};

TEST_F(ProxyRegistry, WrapMirrorsReferencesUntilTheLastRelease) {
    MockObject object;
    const uint32_t proxy = qor_srw_proxy_wrap(&registry, &object, 0x10203040);
    ASSERT_NE(proxy, 0u);
    // The proxy is the address of real memory in the low 4 GiB, so it can be widened to a pointer
    // and read.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(proxy)), 0x10203040u)
        << "the proxy cell holds the guest vtable";
    EXPECT_EQ(qor_srw_proxy_native(&registry, proxy), &object);

    // The count is set directly instead of through AddRef(), so add_refs keeps counting only what
    // the registry does.
    object.refs = 2;  // a second getter handed out another reference
    EXPECT_EQ(qor_srw_proxy_wrap(&registry, &object, 0x10203040), proxy);
    EXPECT_EQ(qor_srw_proxy_guest_count(&registry, proxy), 2);
    EXPECT_EQ(object.add_refs, 0) << "wrap absorbs the caller's reference";

    // Unlike a repeated wrap, this must take a native reference too: refs goes from 2 to 3, and
    // the three releases below bring it to exactly 0.
    EXPECT_EQ(qor_srw_proxy_add_ref(&registry, proxy), 3u);
    EXPECT_EQ(qor_srw_proxy_guest_count(&registry, proxy), 3);
    EXPECT_EQ(qor_srw_proxy_release(&registry, proxy), 2u);
    EXPECT_EQ(qor_srw_proxy_release(&registry, proxy), 1u);
    EXPECT_NE(qor_srw_proxy_native(&registry, proxy), nullptr);
    EXPECT_EQ(qor_srw_proxy_release(&registry, proxy), 0u);
    EXPECT_EQ(object.releases, 3);
    EXPECT_EQ(object.refs, 0u) << "every guest reference was backed by a native one";
    // After the last release the proxy is unknown: the look-up gives null, the count is -1, and
    // another release returns 0 without reaching the native object.
    EXPECT_EQ(qor_srw_proxy_native(&registry, proxy), nullptr);
    EXPECT_EQ(qor_srw_proxy_guest_count(&registry, proxy), -1);
    EXPECT_EQ(qor_srw_proxy_release(&registry, proxy), 0u) << "unknown now";
    EXPECT_EQ(object.releases, 3);
}

TEST_F(ProxyRegistry, VtableAboveFourGiBFails) {
    MockObject object;
    // The proxy cell has 32 bits for the vtable address and this value needs 33. The failed wrap
    // must leave the caller's reference alone, hence no release.
    EXPECT_EQ(qor_srw_proxy_wrap(&registry, &object, 0x100000000ull), 0u);
    EXPECT_EQ(object.releases, 0);
}

TEST_F(ProxyRegistry, QueryInterfaceRules) {
    MockObject object;
    const uint32_t proxy = qor_srw_proxy_wrap(&registry, &object, 0x1000);
    uint32_t out = 0xFFFF;

    // IUnknown is granted although it is not among the accepted IIDs passed in. The answer is the
    // same proxy with one more guest reference, backed by the one the native query added.
    EXPECT_EQ(qor_srw_proxy_query_interface(&registry, proxy, &kIUnknownIid, &out, &kAccepted,
                                            nullptr, nullptr),
              S_OK);
    EXPECT_EQ(out, proxy);
    EXPECT_EQ(qor_srw_proxy_guest_count(&registry, proxy), 2);
    EXPECT_EQ(object.queries, 1);

    // Starts non-zero so that the check below proves a refusal clears the output.
    out = 0xFFFF;
    EXPECT_EQ(qor_srw_proxy_query_interface(&registry, proxy, &kOther, &out, &kAccepted, nullptr,
                                            nullptr),
              E_NOINTERFACE);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(object.queries, 1) << "no native call for an IID that is not accepted";
    EXPECT_EQ(qor_srw_proxy_query_interface(&registry, proxy, &kOther, &out, &kAccepted, &kAccepted,
                                            &kOther),
              S_OK)
        << "the third accepted IID";
    // A null output pointer is reported even though the IID itself is accepted.
    EXPECT_EQ(qor_srw_proxy_query_interface(&registry, proxy, &kAccepted, nullptr, &kAccepted,
                                            nullptr, nullptr),
              E_POINTER);

    QorSRWProxyRegistry other;
    qor_srw_proxy_registry_init(&other);
    EXPECT_EQ(qor_srw_proxy_query_interface(&other, proxy, &kAccepted, &out, &kAccepted, nullptr,
                                            nullptr),
              static_cast<HRESULT>(kQorSRWD3DErrInvalidCall))
        << "a proxy of another registry";
    EXPECT_EQ(qor_srw_proxy_add_ref(&other, proxy), 0u);
    EXPECT_EQ(qor_srw_proxy_release(&other, proxy), 0u);
    // The extra references in this test came from native QueryInterface calls, so AddRef() was not
    // used at all.
    EXPECT_EQ(object.add_refs, 0);
}

TEST_F(ProxyRegistry, DistinctObjectsGetDistinctProxies) {
    MockObject a, b;
    const uint32_t pa = qor_srw_proxy_wrap(&registry, &a, 0x1000);
    const uint32_t pb = qor_srw_proxy_wrap(&registry, &b, 0x2000);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(qor_srw_proxy_native(&registry, pb), &b);
    // The whole four-byte cell must lie below 4 GiB; the sum is done in 64 bits so that it cannot
    // wrap round and pass by accident.
    EXPECT_LT(static_cast<uint64_t>(pb) + 4, 0x100000000ull);
}

}  // namespace
