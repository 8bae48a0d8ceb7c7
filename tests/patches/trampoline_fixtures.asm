; Synthetic translated functions for the trampoline tests, the test trampolines built from the
; runtime's macros around recording bodies, and guest callers that enter them.
bits 64
default rel
%include "guest_abi.inc"
%include "trampolines.inc"

extern rec_post
extern rec_pre
extern rec_post3
extern rec_state_pre
extern rec_state_post
extern rec_result
extern rec_replace
extern rec_wait_body

section .data
global test_stub_slots
test_stub_slots: dq 0, 0, 0, 0
global test_seen_eax, test_seen_a2
test_seen_eax: dd 0, 0, 0, 0   ; EAX at entry of each hooked function
test_seen_a2: dd 0, 0, 0, 0    ; argument 2 as each hooked function saw it

section .text

QOR_ENTRY_THUNK test_wait_thunk, 0, rec_wait_body

QOR_TRAMPOLINE_POST test_tr_post, test_stub_slots + 0x00, rec_post, ecx, arg1
QOR_TRAMPOLINE_PRE_POST test_tr_select, test_stub_slots + 0x08, rec_pre, rec_post3
QOR_TRAMPOLINE_PRE_POST_STATE test_tr_state, test_stub_slots + 0x10, rec_state_pre, rec_state_post
QOR_TRAMPOLINE_POST_RESULT test_tr_result, test_stub_slots + 0x18, rec_result
QOR_TRAMPOLINE_REPLACE test_tr_replace, rec_replace

; push ebp; mov ebp, esp; and esp, -16 as the translator writes it: the 16 bytes the hooks expect.
%macro GUEST_PROLOGUE 0
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0
%endmacro

%macro GUEST_EPILOGUE 0
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
%endmacro

%macro GUEST_PUSH_ECX 0
  lea r11d, [r11 - 4]
  mov [r11], ecx
%endmacro

%macro GUEST_POP_ECX 0
  mov ecx, [r11]
  lea r11d, [r11 + 4]
%endmacro

%macro GUEST_CALL 1
  lea r11d, [r11 - 4]
  mov dword [r11], %%back
  jmp %1
%%back:
%endmacro

; A thiscall method (this in ECX, arguments a1, a2, both popped) returning a1 + a2 + this.
; It notes EAX and a2 as it saw them; with a1 in 1..99 it calls itself through its own (hooked)
; entry with (this + 1, a1 - 1, a2); with a1 = 1000 it waits in native code for a second thread.
; It uses EBP as its frame pointer and clobbers ECX and EDX, as translated code does.
; HOOKED_METHOD name, index
%macro HOOKED_METHOD 2
  global %1
  align 16
%1:
  GUEST_PROLOGUE
  mov [test_seen_eax + 4 * %2], eax
  mov eax, [ebp + 12]
  mov [test_seen_a2 + 4 * %2], eax
  mov eax, [ebp + 8]
  cmp eax, 1000
  jne %%no_wait
  GUEST_PUSH_ECX
  GUEST_CALL test_wait_thunk
  GUEST_POP_ECX
  jmp %%result
%%no_wait:
  test eax, eax
  jz %%result
  cmp eax, 100
  jae %%result
  GUEST_PUSH_ECX
  mov edx, [ebp + 12]
  lea r11d, [r11 - 4]
  mov [r11], edx
  dec eax
  lea r11d, [r11 - 4]
  mov [r11], eax
  inc ecx
  GUEST_CALL %1
  GUEST_POP_ECX
%%result:
  mov eax, [ebp + 8]
  add eax, [ebp + 12]
  add eax, ecx
  mov edx, 0xDDDDDDDD
  mov ecx, 0xCCCCCCCC
  GUEST_EPILOGUE
  QOR_GUEST_RET 2
%endmacro

HOOKED_METHOD hooked_post, 0
HOOKED_METHOD hooked_select, 1
HOOKED_METHOD hooked_state, 2
HOOKED_METHOD hooked_result, 3

; An empty cdecl function as the translator writes it: pop the return address and jump.
global empty_cdecl
align 16
empty_cdecl:
  mov r8d, [r11]
  lea r11d, [r11 + 4]
  jmp r8
  times 6 int3   ; room for the 14-byte jump written over it

; guest_call_method(fn, this, a1, a2): stdcall; calls fn as thiscall with (a1, a2) and EAX
; preset to 0x5A5A5A5A; returns its EAX.
global guest_call_method
align 16
guest_call_method:
  mov r9d, r11d
  mov ecx, [r9 + 8]
  mov eax, [r9 + 16]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov eax, [r9 + 12]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov r10d, [r9 + 4]
  mov eax, 0x5A5A5A5A
  lea r11d, [r11 - 4]
  mov dword [r11], .back
  jmp r10
.back:
  QOR_GUEST_RET 4

; guest_call_cdecl3(fn, a, b, c): stdcall; calls the cdecl fn(a, b, c) with EAX preset to
; 0x5A5A5A5A, pops its arguments itself and returns its EAX.
global guest_call_cdecl3, guest_cdecl3_return
align 16
guest_call_cdecl3:
  mov r9d, r11d
  mov eax, [r9 + 16]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov eax, [r9 + 12]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov eax, [r9 + 8]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov r10d, [r9 + 4]
  mov eax, 0x5A5A5A5A
  lea r11d, [r11 - 4]
  mov dword [r11], guest_cdecl3_return
  jmp r10
guest_cdecl3_return:
  lea r11d, [r11 + 12]
  QOR_GUEST_RET 4
