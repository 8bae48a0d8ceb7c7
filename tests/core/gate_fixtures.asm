; Guest-ABI code for the call-gate and thunk tests: thunks around probe bodies, and guest
; functions that behave as translated code does.
bits 64
default rel
%include "guest_abi.inc"

extern test_body_0
extern test_body_4
extern test_body_15
extern test_nested_body
extern x86_read_fs_dword
extern x86_write_fs_dword
extern x86_mov_reg_mem_32
extern x86_mov_mem_reg_32

section .bss
global qor_test_body_depth
qor_test_body_depth: resq 1     ; r13 - rsp seen by the last probe body

section .text

; Guest call from translated code: return address pushed on the guest stack, then a jump.
%macro GUEST_CALL 1
  lea r11d, [r11 - 4]
  mov dword [r11], %%back
  jmp %1
%%back:
%endmacro

; Probe bodies: note how much native stack the thunk used, then run the C++ body with the
; stack exactly as the thunk left it.
%macro PROBE_BODY 2
%1:
  mov rax, r13
  sub rax, rsp
  mov [qor_test_body_depth], rax
  jmp %2
%endmacro

PROBE_BODY probe_body_0, test_body_0
PROBE_BODY probe_body_4, test_body_4
PROBE_BODY probe_body_15, test_body_15

QOR_ENTRY_THUNK test_thunk_0, 0, probe_body_0
QOR_ENTRY_THUNK test_thunk_4, 4, probe_body_4
QOR_ENTRY_THUNK test_thunk_15, 15, probe_body_15
QOR_ENTRY_THUNK test_thunk_nested, 2, test_nested_body

; guest_wrap_probe(): calls test_thunk_0 with its return slot at ECX (near 4 GiB). Returns the
; ESP after the thunk's pop in ECX and the upper half of r11 in EDX.
global guest_wrap_probe
guest_wrap_probe:
  mov r14, r11
  mov r11d, ecx
  mov dword [r11], .back
  jmp test_thunk_0
.back:
  mov rax, r11
  shr rax, 32
  mov edx, eax
  mov ecx, r11d
  mov r11, r14
  QOR_GUEST_RET 0

; guest_calls_thunk_4(k): stdcall, returns test_thunk_4(k, k+1, k+2, k+3).
global guest_calls_thunk_4
guest_calls_thunk_4:
  mov ecx, [r11 + 4]
  lea r11d, [r11 - 16]
  mov [r11], ecx
  lea eax, [rcx + 1]
  mov [r11 + 4], eax
  lea eax, [rcx + 2]
  mov [r11 + 8], eax
  lea eax, [rcx + 3]
  mov [r11 + 12], eax
  GUEST_CALL test_thunk_4
  QOR_GUEST_RET 1

; guest_use_helpers(): with the flags the gate loaded, stores EDX at [ECX] and reads it back
; into EAX, stores EDI at FS:[ESI] and reads it back into EBX. Nothing here touches the flags.
global guest_use_helpers
guest_use_helpers:
  mov r10d, ecx
  mov r9d, edx
  GUEST_CALL x86_mov_mem_reg_32
  mov r10d, ecx
  mov r9d, 0
  GUEST_CALL x86_mov_reg_mem_32
  mov eax, r9d
  mov r10d, esi
  mov r9d, edi
  GUEST_CALL x86_write_fs_dword
  mov r10d, esi
  mov r9d, 0
  GUEST_CALL x86_read_fs_dword
  mov ebx, r9d
  QOR_GUEST_RET 0

; guest_clobber(): wrecks every register translated code may use and sets the direction flag.
global guest_clobber
guest_clobber:
  mov rbx, -1
  mov rbp, -1
  mov rsi, -1
  mov rdi, -1
  mov r14, -1
  mov r15, -1
  pcmpeqd xmm6, xmm6
  pcmpeqd xmm7, xmm7
  pcmpeqd xmm8, xmm8
  pcmpeqd xmm9, xmm9
  pcmpeqd xmm10, xmm10
  pcmpeqd xmm11, xmm11
  pcmpeqd xmm12, xmm12
  pcmpeqd xmm13, xmm13
  pcmpeqd xmm14, xmm14
  pcmpeqd xmm15, xmm15
  std
  QOR_GUEST_RET 0

; Two-argument stdcall callees for the callback-frame checks.
global guest_add2
guest_add2:
  mov eax, [r11 + 4]
  add eax, [r11 + 8]
  QOR_GUEST_RET 2

global guest_pops_one_too_few
guest_pops_one_too_few:
  mov eax, 1
  QOR_GUEST_RET 1

global guest_pops_one_too_many
guest_pops_one_too_many:
  mov eax, 1
  QOR_GUEST_RET 3

global guest_breaks_canary
guest_breaks_canary:
  mov dword [r11 + 12], 0
  QOR_GUEST_RET 2

global guest_changes_ebx
guest_changes_ebx:
  mov ebx, 7
  QOR_GUEST_RET 2

global guest_changes_ebp
guest_changes_ebp:
  mov ebp, 7
  QOR_GUEST_RET 2

; u32 gate_preservation_probe(regs, code, esp, fs): calls the gate with known values in every
; native callee-saved register and returns a mask of those that changed (bits 0-7: rbx, rbp,
; rsi, rdi, r12-r15; bits 8-17: xmm6-xmm15); bit 18 is set when the direction flag is set
; after the gate.
global gate_preservation_probe
extern qor_srw_guest_call_gate

%define PATTERN(i) (0x0101010101010101 * (i))

gate_preservation_probe:
  push rbx
  push rbp
  push rsi
  push rdi
  push r12
  push r13
  push r14
  push r15
  sub rsp, 0xA8 + 0xA0 + 0x20    ; 0xA8: caller's xmm6-15 (+8 to align), 0xA0: pattern copy
  %assign i 0
  %rep 10
    movdqu [rsp + 0x20 + 16 * i], xmm %+ %eval(6 + i)
  %assign i i + 1
  %endrep
  ; load the patterns
  mov rax, PATTERN(1)
  mov rbx, rax
  mov rax, PATTERN(2)
  mov rbp, rax
  mov rax, PATTERN(3)
  mov rsi, rax
  mov rax, PATTERN(4)
  mov rdi, rax
  mov rax, PATTERN(5)
  mov r12, rax
  mov rax, PATTERN(6)
  mov r13, rax
  mov rax, PATTERN(7)
  mov r14, rax
  mov rax, PATTERN(8)
  mov r15, rax
  %assign i 0
  %rep 10
    mov rax, PATTERN(9 + i)
    movq xmm %+ %eval(6 + i), rax
    pshufd xmm %+ %eval(6 + i), xmm %+ %eval(6 + i), 0x44
  %assign i i + 1
  %endrep
  call qor_srw_guest_call_gate
  xor eax, eax
  %macro CHECK_GPR 3
    mov r10, PATTERN(%2)
    cmp %1, r10
    je %%same
    or eax, 1 << %3
  %%same:
  %endmacro
  CHECK_GPR rbx, 1, 0
  CHECK_GPR rbp, 2, 1
  CHECK_GPR rsi, 3, 2
  CHECK_GPR rdi, 4, 3
  CHECK_GPR r12, 5, 4
  CHECK_GPR r13, 6, 5
  CHECK_GPR r14, 7, 6
  CHECK_GPR r15, 8, 7
  %macro CHECK_XMM 3
    mov r10, PATTERN(%2)
    movq r11, %1
    cmp r10, r11
    jne %%bad
    pshufd xmm0, %1, 0xEE
    movq r11, xmm0
    cmp r10, r11
    je %%same
  %%bad:
    or eax, 1 << %3
  %%same:
  %endmacro
  CHECK_XMM xmm6, 9, 8
  CHECK_XMM xmm7, 10, 9
  CHECK_XMM xmm8, 11, 10
  CHECK_XMM xmm9, 12, 11
  CHECK_XMM xmm10, 13, 12
  CHECK_XMM xmm11, 14, 13
  CHECK_XMM xmm12, 15, 14
  CHECK_XMM xmm13, 16, 15
  CHECK_XMM xmm14, 17, 16
  CHECK_XMM xmm15, 18, 17
  pushfq
  pop r10
  test r10d, 0x400
  jz .df_clear
  or eax, 1 << 18
.df_clear:
  %assign i 0
  %rep 10
    movdqu xmm %+ %eval(6 + i), [rsp + 0x20 + 16 * i]
  %assign i i + 1
  %endrep
  add rsp, 0xA8 + 0xA0 + 0x20
  pop r15
  pop r14
  pop r13
  pop r12
  pop rdi
  pop rsi
  pop rbp
  pop rbx
  cld
  ret
