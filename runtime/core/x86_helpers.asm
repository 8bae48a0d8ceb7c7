; Guest memory helpers. Called like guest functions without arguments (return address at
; [r11]); operands in r9d/r10d. Only moves, lea and an indirect jump: the flags survive.
bits 64
default rel
%include "guest_abi.inc"

section .text
global x86_read_fs_dword
global x86_write_fs_dword
global x86_mov_reg_mem_32
global x86_mov_mem_reg_32

align 16
x86_read_fs_dword:
  mov r9d, [r15 + r10]
  QOR_GUEST_RET 0

align 16
x86_write_fs_dword:
  mov [r15 + r10], r9d
  QOR_GUEST_RET 0

align 16
x86_mov_reg_mem_32:
  mov r9d, [r10]
  QOR_GUEST_RET 0

align 16
x86_mov_mem_reg_32:
  mov [r10], r9d
  QOR_GUEST_RET 0
