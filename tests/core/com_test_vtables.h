#pragma once
// The test interfaces of com_test_interfaces.h, through the runtime's vtable generator.

#define QOR_COM_DECLARATIONS "com_test_interfaces.h"
#include "core/com_vtable_gen.h"
#undef QOR_COM_DECLARATIONS
