// Compiled, never run, by the 32-bit compiler: each handled slot's declared guest argument count
// equals the 32-bit stack words of the method's parameters in the MinGW COM headers, `this`
// included (a 64-bit value counts two words).
#include "com_mingw_headers.h"

#include <type_traits>

namespace {

template <typename T>
constexpr unsigned kStackWords = std::is_reference_v<T> ? 1u : unsigned((sizeof(T) + 3) / 4);

template <typename F>
struct GuestWords;
template <typename R, typename... Params>
struct GuestWords<R(__stdcall*)(Params...)> {
    static constexpr unsigned value = (0u + ... + kStackWords<Params>);
};

static_assert(sizeof(void*) == 4, "the check needs the 32-bit compiler");
static_assert(GuestWords<decltype(IStreamVtbl::Seek)>::value == 5, "LARGE_INTEGER is two words");

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)
#define QOR_COM_METHOD(iface, slot, method, args)                            \
    QOR_IF_IN_HEADERS(iface)                                                 \
    (static_assert(GuestWords<decltype(iface##Vtbl::method)>::value == args, \
                   #iface "::" #method ": declared guest words differ from the header");)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
#include "core/com_interfaces.h"

#define QOR_COM_INTERFACE(iface, stem, kind, name, word, slots)
#define QOR_COM_METHOD(iface, slot, method, args) QOR_IF_IN_HEADERS(iface)(+1)
#define QOR_COM_TRAP(iface, slot, method)
#define QOR_COM_END(iface)
#define QOR_COM_SHARED_REPORTER(stem, iface0, iface1)
constexpr int kChecked = 0
#include "core/com_interfaces.h"
    ;
static_assert(kChecked == kQorHandledSlotsInHeaders, "handled slots were left unchecked");

// Every slot of the bases the headers describe, trapped ones included, through an interface
// that inherits it (XAudio2 2.7's voice base is not among them).
#define QOR_COM_MARK_CHECKED(iface, slot, method, args)                     \
    static_assert(GuestWords<decltype(iface##Vtbl::method)>::value == args, \
                  #iface "::" #method ": the base's guest words differ from the header");
QOR_COM_INHERITS(IDirect3DTexture9, IDirect3DBaseTexture9, CHECKED, CHECKED, CHECKED, CHECKED,
                 CHECKED, CHECKED, CHECKED, CHECKED, CHECKED, CHECKED, CHECKED, CHECKED, CHECKED,
                 CHECKED, CHECKED, CHECKED, CHECKED)

}  // namespace
