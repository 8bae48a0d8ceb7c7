; Guest loops for the D3DX maths benchmark: translated-style code calling a maths export
; through its entry thunk, three stack arguments each time.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_D3DXMatrixMultiply
extern qor_srw_win_D3DXVec3TransformCoord

section .text

; Entered through the gate with the iteration count in ECX and, in EDX, the guest address of
; three argument words (pOut and the two inputs).
%macro MATH_LOOP 2
global %1
%1:
  mov ebx, ecx
  mov esi, edx
.loop:
  lea r11d, [r11 - 16]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov eax, [rsi + 4]
  mov [r11 + 8], eax
  mov eax, [rsi + 8]
  mov [r11 + 12], eax
  mov dword [r11], .back
  jmp %2
.back:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
%endmacro

MATH_LOOP bench_guest_matrix_multiply, qor_srw_win_D3DXMatrixMultiply
MATH_LOOP bench_guest_vec3_transform_coord, qor_srw_win_D3DXVec3TransformCoord
