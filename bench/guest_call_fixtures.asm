; Loops for the guest-call benchmark: guest code calling the runtime through entry thunks, and
; native code making the same calls through an indirect call.
bits 64
default rel
%include "guest_abi.inc"

extern bench_empty_body

section .text

QOR_ENTRY_THUNK bench_thunk_0, 0, bench_empty_body
QOR_ENTRY_THUNK bench_thunk_4, 4, bench_empty_body
QOR_ENTRY_THUNK bench_thunk_15, 15, bench_empty_body

; Guest function entered through the gate with the iteration count in ECX: calls the thunk
; that many times, pushing n arguments each time as translated code does.
%macro GUEST_LOOP 2
global %1
%1:
  mov ebx, ecx
.loop:
  lea r11d, [r11 - 4 * (%2 + 1)]
  %assign i 1
  %rep %2
    mov [r11 + 4 * i], ebx
    %assign i i + 1
  %endrep
  mov dword [r11], .back
  jmp bench_thunk_%2
.back:
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0
%endmacro

GUEST_LOOP bench_guest_loop_0, 0
GUEST_LOOP bench_guest_loop_4, 4
GUEST_LOOP bench_guest_loop_15, 15

; void bench_native_loop_n(fn, count): the same calls made natively through a pointer.
%macro NATIVE_LOOP 2
global %1
%1:
  push rbx
  push rsi
  sub rsp, 0x88          ; home area and 11 stack arguments, rsp 16-byte aligned
  mov rsi, rcx
  mov ebx, edx
.loop:
  %if %2 >= 1
    mov ecx, ebx
  %endif
  %if %2 >= 2
    mov edx, ebx
  %endif
  %if %2 >= 3
    mov r8d, ebx
  %endif
  %if %2 >= 4
    mov r9d, ebx
  %endif
  %if %2 > 4
    %assign i 5
    %rep %2 - 4
      mov [rsp + 0x20 + 8 * (i - 5)], rbx
      %assign i i + 1
    %endrep
  %endif
  call rsi
  dec ebx
  jnz .loop
  add rsp, 0x88
  pop rsi
  pop rbx
  ret
%endmacro

NATIVE_LOOP bench_native_loop_0, 0
NATIVE_LOOP bench_native_loop_4, 4
NATIVE_LOOP bench_native_loop_15, 15

; A guest function that returns at once, for the gate round trip.
global bench_guest_return
bench_guest_return:
  QOR_GUEST_RET 0
