#pragma once
// The guest vtables of the bridged COM interfaces, declared in com_interfaces.h: every slot's
// thunk, the handlers' prototypes, the invalid-slot reporters and, for each interface whose
// handlers exist, its builder qor_srw_com_vtable_<interface>().

#define QOR_COM_DECLARATIONS "com_interfaces.h"
#include "com_vtable_gen.h"
#undef QOR_COM_DECLARATIONS
