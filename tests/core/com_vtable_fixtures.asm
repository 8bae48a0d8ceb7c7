; Guest code for the vtable tests: COM calls made as translated code makes them, and trap
; thunks of the real reporters with slots beyond their tables.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_com_IDirect3DDevice9_invalid_slot
extern qor_srw_com_IDirect3DBuffer9_invalid_slot

section .text

; guest_invoke_method(this, slot, argc, argv): stdcall; pushes argv[argc-1] ... argv[0] and
; `this`, calls slot `slot` of the vtable at [this] with its return address at
; guest_invoke_method_return and returns its EAX. ECX := ESP after the call minus ESP before
; the pushes, 0 when the method popped exactly what was pushed.
global guest_invoke_method
global guest_invoke_method_return
guest_invoke_method:
  mov r14d, r11d
  mov ecx, [r14 + 12]
  mov edx, [r14 + 16]
.push:
  test ecx, ecx
  jz .pushed
  dec ecx
  mov eax, [rdx + rcx * 4]
  lea r11d, [r11 - 4]
  mov [r11], eax
  jmp .push
.pushed:
  mov eax, [r14 + 4]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov eax, [rax]
  mov ecx, [r14 + 8]
  mov eax, [rax + rcx * 4]
  lea r11d, [r11 - 4]
  mov dword [r11], guest_invoke_method_return
  jmp rax
guest_invoke_method_return:
  mov ecx, r11d
  sub ecx, r14d
  mov r11d, r14d
  QOR_GUEST_RET 4

; guest_call_through(target): calls target with its return address at guest_call_through_return
; and ESP 4 below this function's return slot. Used on thunks that never come back.
global guest_call_through
global guest_call_through_return
guest_call_through:
  mov eax, [r11 + 4]
  lea r11d, [r11 - 4]
  mov dword [r11], guest_call_through_return
  jmp rax
guest_call_through_return:
  ud2

; Trap thunks with slots the reporters name no method for.
QOR_TRAP_THUNK test_device_slot_beyond_table, 119, qor_srw_com_IDirect3DDevice9_invalid_slot
QOR_KIND_TRAP_THUNK test_index_buffer_slot_beyond_table, 1, 14, qor_srw_com_IDirect3DBuffer9_invalid_slot
QOR_KIND_TRAP_THUNK test_buffer_of_no_kind, 2, 5, qor_srw_com_IDirect3DBuffer9_invalid_slot
