// Name tables, reporters and builders of the test interfaces, from the runtime's generator.
#include "com_test_vtables.h"

#define QOR_COM_DECLARATIONS "com_test_interfaces.h"
#include "core/com_vtable_gen_impl.h"
#undef QOR_COM_DECLARATIONS
