; Guest code for the XAudio2 benchmark: a SubmitSourceBuffer loop through the voice's guest
; vtable thunks, and a voice callback that does what a game's small callback does (a count).
bits 64
default rel
%include "guest_abi.inc"

section .bss
global bench_audio_callback_calls
bench_audio_callback_calls: resd 1

section .text

; Entered through the gate with ECX = cycles and EDX = {voice, buffer, submit thunk, flush
; thunk}: each cycle submits the buffer 63 times, then flushes the queue.
global bench_guest_submit
bench_guest_submit:
  mov ebx, ecx
  mov esi, edx
.cycle:
  mov edi, 63
.submit:
  lea r11d, [r11 - 16]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov eax, [rsi + 4]
  mov [r11 + 8], eax
  mov dword [r11 + 12], 0
  mov dword [r11], .submitted
  mov eax, [rsi + 8]
  jmp rax
.submitted:
  dec edi
  jnz .submit
  lea r11d, [r11 - 8]
  mov eax, [rsi]
  mov [r11 + 4], eax
  mov dword [r11], .flushed
  mov eax, [rsi + 12]
  jmp rax
.flushed:
  dec ebx
  jnz .cycle
  QOR_GUEST_RET 0

; Voice callback entries: one argument (pass start, buffer start/end, loop end), none (pass end,
; stream end), two (voice error).
global bench_audio_cb1
bench_audio_cb1:
  lock inc dword [bench_audio_callback_calls]
  QOR_GUEST_RET 2
global bench_audio_cb0
bench_audio_cb0:
  lock inc dword [bench_audio_callback_calls]
  QOR_GUEST_RET 1
global bench_audio_cb2
bench_audio_cb2:
  lock inc dword [bench_audio_callback_calls]
  QOR_GUEST_RET 3
