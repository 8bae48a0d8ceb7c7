; Guest-convention code for the patch benchmarks: the changed test and the UI quad builder as
; translated functions (one copy to hook, one left alone), and guest loops that call them.
bits 64
default rel
%include "guest_abi.inc"

section .data
global bench_quad_template
align 4
bench_quad_template: times 50 dd 0

section .text

%macro CHANGED_TEST 1
global %1
align 16
%1:
  xor eax, eax
  lea edx, [ecx + 0x250]
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC
  lea r11d, [r11 + 4]
  QOR_GUEST_RET 0
%endmacro

CHANGED_TEST bench_changed_hooked
CHANGED_TEST bench_changed_plain

; thiscall (this = source, quad): copies the template into the quad.
%macro QUAD_BUILDER 1
global %1
align 16
%1:
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0
  mov r8d, [ebp + 8]
  lea r9, [bench_quad_template]
  xor r10d, r10d
%%copy:
  mov eax, [r9 + r10 * 4]
  mov [r8 + r10 * 4], eax
  inc r10d
  cmp r10d, 50
  jb %%copy
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
  QOR_GUEST_RET 1
%endmacro

QUAD_BUILDER bench_quad_hooked
QUAD_BUILDER bench_quad_plain

; bench_guest_loop(fn, count, this, arg): stdcall; calls the thiscall fn(arg) count times, or
; fn() when arg is 0.
global bench_guest_loop
align 16
bench_guest_loop:
  lea r11d, [r11 - 4]
  mov [r11], ebp
  mov ebp, r11d
.loop:
  cmp dword [ebp + 12], 0
  je .done
  dec dword [ebp + 12]
  mov ecx, [ebp + 16]
  mov eax, [ebp + 20]
  test eax, eax
  jz .no_arg
  lea r11d, [r11 - 4]
  mov [r11], eax
.no_arg:
  mov r10d, [ebp + 8]
  lea r11d, [r11 - 4]
  mov dword [r11], .loop
  jmp r10
.done:
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
  QOR_GUEST_RET 4
