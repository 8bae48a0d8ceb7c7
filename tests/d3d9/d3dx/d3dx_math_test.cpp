// The nineteen D3DX maths exports through their entry thunks, bit for bit against direct calls
// of the system's D3DX, and the fatal ends of a missing provider or export.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/guest_abi.h"
#include "guest_memory.h"

extern "C" {
// These are declared without parameters because C++ code here takes just their addresses. They
// read their arguments from the guest stack and go through qor_srw_guest_invoke by way of
// D3dxMath::call.
void qor_srw_win_D3DXMatrixInverse();
void qor_srw_win_D3DXMatrixMultiply();
void qor_srw_win_D3DXMatrixRotationAxis();
void qor_srw_win_D3DXMatrixRotationQuaternion();
void qor_srw_win_D3DXMatrixRotationX();
void qor_srw_win_D3DXMatrixRotationY();
void qor_srw_win_D3DXMatrixRotationZ();
void qor_srw_win_D3DXMatrixScaling();
void qor_srw_win_D3DXMatrixTranslation();
void qor_srw_win_D3DXMatrixTranspose();
void qor_srw_win_D3DXQuaternionInverse();
void qor_srw_win_D3DXQuaternionMultiply();
void qor_srw_win_D3DXQuaternionRotationAxis();
void qor_srw_win_D3DXQuaternionRotationMatrix();
void qor_srw_win_D3DXQuaternionSlerp();
void qor_srw_win_D3DXVec3Normalize();
void qor_srw_win_D3DXVec3TransformCoord();
void qor_srw_win_D3DXVec3TransformNormal();
void qor_srw_win_D3DXVec4Transform();
}

namespace {

// A float argument travels as one 32-bit stack word holding its bit pattern, so bits(2) gives
// 0x40000000, not the integer 2.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Inputs and outputs in one block below 4 GiB.
struct Layout {
    // Byte offsets into the block. Matrices take 64 bytes, vectors and quaternions 16, and out
    // ends at 256 + 64 = 320, where determinant starts. determinant has two floats: 320 for the
    // thunk and 324 for the direct call. Nothing is copied to singular, so it keeps the zeros
    // SetUp writes.
    static constexpr uint32_t m1 = 0, m2 = 64, singular = 128, v = 192, q1 = 208, q2 = 224,
                              out = 256, determinant = 320, size = 512;
};

class D3dxMath : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(block_.ok());
        ASSERT_TRUE(env_.ok());
        d3dx_ = LoadLibraryW(L"d3dx9_43.dll");
        ASSERT_NE(d3dx_, nullptr);
        // m1 is affine with determinant 25.5, so it can be inverted. m2 has 0.125 in [11], so
        // Vec4Transform of v gives a w of 3 * 0.125 + 1 = 1.375 instead of 1.
        const float m1[16] = {2, 0.5f, 0, 0, -1, 3, 0.25f, 0, 0, 1, 4, 0, 5, -6, 7, 1};
        const float m2[16] = {0.5f, 1, 2, 0, 0, 1.5f, -1, 0, 3, 0, 1, 0.125f, 1, 2, 3, 1};
        const float v[4] = {1.5f, -2.25f, 3, 1};
        // Both quaternions have unit length to float precision, as Slerp and RotationQuaternion
        // expect of their inputs.
        const float q1[4] = {0.1f, 0.2f, 0.3f, 0.927362f};
        const float q2[4] = {-0.5f, 0.5f, 0.5f, 0.5f};
        // The clearing must come before the copies, which it would otherwise wipe out.
        std::memset(at(0), 0, Layout::size);
        std::memcpy(at(Layout::m1), m1, 64);
        std::memcpy(at(Layout::m2), m2, 64);
        std::memcpy(at(Layout::v), v, 16);
        std::memcpy(at(Layout::q1), q1, 16);
        std::memcpy(at(Layout::q2), q2, 16);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the library may not
        // have been loaded.
        if (d3dx_) FreeLibrary(d3dx_);
    }
    // Host view of the byte that guest() names for the guest. The 32-bit address is widened before
    // it becomes a pointer.
    uint8_t* at(uint32_t offset) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(block_.address() + offset));
    }
    uint32_t guest(uint32_t offset) const { return block_.address() + offset; }
    template <typename Fn>
    Fn native(const char* name) {
        // Null when the module lacks the name, so the table loop asserts the export before it
        // calls through this. The function types name no calling convention, which fits x64
        // Windows, where WINAPI has no effect.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(d3dx_, name)));
    }
    // Runs one thunk on the guest stack, with args[0] as the leftmost parameter. c.args points
    // into the caller's vector, which lives until the invoke returns, even when it was built from
    // a braced list.
    QorSRWGuestCallResult call(void (*thunk)(), const std::vector<uint32_t>& args) {
        QorSRWGuestCall c;
        c.code = guest_address_of(thunk);
        c.frame = env_.frame();
        c.fs_base = env_.fs_base();
        c.args = args.data();
        c.arg_count = static_cast<uint32_t>(args.size());
        return qor_srw_guest_invoke(c);
    }

    LowBlock block_{0x1000};
    GuestEnvironment env_;
    HMODULE d3dx_ = nullptr;
};

// Each row runs twice, through the thunk into the block's out and directly into a local buffer,
// and the two results are compared byte for byte. A scalar stands in a row twice, as bits in args
// and as a float in direct, and both must change together.
TEST_F(D3dxMath, AllNineteenThroughTheThunks) {
    using PP = void* (*)(void*, const void*);
    using PPP = void* (*)(void*, const void*, const void*);
    using PF = void* (*)(void*, float);
    using PPF = void* (*)(void*, const void*, float);
    using PFFF = void* (*)(void*, float, float, float);
    using PPPF = void* (*)(void*, const void*, const void*, float);
    const float angle = 1.5707964f, t = 0.375f;
    struct Case {
        const char* name;
        void (*thunk)();
        std::vector<uint32_t> args;  // after pOut
        std::function<void*(D3dxMath&, void* out)> direct;
    };
    // The row lambdas capture this helper, angle and t by reference, so they may run just inside
    // this test body.
    auto p = [](D3dxMath& f, uint32_t offset) { return static_cast<void*>(f.at(offset)); };
    const Case cases[] = {
        {"D3DXMatrixInverse",
         qor_srw_win_D3DXMatrixInverse,
         {guest(Layout::determinant), guest(Layout::m1)},
         [&](D3dxMath& f, void* o) {
             // The direct call puts its determinant 4 bytes after the thunk's, so the loop can
             // compare the two instead of one overwriting the other.
             return f.native<PPP>("D3DXMatrixInverse")(o, p(f, Layout::determinant + 4),
                                                       p(f, Layout::m1));
         }},
        {"D3DXMatrixMultiply",
         qor_srw_win_D3DXMatrixMultiply,
         {guest(Layout::m1), guest(Layout::m2)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPP>("D3DXMatrixMultiply")(o, p(f, Layout::m1), p(f, Layout::m2));
         }},
        {"D3DXMatrixRotationAxis",
         qor_srw_win_D3DXMatrixRotationAxis,
         {guest(Layout::v), bits(angle)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPF>("D3DXMatrixRotationAxis")(o, p(f, Layout::v), angle);
         }},
        {"D3DXMatrixRotationQuaternion",
         qor_srw_win_D3DXMatrixRotationQuaternion,
         {guest(Layout::q1)},
         [&](D3dxMath& f, void* o) {
             return f.native<PP>("D3DXMatrixRotationQuaternion")(o, p(f, Layout::q1));
         }},
        {"D3DXMatrixRotationX",
         qor_srw_win_D3DXMatrixRotationX,
         {bits(angle)},
         [&](D3dxMath& f, void* o) { return f.native<PF>("D3DXMatrixRotationX")(o, angle); }},
        {"D3DXMatrixRotationY",
         qor_srw_win_D3DXMatrixRotationY,
         {bits(-0.75f)},
         [&](D3dxMath& f, void* o) { return f.native<PF>("D3DXMatrixRotationY")(o, -0.75f); }},
        {"D3DXMatrixRotationZ",
         qor_srw_win_D3DXMatrixRotationZ,
         {bits(2.5f)},
         [&](D3dxMath& f, void* o) { return f.native<PF>("D3DXMatrixRotationZ")(o, 2.5f); }},
        {"D3DXMatrixScaling",
         qor_srw_win_D3DXMatrixScaling,
         {bits(2), bits(-3.5f), bits(0.125f)},
         [&](D3dxMath& f, void* o) {
             return f.native<PFFF>("D3DXMatrixScaling")(o, 2, -3.5f, 0.125f);
         }},
        {"D3DXMatrixTranslation",
         qor_srw_win_D3DXMatrixTranslation,
         {bits(7), bits(-8), bits(9.5f)},
         [&](D3dxMath& f, void* o) {
             return f.native<PFFF>("D3DXMatrixTranslation")(o, 7, -8, 9.5f);
         }},
        {"D3DXMatrixTranspose",
         qor_srw_win_D3DXMatrixTranspose,
         {guest(Layout::m1)},
         [&](D3dxMath& f, void* o) {
             return f.native<PP>("D3DXMatrixTranspose")(o, p(f, Layout::m1));
         }},
        {"D3DXQuaternionInverse",
         qor_srw_win_D3DXQuaternionInverse,
         {guest(Layout::q1)},
         [&](D3dxMath& f, void* o) {
             return f.native<PP>("D3DXQuaternionInverse")(o, p(f, Layout::q1));
         }},
        {"D3DXQuaternionMultiply",
         qor_srw_win_D3DXQuaternionMultiply,
         {guest(Layout::q1), guest(Layout::q2)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPP>("D3DXQuaternionMultiply")(o, p(f, Layout::q1), p(f, Layout::q2));
         }},
        {"D3DXQuaternionRotationAxis",
         qor_srw_win_D3DXQuaternionRotationAxis,
         {guest(Layout::v), bits(0.6f)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPF>("D3DXQuaternionRotationAxis")(o, p(f, Layout::v), 0.6f);
         }},
        {"D3DXQuaternionRotationMatrix",
         qor_srw_win_D3DXQuaternionRotationMatrix,
         {guest(Layout::m2)},
         [&](D3dxMath& f, void* o) {
             return f.native<PP>("D3DXQuaternionRotationMatrix")(o, p(f, Layout::m2));
         }},
        {"D3DXQuaternionSlerp",
         qor_srw_win_D3DXQuaternionSlerp,
         {guest(Layout::q1), guest(Layout::q2), bits(t)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPPF>("D3DXQuaternionSlerp")(o, p(f, Layout::q1), p(f, Layout::q2), t);
         }},
        {"D3DXVec3Normalize",
         qor_srw_win_D3DXVec3Normalize,
         {guest(Layout::v)},
         [&](D3dxMath& f, void* o) {
             return f.native<PP>("D3DXVec3Normalize")(o, p(f, Layout::v));
         }},
        {"D3DXVec3TransformCoord",
         qor_srw_win_D3DXVec3TransformCoord,
         {guest(Layout::v), guest(Layout::m1)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPP>("D3DXVec3TransformCoord")(o, p(f, Layout::v), p(f, Layout::m1));
         }},
        {"D3DXVec3TransformNormal",
         qor_srw_win_D3DXVec3TransformNormal,
         {guest(Layout::v), guest(Layout::m2)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPP>("D3DXVec3TransformNormal")(o, p(f, Layout::v), p(f, Layout::m2));
         }},
        {"D3DXVec4Transform",
         qor_srw_win_D3DXVec4Transform,
         {guest(Layout::v), guest(Layout::m2)},
         [&](D3dxMath& f, void* o) {
             return f.native<PPP>("D3DXVec4Transform")(o, p(f, Layout::v), p(f, Layout::m2));
         }},
    };
    for (const Case& c : cases) {
        ASSERT_NE(GetProcAddress(d3dx_, c.name), nullptr) << c.name;
        // Outputs differ in size, so both buffers start with the same filler and all 64 bytes are
        // compared. Vec3Normalize writes 12 bytes, for example, and the other 52 must still be
        // 0xEE, which catches a write past the result.
        std::memset(at(Layout::out), 0xEE, 64);
        std::memset(at(Layout::determinant), 0, 8);
        // pOut comes first in all nineteen signatures, so it is added here and left out of the
        // rows.
        std::vector<uint32_t> args = {guest(Layout::out)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const QorSRWGuestCallResult result = call(c.thunk, args);
        EXPECT_EQ(result.status, QorSRWGuestCallStatus::ok)
            << c.name << ": pops " << args.size() << " words";
        // D3DX returns its pOut argument, and the guest must get that back as the 32-bit address
        // it passed in.
        EXPECT_EQ(result.regs.eax, guest(Layout::out)) << c.name;
        uint8_t expected[64];
        std::memset(expected, 0xEE, sizeof expected);
        EXPECT_EQ(c.direct(*this, expected), expected) << c.name;
        EXPECT_EQ(std::memcmp(at(Layout::out), expected, 64), 0) << c.name;
        // Apart from D3DXMatrixInverse no row uses these slots, so there both must still hold the
        // zeros from above.
        EXPECT_EQ(std::memcmp(at(Layout::determinant), at(Layout::determinant + 4), 4), 0)
            << c.name;
    }
    // Something was really computed: the rotation of pi/2 about X has cos in [5] and sin in [6].
    ASSERT_EQ(call(qor_srw_win_D3DXMatrixRotationX, {guest(Layout::out), bits(angle)}).regs.eax,
              guest(Layout::out));
    float m[16];
    std::memcpy(m, at(Layout::out), 64);
    // The float nearest pi/2 is about 4e-8 too large, so the cosine is not exactly 0 and both
    // values need a tolerance. m[15] is a constant of the matrix and is compared exactly.
    EXPECT_NEAR(m[6], 1.0f, 1e-6);
    EXPECT_NEAR(m[5], 0.0f, 1e-6);
    EXPECT_EQ(m[15], 1.0f);
}

TEST_F(D3dxMath, InverseEdges) {
    // A singular matrix has no inverse: the native result is null, so EAX is 0.
    const QorSRWGuestCallResult singular =
        call(qor_srw_win_D3DXMatrixInverse,
             {guest(Layout::out), guest(Layout::determinant), guest(Layout::singular)});
    EXPECT_EQ(singular.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(singular.regs.eax, 0u);
    // A zero pDeterminant is passed on as null.
    const QorSRWGuestCallResult no_determinant =
        call(qor_srw_win_D3DXMatrixInverse, {guest(Layout::out), 0, guest(Layout::m1)});
    EXPECT_EQ(no_determinant.status, QorSRWGuestCallStatus::ok);
    EXPECT_EQ(no_determinant.regs.eax, guest(Layout::out));
    float product[16];
    using PPP = void* (*)(void*, const void*, const void*);
    // m1 times its inverse must be the identity. The diagonal elements are 0, 5, 10 and 15, the
    // indices that i % 5 == 0 picks.
    native<PPP>("D3DXMatrixMultiply")(product, at(Layout::m1), at(Layout::out));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4) << i;
}

// The fatal trap ends the process, so each mode runs in a child of its own and is judged by its
// exit code and output.
TEST(D3dxMathFatal, MissingProviderOrExport) {
    const struct Case {
        const wchar_t* mode;
        const char* text;
    } cases[] = {
        {L"provider", "fatal: D3DXMath(provider)"},
        {L"export", "fatal: D3DXMath(export)"},
    };
    for (const Case& c : cases) {
        const ChildResult result =
            run_child(quoted(test_bin_dir() + L"d3dx_math_child.exe") + L" " + c.mode);
        ASSERT_TRUE(result.started);
        // 200 comes from the child's trap callback. 3 would mean that the maths call returned, and
        // 2 that the child did not know the mode.
        EXPECT_EQ(result.exit_code, 200u) << result.output;
        EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
    }
}

}  // namespace
