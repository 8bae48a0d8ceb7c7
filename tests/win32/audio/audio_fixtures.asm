; Guest-ABI callbacks for the XAudio2 tests, written as translated code is: stdcall methods of
; guest callback objects, the object first. The tests build the objects' vtables from these.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_GetCurrentThreadId
extern audio_test_nest_body

%define LOG_CAPACITY 4096

section .bss
global at_log_count
global at_log
global at_destroy_voice
global at_register_engine
global at_register_callback
global at_engine_counts
at_log_count: resd 1            ; entries written to at_log
at_log: resd 3 * LOG_CAPACITY   ; {kind, argument, guest thread id}
at_engine_counts: resd 3        ; calls of the three engine methods
at_destroy_voice: resd 1        ; voice that at_destroying_buffer_end destroys
at_register_engine: resd 1      ; engine and callback that at_registering_pass_start registers
at_register_callback: resd 1

section .text

%macro GUEST_CALL 1
  lea r11d, [r11 - 4]
  mov dword [r11], %%back
  jmp %1
%%back:
%endmacro

%macro GUEST_PUSH 1
  lea r11d, [r11 - 4]
  mov dword [r11], %1
%endmacro

; Appends {kind, [r11 + 8] or 0, thread id}; keeps EBX, ESI, EDI and EBP as the caller left them.
; %1 = kind, %2 = 1 when the method has an argument after `this`.
%macro LOG_CALL 2
  GUEST_CALL qor_srw_win_GetCurrentThreadId
  mov ecx, 1
  lock xadd [at_log_count], ecx
  cmp ecx, LOG_CAPACITY
  jae %%full
  lea rdx, [at_log]
  imul ecx, ecx, 12
  add rdx, rcx
  mov dword [rdx], %1
%if %2
  mov ecx, [r11 + 8]
  mov [rdx + 4], ecx
%else
  mov dword [rdx + 4], 0
%endif
  mov [rdx + 8], eax
%%full:
%endmacro

; The voice callback that records every call: entries 0 to 6.
global at_pass_start
at_pass_start:
  LOG_CALL 0, 1
  QOR_GUEST_RET 2
global at_pass_end
at_pass_end:
  LOG_CALL 1, 0
  QOR_GUEST_RET 1
global at_stream_end
at_stream_end:
  LOG_CALL 2, 0
  QOR_GUEST_RET 1
global at_buffer_start
at_buffer_start:
  LOG_CALL 3, 1
  QOR_GUEST_RET 2
global at_buffer_end
at_buffer_end:
  LOG_CALL 4, 1
  QOR_GUEST_RET 2
global at_loop_end
at_loop_end:
  LOG_CALL 5, 1
  QOR_GUEST_RET 2
global at_voice_error
at_voice_error:
  LOG_CALL 6, 1
  QOR_GUEST_RET 3

; OnBufferEnd that destroys the voice in at_destroy_voice through its guest vtable (slot 18).
global at_destroying_buffer_end
at_destroying_buffer_end:
  mov ecx, [at_destroy_voice]
  GUEST_PUSH ecx
  mov eax, [rcx]
  mov eax, [rax + 18 * 4]
  GUEST_CALL rax
  QOR_GUEST_RET 2

; OnBufferEnd that returns without popping its two arguments.
global at_short_pop_buffer_end
at_short_pop_buffer_end:
  QOR_GUEST_RET 0

; OnBufferEnd that clobbers EBX.
global at_clobbering_buffer_end
at_clobbering_buffer_end:
  xor ebx, ebx
  QOR_GUEST_RET 2

; OnBufferEnd that hands its context to the native audio_test_nest_body (which may call the
; proxy again, nesting another guest callback on this thread).
QOR_ENTRY_THUNK at_nest_thunk, 1, audio_test_nest_body
global at_nesting_buffer_end
at_nesting_buffer_end:
  mov ecx, [r11 + 8]
  GUEST_PUSH ecx
  GUEST_CALL at_nest_thunk
  QOR_GUEST_RET 2

; Engine callback that counts its calls: entries 0 to 2.
global at_engine_pass_start
at_engine_pass_start:
  lock inc dword [at_engine_counts]
  QOR_GUEST_RET 1
global at_engine_pass_end
at_engine_pass_end:
  lock inc dword [at_engine_counts + 4]
  QOR_GUEST_RET 1
global at_engine_error
at_engine_error:
  lock inc dword [at_engine_counts + 8]
  QOR_GUEST_RET 2

; OnProcessingPassStart that registers at_register_callback with at_register_engine (slot 6).
global at_registering_pass_start
at_registering_pass_start:
  mov ecx, [at_register_callback]
  GUEST_PUSH ecx
  mov ecx, [at_register_engine]
  GUEST_PUSH ecx
  mov eax, [rcx]
  mov eax, [rax + 6 * 4]
  GUEST_CALL rax
  QOR_GUEST_RET 1
