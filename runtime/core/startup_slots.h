// clang-format off: a list read by NASM through the C preprocessor, one macro line an entry.
// The slots of the start-up record. A translated object defines the symbol
// qor_guest_<name> for each slot it fills; the host stub stores that symbol's address in the
// slot, or 0 when the object has none. Read by C++ and, through the C preprocessor, by the host
// stub's NASM template.
//
// QOR_STARTUP_SLOT(index, name)

QOR_STARTUP_SLOT(0, entry_point)
QOR_STARTUP_SLOT(1, top_level_filter)
QOR_STARTUP_SLOT(2, wndproc_0)
QOR_STARTUP_SLOT(3, wndproc_1)
QOR_STARTUP_SLOT(4, wndproc_2)
QOR_STARTUP_SLOT(5, locale_callback_0)
QOR_STARTUP_SLOT(6, locale_callback_1)
QOR_STARTUP_SLOT(7, locale_callback_2)
QOR_STARTUP_SLOT(8, io_completion)
QOR_STARTUP_SLOT(9, pe_magic_check)
QOR_STARTUP_SLOT(10, image_base_check)
QOR_STARTUP_SLOT(11, data_delta_anchor)
QOR_STARTUP_SLOT(12, aspect)
QOR_STARTUP_SLOT(13, ui_preset_0)
QOR_STARTUP_SLOT(14, ui_preset_1)
QOR_STARTUP_SLOT(15, ui_preset_2)
QOR_STARTUP_SLOT(16, ui_preset_3)
QOR_STARTUP_SLOT(17, ui_preset_4)
QOR_STARTUP_SLOT(18, ui_camera_z)
QOR_STARTUP_SLOT(19, menu_hook_0)
QOR_STARTUP_SLOT(20, menu_hook_1)
QOR_STARTUP_SLOT(21, menu_hook_2)
QOR_STARTUP_SLOT(22, menu_hook_3)
QOR_STARTUP_SLOT(23, menu_hook_4)
QOR_STARTUP_SLOT(24, engine_log)
QOR_STARTUP_SLOT(25, dynamic_heap_sizes)
QOR_STARTUP_SLOT(26, camera_hook_0)
QOR_STARTUP_SLOT(27, camera_hook_1)
QOR_STARTUP_SLOT(28, camera_hook_2)
QOR_STARTUP_SLOT(29, camera_hook_3)
