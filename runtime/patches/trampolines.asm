; The runtime's hook trampolines; they lie below 4 GiB with the library, so their continuation
; addresses fit the guest's 32-bit return slots.
bits 64
default rel
%include "trampolines.inc"

extern qor_srw_hook_stub_slots
extern qor_srw_menu_on_init
extern qor_srw_menu_on_commit
extern qor_srw_menu_on_select_before
extern qor_srw_menu_on_select_after
extern qor_srw_menu_on_quad_before
extern qor_srw_menu_on_quad_after
extern qor_srw_menu_on_dirty_check
extern qor_srw_engine_log_hook

section .text

QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00996e70, qor_srw_hook_stub_slots + 0x00, \
  qor_srw_menu_on_init, ecx, none
QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00996fd0, qor_srw_hook_stub_slots + 0x08, \
  qor_srw_menu_on_commit, ecx, arg1
QOR_TRAMPOLINE_PRE_POST qor_srw_guest_trampoline_h_009975b0, qor_srw_hook_stub_slots + 0x10, \
  qor_srw_menu_on_select_before, qor_srw_menu_on_select_after
QOR_TRAMPOLINE_PRE_POST_STATE qor_srw_guest_trampoline_h_00ce6d00, qor_srw_hook_stub_slots + 0x18, \
  qor_srw_menu_on_quad_before, qor_srw_menu_on_quad_after
QOR_TRAMPOLINE_POST_RESULT qor_srw_guest_trampoline_h_009a9650, qor_srw_hook_stub_slots + 0x20, \
  qor_srw_menu_on_dirty_check
QOR_TRAMPOLINE_REPLACE qor_srw_guest_trampoline_h_00dd5650, qor_srw_engine_log_hook
