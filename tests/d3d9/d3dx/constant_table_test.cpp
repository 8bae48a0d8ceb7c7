// D3DXGetShaderConstantTable and the guest's constant table through the entry thunks: a real
// table the system's D3DX builds from a hand-made shader, a fake native table for descriptions
// outside the table's buffer, and the uses that end the process, run as children.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "constant_table_fixture.h"
#include "core/com_vtables.h"
#include "d3d9/d3dx/constant_table.h"
#include "d3d9_test_support.h"

// Drives the guest's constant table from open to release and checks what the guest sees in its own
// memory. The fixture puts the hand-made shader there, opens it through the entry thunk and then
// calls the returned proxy by vtable slot, reading results back as 32-bit words. Other tests call
// the handle cells directly or wrap the fake table, where the native side can be changed between
// calls. Cells and views belong to a proxy and go with its last release, so the tests release
// every table they open. Scenarios that end the process run in a child, judged by exit code and
// output.
extern "C" void qor_srw_win_D3DXGetShaderConstantTable();

namespace {

constexpr uint32_t kOk = 0, kInvalidCall = 0x8876086C, kPointer = 0x80004003,
                   kNoInterface = 0x80004002;
enum Slot : uint32_t {
    kQueryInterface = 0,
    kAddRef = 1,
    kRelease = 2,
    kGetDesc = 5,
    kGetConstantDesc = 6,
    kGetConstantByName = 9
};

std::string guest_string(uint32_t address) {
    return address != 0
               ? std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)))
               : std::string("(null)");
}

// Reads a guest structure as an array of words. A constant description has 12 of them: name at 0,
// RegisterSet at 1, RegisterIndex at 2, Bytes at 10 and DefaultValue at 11.
uint32_t word(uint32_t address, uint32_t index) { return read_guest_u32(address + 4 * index); }

class ConstantTable : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(g.ok());
        const std::vector<uint32_t> tokens = constant_table_shader();
        shader = g.alloc(static_cast<uint32_t>(tokens.size() * 4));
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(shader)), tokens.data(),
                    tokens.size() * 4);
    }
    uint32_t open_table() {
        const uint32_t out = g.alloc(4, 0xCD);
        const GuestResult r =
            g.call(guest_address_of(&qor_srw_win_D3DXGetShaderConstantTable), {shader, out});
        EXPECT_TRUE(r.balanced);
        EXPECT_EQ(r.eax, kOk);
        return read_guest_u32(out);
    }
    uint32_t by_name(uint32_t table, uint32_t parent, const char* name) {
        const uint32_t text = g.alloc(static_cast<uint32_t>(std::strlen(name) + 1));
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(text)), name,
                    std::strlen(name) + 1);
        return g.method(table, kGetConstantByName, {parent, text}).eax;
    }
    GuestCaller g;
    uint32_t shader = 0;
};

TEST_F(ConstantTable, DescribesTheHandMadeShader) {
    const uint32_t table = open_table();
    ASSERT_NE(table, 0u);
    const uint32_t desc = g.alloc(12, 0xEE);
    ASSERT_EQ(g.method(table, kGetDesc, {desc}).eax, kOk);
    EXPECT_EQ(guest_string(word(desc, 0)), "qor test");
    EXPECT_EQ(word(desc, 1), 0xFFFE0200u);
    EXPECT_EQ(word(desc, 2), 2u);

    const uint32_t tint = by_name(table, 0, "Tint");
    ASSERT_NE(tint, 0u);
    EXPECT_EQ(by_name(table, 0, "Tint"), tint);  // one cell per native handle
    const uint32_t matrix = by_name(table, 0, "WorldViewProj");
    ASSERT_NE(matrix, 0u);
    EXPECT_NE(matrix, tint);
    EXPECT_EQ(by_name(table, 0, "NoSuchConstant"), 0u);

    // The count alone, through the guest's pCount.
    const uint32_t count = g.alloc(4, 0);
    EXPECT_EQ(g.method(table, kGetConstantDesc, {tint, 0, count}).eax, kOk);
    EXPECT_EQ(read_guest_u32(count), 1u);

    struct Expected {
        uint32_t handle;
        const char* name;
        uint32_t words[10];  // RegisterSet .. Bytes
    };
    const Expected cases[] = {
        {tint, "Tint", {2, 4, 1, 1, 3, 1, 4, 1, 0, 16}},
        {matrix, "WorldViewProj", {2, 0, 4, 3, 3, 4, 4, 1, 0, 64}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t descs = g.alloc(96, 0xEE);
        const uint32_t n = g.alloc(4);
        *guest_ptr(n) = 2;
        ASSERT_EQ(g.method(table, kGetConstantDesc, {c.handle, descs, n}).eax, kOk);
        EXPECT_EQ(read_guest_u32(n), 1u);
        EXPECT_EQ(guest_string(word(descs, 0)), c.name);
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(word(descs, 1 + i), c.words[i]) << "word " << i + 1;
        EXPECT_EQ(word(descs, 12), 0xEEEEEEEEu);  // the second description was left alone
        if (c.handle == tint) {
            const uint32_t value = word(descs, 11);
            ASSERT_NE(value, 0u);
            float tint_value[4];
            std::memcpy(tint_value, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)),
                        16);
            EXPECT_EQ(tint_value[0], 0.25f);
            EXPECT_EQ(tint_value[1], 0.5f);
            EXPECT_EQ(tint_value[2], 0.75f);
            EXPECT_EQ(tint_value[3], 1.0f);
        } else {
            EXPECT_EQ(word(descs, 11), 0u);
        }
        // Names stay where they were: the same guest copy every time.
        const uint32_t again = g.alloc(48);
        *guest_ptr(n) = 1;
        ASSERT_EQ(g.method(table, kGetConstantDesc, {c.handle, again, n}).eax, kOk);
        EXPECT_EQ(word(again, 0), word(descs, 0));
    }
    EXPECT_EQ(g.method(table, kRelease, {}).eax, 0u);
}

TEST_F(ConstantTable, QueryInterfaceAndCounts) {
    const uint32_t table = open_table();
    ASSERT_NE(table, 0u);
    const IID unknown = IID_IUnknown;
    const IID constant_table = {
        0xAB3C758F, 0x093E, 0x4356, {0xB7, 0x62, 0x4D, 0xB1, 0x8F, 0x1B, 0x3A, 0x01}};
    const IID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const char* what;
        const IID* iid;  // null: a zero riid
        bool with_out;
        uint32_t hr;
        bool same_proxy;
    };
    const Case cases[] = {
        {"IUnknown", &unknown, true, kOk, true},
        {"own interface", &constant_table, true, kOk, true},
        {"other interface", &other, true, kNoInterface, false},
        {"zero riid", nullptr, true, kPointer, false},
        {"zero ppv", &unknown, false, kPointer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t riid = 0;
        if (c.iid != nullptr) {
            riid = g.alloc(16);
            std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(riid)), c.iid, 16);
        }
        const uint32_t out = c.with_out ? g.alloc(4, 0xAB) : 0;
        EXPECT_EQ(g.method(table, kQueryInterface, {riid, out}).eax, c.hr);
        if (c.same_proxy) {
            EXPECT_EQ(read_guest_u32(out), table);
            g.method(table, kRelease, {});
        }
    }
    EXPECT_GT(g.method(table, kAddRef, {}).eax, 1u);
    g.method(table, kRelease, {});
    EXPECT_EQ(g.method(table, kRelease, {}).eax, 0u);
    // A released proxy is no table any more (its block is gone, so the handlers are called
    // directly).
    const uint32_t desc = g.alloc(12);
    const uint32_t name = g.alloc(8);
    std::memcpy(guest_ptr(name), "Tint", 5);
    EXPECT_EQ(qor_srw_com_ID3DXConstantTable_GetDesc(table, desc), kInvalidCall);
    EXPECT_EQ(qor_srw_com_ID3DXConstantTable_GetConstantDesc(table, 0, 0, 0), kInvalidCall);
    EXPECT_EQ(qor_srw_com_ID3DXConstantTable_GetConstantByName(table, 0, name), 0u);
    EXPECT_EQ(qor_srw_com_ID3DXConstantTable_AddRef(table), 0u);
}

TEST_F(ConstantTable, ReleaseFreesCellsAndViewsAndANewTableGetsItsOwn) {
    // The counters cover the whole process, so the test compares differences and does not expect
    // to start from zero.
    const uint64_t cells_before = qor_srw_constant_table_cell_count();
    const uint64_t views_before = qor_srw_constant_table_view_count();
    const uint32_t first = open_table();
    ASSERT_NE(first, 0u);
    const uint32_t tint = by_name(first, 0, "Tint");
    ASSERT_NE(tint, 0u);
    const uint32_t desc = g.alloc(12);
    ASSERT_EQ(g.method(first, kGetDesc, {desc}).eax, kOk);
    // The name lookup made one handle cell, and GetDesc made one view for the creator string.
    EXPECT_EQ(qor_srw_constant_table_cell_count(), cells_before + 1);
    EXPECT_EQ(qor_srw_constant_table_view_count(), views_before + 1);
    EXPECT_EQ(g.method(first, kRelease, {}).eax, 0u);
    EXPECT_EQ(qor_srw_constant_table_cell_count(), cells_before);
    EXPECT_EQ(qor_srw_constant_table_view_count(), views_before);

    // The next table may well get the same proxy address; its cells must work.
    const uint32_t second = open_table();
    ASSERT_NE(second, 0u);
    const uint32_t tint2 = by_name(second, 0, "Tint");
    ASSERT_NE(tint2, 0u);
    const uint32_t descs = g.alloc(48);
    const uint32_t n = g.alloc(4);
    *guest_ptr(n) = 1;
    ASSERT_EQ(g.method(second, kGetConstantDesc, {tint2, descs, n}).eax, kOk);
    EXPECT_EQ(guest_string(word(descs, 0)), "Tint");
    EXPECT_EQ(word(descs, 2), 4u);
    // Still one cell above the start: the second table made its own, and describing the constant
    // through it added no other.
    EXPECT_EQ(qor_srw_constant_table_cell_count(), cells_before + 1);
    EXPECT_EQ(g.method(second, kRelease, {}).eax, 0u);
}

TEST(ConstantTableHandles, EachTableHasItsOwnCells) {
    static const char native_handle[] = "x";
    const uint32_t a = qor_srw_constant_table_handle_to_guest(0x1000, native_handle);
    const uint32_t b = qor_srw_constant_table_handle_to_guest(0x2000, native_handle);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(qor_srw_constant_table_handle_to_guest(0x1000, native_handle), a);
    EXPECT_EQ(qor_srw_constant_table_handle_to_native(0x1000, a), native_handle);
    EXPECT_EQ(qor_srw_constant_table_handle_to_native(0x2000, b), native_handle);
    EXPECT_EQ(qor_srw_constant_table_handle_to_guest(0x1000, nullptr), 0u);
    EXPECT_EQ(qor_srw_constant_table_handle_to_native(0x1000, 0), nullptr);
    // A value that is no cell goes to the native table as it is.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(qor_srw_constant_table_handle_to_native(0x1000, 0x1234)),
              0x1234u);
    qor_srw_constant_table_forget_handles(0x1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(qor_srw_constant_table_handle_to_native(0x1000, a)), a);
    EXPECT_EQ(qor_srw_constant_table_handle_to_native(0x2000, b), native_handle);
    qor_srw_constant_table_forget_handles(0x2000);
}

// Wraps the fake, whose name and default value lie outside its buffer, and follows the guest
// copies made of them. The fake is on the stack, so the proxy has to be released before the test
// returns.
TEST(ConstantTableViews, DescriptionsOutsideTheBufferGetTheirOwnCopies) {
    GuestCaller g;
    ASSERT_TRUE(g.ok());
    FakeConstantTable fake;
    const uint32_t table = qor_srw_com_ID3DXConstantTable_wrap(&fake);
    ASSERT_NE(table, 0u);
    const uint32_t descs = g.alloc(48, 0xEE);
    const uint32_t n = g.alloc(4);
    *guest_ptr(n) = 1;
    ASSERT_EQ(g.method(table, kGetConstantDesc, {0, descs, n}).eax, kOk);
    const uint32_t name = word(descs, 0);
    const uint32_t value = word(descs, 11);
    EXPECT_EQ(guest_string(name), "Outside");
    EXPECT_EQ(word(descs, 2), 7u);
    ASSERT_NE(value, 0u);
    float copied[4];
    std::memcpy(copied, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)), 16);
    EXPECT_EQ(std::memcmp(copied, fake.outside_value, 16), 0);
    // Taken once: a later change of the native bytes does not reach the copy.
    fake.outside_value[0] = 99.0f;
    ASSERT_EQ(g.method(table, kGetConstantDesc, {0, descs, n}).eax, kOk);
    // Same address as before, and the first float is still 1.5 although the native one is now 99.
    EXPECT_EQ(word(descs, 11), value);
    std::memcpy(copied, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)), 4);
    EXPECT_EQ(copied[0], 1.5f);
    // The creator lies in the buffer: its view is inside the buffer's copy.
    const uint32_t desc = g.alloc(12);
    ASSERT_EQ(g.method(table, kGetDesc, {desc}).eax, kOk);
    EXPECT_EQ(guest_string(word(desc, 0)), "buffer-bytes");
    EXPECT_NE(word(desc, 0), name);
    // A smaller view of a known pointer is the same copy.
    EXPECT_EQ(qor_srw_constant_table_guest_view(table, fake.outside_value, 8), value);
    EXPECT_EQ(qor_srw_constant_table_guest_view(table, nullptr, 8), 0u);
    EXPECT_EQ(g.method(table, kRelease, {}).eax, 0u);
    // The proxy's last release passed on to the native object and used up the reference it started
    // with.
    EXPECT_EQ(fake.refs, 0);
}

// The scenario is wide because it goes into the child's command line; the text is narrow like the
// output it is compared with.
struct TrapCase {
    const wchar_t* scenario;
    const char* text;
};

TEST(ConstantTableTraps, EndTheProcessWithTheirText) {
    const TrapCase cases[] = {
        {L"foreign-handle", "ID3DXConstantTable::GetConstantByName(foreign-handle)"},
        {L"foreign-handle-desc", "ID3DXConstantTable::GetConstantByName(foreign-handle)"},
        {L"buffer-pointer", "ID3DXConstantTable::GetBufferPointer"},
        {L"set-float", "ID3DXConstantTable::SetFloat"},
        {L"set-matrix-transpose-pointer-array",
         "ID3DXConstantTable::SetMatrixTransposePointerArray"},
        {L"view-growth", "ID3DXConstantTable::GetConstantDesc(external-view-growth)"},
        {L"descriptor-count", "ID3DXConstantTable::GetConstantDesc(descriptor-count)"},
        {L"changed-count", "ID3DXConstantTable::GetConstantDesc(changed-count)"},
        {L"query-mode", "ID3DXConstantTable::GetConstantDesc(query-mode)"},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(c.text);
        ChildOptions options;
        options.timeout_ms = 30000;
        const ChildResult r = run_child(
            quoted(test_bin_dir() + L"constant_table_child.exe") + L" " + c.scenario, options);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 200u);
        EXPECT_EQ(r.output, std::string("trap:") + c.text + "\n");
    }
}

}  // namespace
