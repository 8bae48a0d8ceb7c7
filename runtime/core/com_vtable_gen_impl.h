// Definitions generated from a guest vtable declaration file: the name tables, and the
// invalid-slot reporters and builders of the interfaces made here (QOR_COM_IF_HANDLED). Included
// by exactly one source file per declaration file and floor, after com_vtable_gen.h, with
// QOR_COM_DECLARATIONS set.

namespace {

// Name tables, with the slot order and count checked at compile time.
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots) \
    constexpr uint32_t kQorComSlotCount_##iface = slots;        \
    constexpr int kQorComKind_##iface = kind;                   \
    constexpr const char* kQorComName_##iface = name;           \
    constexpr const char* kQorComWord_##iface = word;           \
    constexpr QorSRWComSlot kQorComSlots_##iface[] = {
// Adds one row to the array that QOR_COM_INTERFACE left open: a method Bar in slot 3 with 2
// arguments becomes {3, "Bar", 2}. The rows must therefore stand between the interface's opening
// and closing lines in the declaration file.
#define QOR_COM_METHOD(iface, slot, method, args) {slot, #method, args},
// A trap slot keeps its row and name, with -1 in place of the argument count, so that slot numbers
// still equal array positions and a report can name it.
#define QOR_COM_TRAP(iface, slot, method) {slot, #method, kQorSRWComTrap},
// Closes the table, then checks it against the declared count. With 3 declared slots, rows
// numbered 0, 1, 3 have the right length but fail at position 2, so a skipped or swapped slot
// stops the build.
#define QOR_COM_END(iface)                                                                    \
    }                                                                                         \
    ;                                                                                         \
    static_assert(qor_srw_com_slots_in_order(kQorComSlots_##iface, kQorComSlotCount_##iface), \
                  #iface ": slots out of order or not as many as declared");
// The shared reporter picks iface0 for kind 0 and iface1 for kind 1, so swapped kinds would name
// the wrong interface. Both interfaces must be declared above this line, because it reads their
// constants.
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)                     \
    static_assert(kQorComKind_##iface0 == 0 && kQorComKind_##iface1 == 1, \
                  #stem ": the sharing interfaces must be of kinds 0 and 1");
#include QOR_COM_DECLARATIONS

// Thunks in slot order, for the interfaces whose handlers exist.
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots) \
    QOR_COM_IF_HANDLED(iface)(constexpr QorSRWComThunk kQorComThunks_##iface[] = {)
// The comma inside the parentheses passes through __VA_ARGS__ and separates the array elements; an
// interface that is not handled adds nothing.
#define QOR_COM_METHOD(iface, slot, method, args) \
    QOR_COM_IF_HANDLED(iface)(&qor_srw_thunk_##iface##_##method, )
// Traps need their thunk here too: leaving one out would move the later thunks down a slot, and
// the size check in the builder would fail.
#define QOR_COM_TRAP(iface, slot, method) \
    QOR_COM_IF_HANDLED(iface)(&qor_srw_thunk_##iface##_##method, )
// The closing brace is under the same condition as the opening one, or an unhandled interface
// would leave a stray brace.
#define QOR_COM_END(iface) QOR_COM_IF_HANDLED(iface)( \
    }                                                 \
    ;)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
#include QOR_COM_DECLARATIONS

}  // namespace

// The vtables live in the writable data of the image, below 4 GiB with it; the function-local
// statics make concurrent first users wait for the one that fills the table.
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)                        \
    QOR_COM_IF_HANDLED(iface)                                                          \
    (uint32_t qor_srw_com_vtable_##iface() noexcept {                                  \
        static_assert(sizeof kQorComThunks_##iface / sizeof(QorSRWComThunk) == slots); \
        static uint32_t vtable[slots];                                                 \
        static const uint32_t address =                                                \
            qor_srw_com_fill_vtable(vtable, kQorComThunks_##iface, slots);             \
        return address;                                                                \
    })
// Only the interface line yields code in this pass; the rows are already in the thunk table.
#define QOR_COM_METHOD(iface, slot, method, args)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
#include QOR_COM_DECLARATIONS

// Invalid-slot reporters.
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)                               \
    QOR_COM_IF_HANDLED(iface)                                                                 \
    (QOR_COM_IF_OWN_##kind(extern "C" void qor_srw_com_##stem##_invalid_slot(                 \
        uint32_t slot, uint32_t guest_return, uint32_t guest_esp) noexcept {                  \
        qor_srw_com_report_invalid_slot(kQorComName_##iface, kQorComWord_##iface,             \
                                        kQorComSlots_##iface, kQorComSlotCount_##iface, slot, \
                                        guest_return, guest_esp);                             \
    }))
#define QOR_COM_METHOD(iface, slot, method, args)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
// Made when iface0 is handled, yet it can name iface1 too, since the name tables exist for every
// declared interface. No else is needed because the report does not return. A kind other than 0 or
// 1 reaches the last call, where a count of 0 makes any slot read as the stem followed by
// ::invalid-slot.
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)                                          \
    QOR_COM_IF_HANDLED(iface0)                                                                 \
    (extern "C" void qor_srw_com_##stem##_invalid_slot(                                        \
        uint32_t kind, uint32_t slot, uint32_t guest_return, uint32_t guest_esp) noexcept {    \
        if (kind == 0) {                                                                       \
            qor_srw_com_report_invalid_slot(kQorComName_##iface0, kQorComWord_##iface0,        \
                                            kQorComSlots_##iface0, kQorComSlotCount_##iface0,  \
                                            slot, guest_return, guest_esp);                    \
        }                                                                                      \
        if (kind == 1) {                                                                       \
            qor_srw_com_report_invalid_slot(kQorComName_##iface1, kQorComWord_##iface1,        \
                                            kQorComSlots_##iface1, kQorComSlotCount_##iface1,  \
                                            slot, guest_return, guest_esp);                    \
        }                                                                                      \
        qor_srw_com_report_invalid_slot(#stem, "", nullptr, 0, slot, guest_return, guest_esp); \
    })
#include QOR_COM_DECLARATIONS
