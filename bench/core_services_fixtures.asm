; Guest code for the heap benchmark: HeapAlloc and HeapFree called through their exports'
; entry thunks, as translated code calls them.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_HeapAlloc
extern qor_srw_win_HeapFree

section .text

; Entered through the gate with ECX = iterations, EDX = guest heap handle.
global bench_guest_heap_loop
bench_guest_heap_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  ; HeapAlloc(heap, 0, 16 + (i & 255))
  mov eax, ebx
  and eax, 255
  add eax, 16
  lea r11d, [r11 - 16]
  mov [r11 + 4], esi
  mov dword [r11 + 8], 0
  mov [r11 + 12], eax
  mov dword [r11], .allocated
  jmp qor_srw_win_HeapAlloc
.allocated:
  ; HeapFree(heap, 0, block)
  lea r11d, [r11 - 16]
  mov [r11 + 4], esi
  mov dword [r11 + 8], 0
  mov [r11 + 12], eax
  mov dword [r11], .freed
  jmp qor_srw_win_HeapFree
.freed:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
