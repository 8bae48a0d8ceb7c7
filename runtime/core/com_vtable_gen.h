// Declarations generated from a guest vtable declaration file (com_interfaces.h or a file of
// the same format): every slot's thunk, the handlers' prototypes, the invalid-slot reporters and
// the vtable builders. Include it with QOR_COM_DECLARATIONS set to the declaration file's name,
// once per declaration file.

#ifndef QOR_COM_VTABLE_GEN_COMMON
#define QOR_COM_VTABLE_GEN_COMMON

#include <cstddef>
#include <cstdint>

// The kind of an interface whose invalid-slot reporter serves it alone.
#define QOR_COM_OWN (-1)

#define QOR_COM_CAT(a, b) QOR_COM_CAT_(a, b)
#define QOR_COM_CAT_(a, b) a##b
#define QOR_COM_WHEN_0(...)
#define QOR_COM_WHEN_1(...) __VA_ARGS__
// QOR_COM_IF_HANDLED(iface)(text): the text only where iface's thunks and tables are made.
#define QOR_COM_IF_HANDLED(iface) QOR_COM_CAT(QOR_COM_WHEN_, QOR_COM_HANDLERS_##iface)
// QOR_COM_IF_OWN_##kind(text): the text only for a reporter of the interface's own; kind must
// be pasted unexpanded (QOR_COM_OWN or a number).
#define QOR_COM_IF_OWN_QOR_COM_OWN(...) __VA_ARGS__
#define QOR_COM_IF_OWN_0(...)
#define QOR_COM_IF_OWN_1(...)

// A handler takes its n guest words as 32-bit arguments.
#define QOR_COM_PARAMS_1 uint32_t
#define QOR_COM_PARAMS_2 QOR_COM_PARAMS_1, uint32_t
#define QOR_COM_PARAMS_3 QOR_COM_PARAMS_2, uint32_t
#define QOR_COM_PARAMS_4 QOR_COM_PARAMS_3, uint32_t
#define QOR_COM_PARAMS_5 QOR_COM_PARAMS_4, uint32_t
#define QOR_COM_PARAMS_6 QOR_COM_PARAMS_5, uint32_t
#define QOR_COM_PARAMS_7 QOR_COM_PARAMS_6, uint32_t
#define QOR_COM_PARAMS_8 QOR_COM_PARAMS_7, uint32_t
#define QOR_COM_PARAMS_9 QOR_COM_PARAMS_8, uint32_t
#define QOR_COM_PARAMS_10 QOR_COM_PARAMS_9, uint32_t
#define QOR_COM_PARAMS_11 QOR_COM_PARAMS_10, uint32_t
#define QOR_COM_PARAMS_12 QOR_COM_PARAMS_11, uint32_t
#define QOR_COM_PARAMS_13 QOR_COM_PARAMS_12, uint32_t
#define QOR_COM_PARAMS_14 QOR_COM_PARAMS_13, uint32_t
#define QOR_COM_PARAMS_15 QOR_COM_PARAMS_14, uint32_t

using QorSRWComThunk = void (*)();

// One slot of a generated name table; args is kQorSRWComTrap for a trap slot.
constexpr int kQorSRWComTrap = -1;
struct QorSRWComSlot {
    uint32_t slot;
    const char* method;
    int args;
};

template <size_t N>
constexpr bool qor_srw_com_slots_in_order(const QorSRWComSlot (&slots)[N], uint32_t count) {
    if (N != count) return false;
    for (size_t i = 0; i < N; ++i) {
        if (slots[i].slot != i) return false;
    }
    return true;
}

// Stores the thunks' addresses as a guest vtable and returns the vtable's guest address. An
// address that does not fit 32 bits raises the non-continuable exception 0xC00000BB.
uint32_t qor_srw_com_fill_vtable(uint32_t* vtable, const QorSRWComThunk* thunks,
                                 uint32_t count) noexcept;

// Hands "<name>::<method of slot>" (or "<name>::invalid-slot" beyond the table) to the fatal
// trap; the first %s in name is replaced by word.
[[noreturn]] void qor_srw_com_report_invalid_slot(const char* name, const char* word,
                                                  const QorSRWComSlot* slots, uint32_t count,
                                                  uint32_t slot, uint32_t guest_return,
                                                  uint32_t guest_esp) noexcept;

#endif  // QOR_COM_VTABLE_GEN_COMMON

extern "C" {
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)                \
    QOR_COM_IF_OWN_##kind([[noreturn]] void qor_srw_com_##stem##_invalid_slot( \
                              uint32_t slot, uint32_t guest_return, uint32_t guest_esp) noexcept;)
#define QOR_COM_METHOD(iface, slot, method, args) \
    void qor_srw_thunk_##iface##_##method();      \
    uint32_t qor_srw_com_##iface##_##method(QOR_COM_PARAMS_##args) noexcept;
#define QOR_COM_TRAP(iface, slot, method) void qor_srw_thunk_##iface##_##method();
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)    \
    [[noreturn]] void qor_srw_com_##stem##_invalid_slot( \
        uint32_t kind, uint32_t slot, uint32_t guest_return, uint32_t guest_esp) noexcept;
#include QOR_COM_DECLARATIONS
}

// Builders: the guest address of the interface's vtable, built on first use (by the floor that
// holds the interface's handlers).
#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots) \
    uint32_t qor_srw_com_vtable_##iface() noexcept;
#define QOR_COM_METHOD(iface, slot, method, args)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
#include QOR_COM_DECLARATIONS
