// clang-format off: a list read by NASM through the C preprocessor, one macro line an entry.
// The runtime's floors, bottom to top: core, win32, d3d9, patches, startup. A floor's generated
// thunks and vtables are made by preprocessing the one export list and the one interface list
// with its own QOR_FLOOR_<name> defined as 1; every other floor's stays 0, so each floor's
// library carries only the entries whose bodies and handlers it holds. Read by C++ and, through
// the C preprocessor, by the NASM templates, so it holds nothing but preprocessor lines.
#ifndef QOR_FLOORS_H
#define QOR_FLOORS_H

#ifndef QOR_FLOOR_core
#define QOR_FLOOR_core 0
#endif
#ifndef QOR_FLOOR_win32
#define QOR_FLOOR_win32 0
#endif
#ifndef QOR_FLOOR_d3d9
#define QOR_FLOOR_d3d9 0
#endif
#ifndef QOR_FLOOR_patches
#define QOR_FLOOR_patches 0
#endif
#ifndef QOR_FLOOR_startup
#define QOR_FLOOR_startup 0
#endif

#define QOR_FLOOR_CAT(a, b) QOR_FLOOR_CAT_(a, b)
#define QOR_FLOOR_CAT_(a, b) a##b
#define QOR_FLOOR_WHEN_0(...)
#define QOR_FLOOR_WHEN_1(...) __VA_ARGS__
// QOR_IN_FLOOR(floor)(text): the text only while floor's entries are being made.
#define QOR_IN_FLOOR(floor) QOR_FLOOR_CAT(QOR_FLOOR_WHEN_, QOR_FLOOR_##floor)

#endif  // QOR_FLOORS_H
