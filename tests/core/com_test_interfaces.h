// clang-format off: a list read by NASM through the C preprocessor, one macro line an entry.
// Guest vtables of test interfaces, in the format of com_interfaces.h, with handlers of the
// tests' own (com_vtable_test.cpp): a widget with its own reporter, a pair of boxes sharing
// one, and a gadget whose vtable only the concurrency test builds.

#ifndef QOR_COM_TEST_HANDLER_SWITCHES
#define QOR_COM_TEST_HANDLER_SWITCHES
#define QOR_COM_HANDLERS_IQorTestWidget 1
#define QOR_COM_HANDLERS_IQorTestRedBox 1
#define QOR_COM_HANDLERS_IQorTestBlueBox 1
#define QOR_COM_HANDLERS_IQorTestGadget 1
#endif

QOR_COM_INTERFACE(IQorTestWidget, IQorTestWidget, QOR_COM_OWN, "IQorTestWidget", "", 5)
QOR_COM_METHOD(IQorTestWidget, 0, Ping, 1)
QOR_COM_TRAP(IQorTestWidget, 1, Unsupported)
QOR_COM_METHOD(IQorTestWidget, 2, Present, 5)
QOR_COM_METHOD(IQorTestWidget, 3, Stretch, 9)
QOR_COM_TRAP(IQorTestWidget, 4, Retired)
QOR_COM_END(IQorTestWidget)

QOR_COM_INTERFACE(IQorTestRedBox, IQorTestBox, 0, "IQorTest%sBox", "Red", 2)
QOR_COM_METHOD(IQorTestRedBox, 0, Open, 2)
QOR_COM_TRAP(IQorTestRedBox, 1, Paint)
QOR_COM_END(IQorTestRedBox)

QOR_COM_INTERFACE(IQorTestBlueBox, IQorTestBox, 1, "IQorTest%sBox", "Blue", 2)
QOR_COM_METHOD(IQorTestBlueBox, 0, Open, 2)
QOR_COM_TRAP(IQorTestBlueBox, 1, Paint)
QOR_COM_END(IQorTestBlueBox)
QOR_COM_SHARED_REPORTER(IQorTestBox, IQorTestRedBox, IQorTestBlueBox)

QOR_COM_INTERFACE(IQorTestGadget, IQorTestGadget, QOR_COM_OWN, "IQorTestGadget", "", 3)
QOR_COM_METHOD(IQorTestGadget, 0, Spin, 1)
QOR_COM_TRAP(IQorTestGadget, 1, Jam)
QOR_COM_METHOD(IQorTestGadget, 2, Stop, 1)
QOR_COM_END(IQorTestGadget)

#undef QOR_COM_INTERFACE
#undef QOR_COM_METHOD
#undef QOR_COM_TRAP
#undef QOR_COM_END
#undef QOR_COM_SHARED_REPORTER
