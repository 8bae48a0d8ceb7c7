; The camera hooks' trampolines: each runs the hooked function, then its body with the camera
; object (ECX or the first stack argument); the function's EAX goes back to the guest.
bits 64
default rel
%include "trampolines.inc"

extern qor_srw_hook_stub_slots
extern qor_srw_camera_hook_00db9880
extern qor_srw_camera_hook_00dd0e40
extern qor_srw_camera_hook_00dcee20
extern qor_srw_camera_mouse_look_hook

section .text

QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00db9880, qor_srw_hook_stub_slots + 0x28, \
  qor_srw_camera_hook_00db9880, ecx, none
QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00dd0e40, qor_srw_hook_stub_slots + 0x30, \
  qor_srw_camera_hook_00dd0e40, arg1, none
QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00dcee20, qor_srw_hook_stub_slots + 0x38, \
  qor_srw_camera_hook_00dcee20, arg1, none
QOR_TRAMPOLINE_POST qor_srw_guest_trampoline_h_00da0e40, qor_srw_hook_stub_slots + 0x40, \
  qor_srw_camera_mouse_look_hook, ecx, none
