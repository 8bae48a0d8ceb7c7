; qor_srw_guest_call_gate(QorSRWGuestRegisters* regs, u64 code, u32 esp, u32 fs_base)
;
; Runs guest code on the given guest stack until it returns through the return slot at ESP,
; then writes the guest registers back into the block. No unwind information: nothing may
; unwind through here.
bits 64
default rel
%include "guest_abi.inc"

; QorSRWGuestRegisters
%define REG_EAX    0
%define REG_EBX    4
%define REG_ECX    8
%define REG_EDX    12
%define REG_ESI    16
%define REG_EDI    20
%define REG_EBP    24
%define REG_EFLAGS 28
%define REG_ESP    32

%define GATE_FRAME 0xD8
%define XMM_SAVE   0x30

section .text
global qor_srw_guest_call_gate
global qor_srw_guest_gate_landing

align 16
qor_srw_guest_call_gate:
  push rbx
  push rbp
  push rsi
  push rdi
  push r12
  push r13
  push r14
  push r15
  sub rsp, GATE_FRAME
  movaps [rsp + XMM_SAVE + 0x00], xmm6
  movaps [rsp + XMM_SAVE + 0x10], xmm7
  movaps [rsp + XMM_SAVE + 0x20], xmm8
  movaps [rsp + XMM_SAVE + 0x30], xmm9
  movaps [rsp + XMM_SAVE + 0x40], xmm10
  movaps [rsp + XMM_SAVE + 0x50], xmm11
  movaps [rsp + XMM_SAVE + 0x60], xmm12
  movaps [rsp + XMM_SAVE + 0x70], xmm13
  movaps [rsp + XMM_SAVE + 0x80], xmm14
  movaps [rsp + XMM_SAVE + 0x90], xmm15

  mov r13, rsp
  mov r12, rcx
  mov r14, rdx
  mov r15d, r9d
  mov r11d, r8d

  ; The runtime lies below 4 GiB, so the landing address fits the guest's return slot.
  lea rax, [qor_srw_guest_gate_landing]
  mov [r11], eax

  mov eax, [r12 + REG_EFLAGS]
  push rax
  popfq
  mov eax, [r12 + REG_EAX]
  mov ebx, [r12 + REG_EBX]
  mov ecx, [r12 + REG_ECX]
  mov edx, [r12 + REG_EDX]
  mov esi, [r12 + REG_ESI]
  mov edi, [r12 + REG_EDI]
  mov ebp, [r12 + REG_EBP]
  jmp r14

align 16
qor_srw_guest_gate_landing:
  ; Translated code keeps r12 and r13 and leaves rsp at r13.
  mov rsp, r13
  pushfq
  mov [r12 + REG_EAX], eax
  mov [r12 + REG_EBX], ebx
  mov [r12 + REG_ECX], ecx
  mov [r12 + REG_EDX], edx
  mov [r12 + REG_ESI], esi
  mov [r12 + REG_EDI], edi
  mov [r12 + REG_EBP], ebp
  pop rax
  mov [r12 + REG_EFLAGS], eax
  mov [r12 + REG_ESP], r11d
  cld

  movaps xmm6,  [rsp + XMM_SAVE + 0x00]
  movaps xmm7,  [rsp + XMM_SAVE + 0x10]
  movaps xmm8,  [rsp + XMM_SAVE + 0x20]
  movaps xmm9,  [rsp + XMM_SAVE + 0x30]
  movaps xmm10, [rsp + XMM_SAVE + 0x40]
  movaps xmm11, [rsp + XMM_SAVE + 0x50]
  movaps xmm12, [rsp + XMM_SAVE + 0x60]
  movaps xmm13, [rsp + XMM_SAVE + 0x70]
  movaps xmm14, [rsp + XMM_SAVE + 0x80]
  movaps xmm15, [rsp + XMM_SAVE + 0x90]
  add rsp, GATE_FRAME
  pop r15
  pop r14
  pop r13
  pop r12
  pop rdi
  pop rsi
  pop rbp
  pop rbx
  ret
