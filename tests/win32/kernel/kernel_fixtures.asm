; Guest-ABI code for the kernel bridge tests: thread start routines and locale callbacks that
; behave as translated code does, calling the bridges through their real thunks.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_InterlockedIncrement
extern qor_srw_win_InterlockedExchangeAdd
extern qor_srw_win_EnterCriticalSection
extern qor_srw_win_LeaveCriticalSection
extern qor_srw_win_EnumSystemLocalesA
extern qor_srw_win_ExitThread
extern test_stack_limits_body

section .bss
global kt_locale_count
global kt_locale_last
global kt_nested_outer
global kt_nested_result
kt_locale_count: resd 1     ; calls of kt_locale_count_cb (locked)
kt_locale_last: resd 1      ; first dword of the last locale text seen
kt_nested_outer: resd 1
kt_nested_result: resd 1

section .text

; Guest call: return address pushed on the guest stack, then a jump.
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

; stdcall kt_hammer(counter): 5000 rounds of InterlockedIncrement, a lock add of 1 and
; InterlockedExchangeAdd of 2 on the dword; returns 0.
global kt_hammer
kt_hammer:
  mov esi, [r11 + 4]
  mov ebx, 5000
.round:
  GUEST_PUSH esi
  GUEST_CALL qor_srw_win_InterlockedIncrement
  lock add dword [rsi], 1
  GUEST_PUSH 2
  GUEST_PUSH esi
  GUEST_CALL qor_srw_win_InterlockedExchangeAdd
  dec ebx
  jnz .round
  xor eax, eax
  QOR_GUEST_RET 1

; stdcall kt_cs_adder(block): block = {CRITICAL_SECTION (24 bytes), u32 counter}; 2000 rounds of
; enter, a plain read-modify-write of the counter with a pause inside, leave; returns 0.
global kt_cs_adder
kt_cs_adder:
  mov esi, [r11 + 4]
  mov ebx, 2000
.round:
  GUEST_PUSH esi
  GUEST_CALL qor_srw_win_EnterCriticalSection
  mov edi, [rsi + 24]
  pause
  pause
  inc edi
  mov [rsi + 24], edi
  GUEST_PUSH esi
  GUEST_CALL qor_srw_win_LeaveCriticalSection
  dec ebx
  jnz .round
  xor eax, eax
  QOR_GUEST_RET 1

; A body reached from guest code through a test thunk: it reports the native stack limits.
QOR_ENTRY_THUNK kt_stack_limits_thunk, 1, test_stack_limits_body

; stdcall kt_stack_probe(out): out[0] = FS:[4] (stack top), out[1] = FS:[8] (stack bottom),
; out[2] = ESP on entry, out[3] = FS:[0x24] (thread id), out[8] = FS:[0x18]; then the native stack limits through
; the test thunk; returns 0x77.
global kt_stack_probe
kt_stack_probe:
  mov esi, [r11 + 4]
  mov eax, [r15 + 4]
  mov [rsi], eax
  mov eax, [r15 + 8]
  mov [rsi + 4], eax
  mov [rsi + 8], r11d
  mov eax, [r15 + 0x24]
  mov [rsi + 12], eax
  mov eax, [r15 + 0x18]
  mov [rsi + 32], eax
  GUEST_PUSH esi
  GUEST_CALL kt_stack_limits_thunk
  mov eax, 0x77
  QOR_GUEST_RET 1

; stdcall kt_return_param(p): returns p.
global kt_return_param
kt_return_param:
  mov eax, [r11 + 4]
  QOR_GUEST_RET 1

; Declared without its argument: pops only the return address.
global kt_pops_none
kt_pops_none:
  mov eax, 5
  QOR_GUEST_RET 0

; stdcall kt_exit_thread(code): ExitThread(code), never returns.
global kt_exit_thread
kt_exit_thread:
  mov eax, [r11 + 4]
  GUEST_PUSH eax
  GUEST_CALL qor_srw_win_ExitThread
  ud2

; Locale callbacks, stdcall callback(locale).
; Counts every locale, remembers the start of its text, goes on.
global kt_locale_count_cb
kt_locale_count_cb:
  lock inc dword [kt_locale_count]
  mov eax, [r11 + 4]
  test eax, eax
  jz .none
  mov eax, [rax]
  mov [kt_locale_last], eax
.none:
  mov eax, 1
  QOR_GUEST_RET 1

; Counts and stops.
global kt_locale_stop_cb
kt_locale_stop_cb:
  lock inc dword [kt_locale_count]
  xor eax, eax
  QOR_GUEST_RET 1

; On its first call enumerates again with kt_locale_count_cb (flags 2) and keeps the result;
; stops the outer enumeration there.
global kt_locale_nested_cb
kt_locale_nested_cb:
  inc dword [kt_nested_outer]
  cmp dword [kt_nested_outer], 1
  jne .stop
  GUEST_PUSH 2
  lea eax, [kt_locale_count_cb]
  GUEST_PUSH eax
  GUEST_CALL qor_srw_win_EnumSystemLocalesA
  mov [kt_nested_result], eax
.stop:
  xor eax, eax
  QOR_GUEST_RET 1

; Pops nothing: a broken stdcall callback.
global kt_locale_bad_pop_cb
kt_locale_bad_pop_cb:
  mov eax, 1
  QOR_GUEST_RET 0
