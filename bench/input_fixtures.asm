; Guest loops for the input benchmark: translated-style code calling XInputGetState through its
; entry thunk and a DirectInput device's GetDeviceState through its guest vtable.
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

; ECX = iterations, EDX = {u32 device, u32 state buffer}: GetDeviceState(device, 20, buffer)
; through slot 9 of the device's guest vtable.
global bench_guest_mouse_state
bench_guest_mouse_state:
  mov ebx, ecx
  mov esi, edx
.loop:
  lea r11d, [r11 - 16]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov dword [r11 + 8], 20
  mov ecx, [rsi + 4]
  mov [r11 + 12], ecx
  mov dword [r11], .back
  mov eax, [rax]
  mov eax, [rax + 36]
  jmp rax
.back:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
