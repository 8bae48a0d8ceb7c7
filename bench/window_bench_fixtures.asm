; Guest loops for the window benchmarks, calling the runtime's real entry thunks.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_PeekMessageA
extern qor_srw_win_TranslateMessage
extern qor_srw_win_DispatchMessageA
extern bench_post_native

section .text

QOR_ENTRY_THUNK bench_post_thunk, 0, bench_post_native

%macro GPUSH 1
  sub r11d, 4
  mov dword [r11], %1
%endmacro

; stdcall peek_n(msg, n): n calls of PeekMessageA(msg, 0, 0, 0, PM_REMOVE).
global bench_guest_peek_n
bench_guest_peek_n:
  mov r14d, [r11 + 8]
.next:
  test r14d, r14d
  jz .done
  mov r10d, r11d
  GPUSH 1
  GPUSH 0
  GPUSH 0
  GPUSH 0
  mov eax, [r10 + 4]
  GPUSH eax
  GPUSH .after
  jmp qor_srw_win_PeekMessageA
.after:
  dec r14d
  jmp .next
.done:
  xor eax, eax
  QOR_GUEST_RET 2

; stdcall pump_n(msg, n): n times a message posted natively, then peeked, translated and
; dispatched.
global bench_guest_pump_n
bench_guest_pump_n:
  mov r14d, [r11 + 8]
.next:
  test r14d, r14d
  jz .done
  GPUSH .after_post
  jmp bench_post_thunk
.after_post:
  mov r10d, r11d
  GPUSH 1
  GPUSH 0
  GPUSH 0
  GPUSH 0
  mov eax, [r10 + 4]
  GPUSH eax
  GPUSH .after_peek
  jmp qor_srw_win_PeekMessageA
.after_peek:
  mov eax, [r11 + 4]
  GPUSH eax
  GPUSH .after_translate
  jmp qor_srw_win_TranslateMessage
.after_translate:
  mov eax, [r11 + 4]
  GPUSH eax
  GPUSH .after_dispatch
  jmp qor_srw_win_DispatchMessageA
.after_dispatch:
  dec r14d
  jmp .next
.done:
  xor eax, eax
  QOR_GUEST_RET 2

; The guest window procedure: returns 0.
global bench_guest_wndproc
bench_guest_wndproc:
  xor eax, eax
  QOR_GUEST_RET 4
