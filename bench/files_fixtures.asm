; Guest loops for the file benchmark, calling the bridges through their thunks.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_ReadFile
extern qor_srw_win_SetFilePointer

section .text

%macro PUSH 1
  lea r11d, [r11 - 4]
  mov dword [r11], %1
%endmacro

; ECX = iterations, EDX = {file, buffer, size, done cell}: rewind, then one ReadFile.
global bench_read_loop
bench_read_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  PUSH FILE_BEGIN_VALUE
  PUSH 0
  PUSH 0
  mov eax, [rsi]
  PUSH eax
  PUSH .rewound
  jmp qor_srw_win_SetFilePointer
.rewound:
  PUSH 0
  mov eax, [rsi + 12]
  PUSH eax
  mov eax, [rsi + 8]
  PUSH eax
  mov eax, [rsi + 4]
  PUSH eax
  mov eax, [rsi]
  PUSH eax
  PUSH .read
  jmp qor_srw_win_ReadFile
.read:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
FILE_BEGIN_VALUE equ 0
