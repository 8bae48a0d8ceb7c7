#include <gtest/gtest.h>

#include "core/handle_table.h"

namespace {

TEST(HandleTable, RegisterLookupAndRemove) {
    QorSRWHandleTable table;
    // The value needs more than 32 bits, so the handle cannot simply be its truncated form.
    const uint32_t window = qor_srw_handle_register(table, 0x1234567890ull, kQorHandleWindow);
    EXPECT_EQ(window, 0x70000000u) << "the first handle of a fresh table";
    EXPECT_EQ(qor_srw_handle_register(table, 0x1234567890ull, kQorHandleWindow), window)
        << "same native value, same kind";
    const uint32_t gdi = qor_srw_handle_register(table, 0x1234567890ull, kQorHandleGdi);
    EXPECT_EQ(gdi, window + 1) << "same native value, another kind";

    uint64_t native = 7;
    EXPECT_TRUE(qor_srw_handle_lookup(table, window, kQorHandleWindow, &native));
    EXPECT_EQ(native, 0x1234567890ull);
    // Reset, so that a write by the failing look-up would show.
    native = 7;
    EXPECT_FALSE(qor_srw_handle_lookup(table, window, kQorHandleKernel, &native))
        << "a window looked up as a kernel object";
    EXPECT_EQ(native, 7u) << "a failed lookup leaves the output alone";
    EXPECT_FALSE(qor_srw_handle_lookup(table, 0, kQorHandleKernel, &native));
    EXPECT_FALSE(qor_srw_handle_lookup(table, 0x7FFFFFFF, kQorHandleWindow, &native));

    EXPECT_FALSE(qor_srw_handle_remove(table, window, kQorHandleGdi)) << "wrong kind";
    EXPECT_TRUE(qor_srw_handle_remove(table, window, kQorHandleWindow));
    EXPECT_FALSE(qor_srw_handle_remove(table, window, kQorHandleWindow));
    EXPECT_FALSE(qor_srw_handle_lookup(table, window, kQorHandleWindow, &native));
    const uint32_t again = qor_srw_handle_register(table, 0x1234567890ull, kQorHandleWindow);
    EXPECT_GT(again, gdi) << "handles are never reused";
    EXPECT_TRUE(qor_srw_handle_lookup(table, gdi, kQorHandleGdi, &native));
}

TEST(HandleTable, ExhaustedHandlesRegisterAsZero) {
    QorSRWHandleTable table(0x7FFFFFFE);
    EXPECT_EQ(qor_srw_handle_register(table, 1, kQorHandleKernel), 0x7FFFFFFEu);
    EXPECT_EQ(qor_srw_handle_register(table, 2, kQorHandleKernel), 0x7FFFFFFFu);
    EXPECT_EQ(qor_srw_handle_register(table, 3, kQorHandleKernel), 0u);
    EXPECT_EQ(qor_srw_handle_register(table, 1, kQorHandleKernel), 0x7FFFFFFEu)
        << "known pairs still resolve";
    // The refused third registration must leave no half-made entry in either direction.
    EXPECT_EQ(table.forward.size(), table.reverse.size());
    EXPECT_EQ(table.forward.size(), 2u);
}

TEST(HandleTable, ProcessTableExistsAtLoad) {
    // Not an exact match, because other tests in the same process may already have registered
    // handles in this shared table.
    EXPECT_GE(qor_srw_handle_table().next_handle, kQorSRWFirstGuestHandle);
}

}  // namespace
