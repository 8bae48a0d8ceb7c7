; Guest loop for the Direct3D 9 benchmark: SetRenderState(device, D3DRS_ZENABLE, i & 1) called
; through the device's guest vtable as translated code calls it. Entered through the gate with
; the device in ESI and the count in ECX.
bits 64
default rel
%include "guest_abi.inc"

section .text

global bench_guest_render_state_loop
bench_guest_render_state_loop:
  mov ebx, ecx
.loop:
  lea r11d, [r11 - 16]
  mov [r11 + 4], esi
  mov dword [r11 + 8], 7
  mov eax, ebx
  and eax, 1
  mov [r11 + 12], eax
  mov dword [r11], .back
  mov eax, [rsi]
  mov eax, [rax + 57 * 4]
  jmp rax
.back:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
