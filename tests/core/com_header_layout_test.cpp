// The declared vtables against the MinGW COM headers: every method sits at its declared slot and
// every vtable has as many slots as declared.
#include "com_mingw_headers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <utility>

namespace {

struct HeaderVtable {
    const char* iface;
    uint32_t slots;
    // Size of the header's own vtable struct in bytes, to be compared with the declared slots
    // times the pointer size.
    size_t size;
};
struct HeaderSlot {
    const char* iface;
    const char* method;
    uint32_t slot;
    size_t offset;
};

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots) \
    QOR_IF_IN_HEADERS(iface)({#iface, slots, sizeof(iface##Vtbl)}, )
#define QOR_COM_METHOD(iface, slot, method, args)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
const HeaderVtable kVtables[] = {
#include "core/com_interfaces.h"
};

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)
#define QOR_COM_METHOD(iface, slot, method, args) \
    QOR_IF_IN_HEADERS(iface)({#iface, #method, slot, offsetof(iface##Vtbl, method)}, )
#define QOR_COM_TRAP(iface, slot, method) \
    QOR_IF_IN_HEADERS(iface)({#iface, #method, slot, offsetof(iface##Vtbl, method)}, )
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
const HeaderSlot kSlots[] = {
#include "core/com_interfaces.h"
};

TEST(ComHeaderLayout, EveryDeclaredSlotMatchesTheHeadersVtable) {
    // 22 interfaces are declared, less the three XAudio2 ones.
    EXPECT_EQ(std::size(kVtables), 19u);
    // One declared slot for each slot of the headers' vtables, none twice.
    size_t header_slots = 0;
    for (const HeaderVtable& v : kVtables) header_slots += v.size / sizeof(void*);
    EXPECT_EQ(std::size(kSlots), header_slots);
    // Equal totals alone would let one slot declared twice hide another left out, so the interface
    // and slot pairs are also counted without duplicates.
    std::set<std::pair<std::string, uint32_t>> distinct;
    for (const HeaderSlot& s : kSlots) distinct.insert({s.iface, s.slot});
    EXPECT_EQ(distinct.size(), std::size(kSlots)) << "a slot is declared twice";
    for (const HeaderVtable& v : kVtables) {
        EXPECT_EQ(v.size, v.slots * sizeof(void*)) << v.iface << " has another slot count";
    }
    for (const HeaderSlot& s : kSlots) {
        // With 8-byte pointers, slot 3 must lie at offset 24. Dividing the offset by the pointer
        // size gives the header's slot number for the message.
        EXPECT_EQ(s.offset, s.slot * sizeof(void*))
            << s.iface << "::" << s.method << " is slot " << s.offset / sizeof(void*)
            << " in the header, declared as slot " << s.slot;
    }
}

}  // namespace
