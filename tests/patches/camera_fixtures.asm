; Four synthetic translated functions that open with exactly the bytes the camera hooks expect,
; and a guest caller that enters one of them with ECX and one stack argument.
bits 64
default rel
%include "guest_abi.inc"

section .data
global camera_fixture_flags
camera_fixture_flags: dd 0

section .text

; Each function pops its one stack argument and returns a value of its own in EAX; ECX and EDX
; are clobbered as translated code does.

; sub esp,0x38; test dword [camera_fixture_flags],0x20000
global camera_fn_00db9880
align 16
camera_fn_00db9880:
  db 0x41, 0x83, 0xEB, 0x38
  db 0xF7, 0x04, 0x25
  dd camera_fixture_flags
  dd 0x00020000
  lea r11d, [r11 + 0x38]
  mov eax, 0x0DB98800
  mov ecx, 0xCCCCCCCC
  mov edx, 0xDDDDDDDD
  QOR_GUEST_RET 1

; sub esp,0x10; fldz; push esi
global camera_fn_00dd0e40
align 16
camera_fn_00dd0e40:
  db 0x41, 0x83, 0xEB, 0x10
  db 0xD9, 0xEE
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x33
  mov esi, 0x51515151
  fstp st0
  mov esi, [r11]
  lea r11d, [r11 + 4]
  lea r11d, [r11 + 0x10]
  mov eax, 0x0DD0E400
  mov ecx, 0xCCCCCCCC
  QOR_GUEST_RET 1

; push ebp; mov ebp,esp; and esp,-16; returns its argument xor 0x0DCEE200
global camera_fn_00dcee20
align 16
camera_fn_00dcee20:
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0
  mov eax, [ebp + 8]
  xor eax, 0x0DCEE200
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
  QOR_GUEST_RET 1

; fld1; push esi; fldz; mov esi,ecx; returns ECX xor 0x0DA0E400
global camera_fn_00da0e40
align 16
camera_fn_00da0e40:
  db 0xD9, 0xE8
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x33
  db 0xD9, 0xEE
  db 0x89, 0xCE
  fstp st0
  fstp st0
  mov eax, esi
  xor eax, 0x0DA0E400
  mov esi, [r11]
  lea r11d, [r11 + 4]
  mov ecx, 0xCCCCCCCC
  QOR_GUEST_RET 1

; guest_call_camera(fn, ecx, arg): stdcall; calls fn with ECX set, one argument pushed and EAX
; preset to 0x5A5A5A5A; returns its EAX.
global guest_call_camera
align 16
guest_call_camera:
  mov r9d, r11d
  mov ecx, [r9 + 8]
  mov eax, [r9 + 12]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov r10d, [r9 + 4]
  mov eax, 0x5A5A5A5A
  lea r11d, [r11 - 4]
  mov dword [r11], .back
  jmp r10
.back:
  QOR_GUEST_RET 3
