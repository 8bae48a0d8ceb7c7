; Guest loop for the input benchmark: translated-style code calling XInputGetState through its
; entry thunk, two stack arguments each time.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_XInputGetState

section .text

; Entered through the gate with the iteration count in ECX and the guest state buffer in EDX.
global bench_guest_xinput_get_state
bench_guest_xinput_get_state:
  mov ebx, ecx
  mov esi, edx
.loop:
  lea r11d, [r11 - 12]
  mov dword [r11 + 4], 0
  mov [r11 + 8], esi
  mov dword [r11], .back
  jmp qor_srw_win_XInputGetState
.back:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
