#pragma once
// The guest vtables of the bridged COM interfaces, declared in com_interfaces.h: every slot's
// thunk, the handlers' prototypes, the invalid-slot reporters and each interface's builder
// qor_srw_com_vtable_<interface>(), defined by the floor that holds its handlers.

#define QOR_COM_DECLARATIONS "core/com_interfaces.h"
#include "core/com_vtable_gen.h"
#undef QOR_COM_DECLARATIONS
