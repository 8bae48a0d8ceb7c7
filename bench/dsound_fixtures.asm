; Guest loop for the DirectSound benchmark: translated-style code that locks a sound buffer,
; fills the region it got and unlocks it, through the buffer's guest vtable.
bits 64
default rel
%include "guest_abi.inc"

section .text

; Entered through the gate with the iteration count in ECX and a block in EDX:
; +0 guest buffer, +4 region pointer cell, +8 its byte count cell, +12 and +16 the second
; region's cells, +20 the bytes to lock.
global bench_guest_dsound_cycle
bench_guest_dsound_cycle:
  mov ebx, ecx
  mov esi, edx
.loop:
  ; Lock(buffer, 0, bytes, &p1, &n1, &p2, &n2, 0)
  lea r11d, [r11 - 36]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov dword [r11 + 8], 0
  mov eax, [rsi + 20]
  mov [r11 + 12], eax
  lea eax, [rsi + 4]
  mov [r11 + 16], eax
  lea eax, [rsi + 8]
  mov [r11 + 20], eax
  lea eax, [rsi + 12]
  mov [r11 + 24], eax
  lea eax, [rsi + 16]
  mov [r11 + 28], eax
  mov dword [r11 + 32], 0
  mov dword [r11], .locked
  mov eax, [rsi]
  mov eax, [rax]
  mov eax, [rax + 11 * 4]
  jmp rax
.locked:
  ; The guest writes the whole region.
  mov edi, [rsi + 4]
  mov ecx, [rsi + 8]
  shr ecx, 2
  mov eax, ebx
  rep stosd
  ; Unlock(buffer, p1, n1, p2, n2)
  lea r11d, [r11 - 24]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov eax, [rsi + 4]
  mov [r11 + 8], eax
  mov eax, [rsi + 8]
  mov [r11 + 12], eax
  mov eax, [rsi + 12]
  mov [r11 + 16], eax
  mov eax, [rsi + 16]
  mov [r11 + 20], eax
  mov dword [r11], .unlocked
  mov eax, [rsi]
  mov eax, [rax]
  mov eax, [rax + 19 * 4]
  jmp rax
.unlocked:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
