; Guest-ABI completion routines for the file bridge tests, as translated code has them.
bits 64
default rel
%include "guest_abi.inc"

section .bss
global ft_seen
ft_seen: resd 4     ; error, count, overlapped, number of calls

section .text

; stdcall ft_completion(error, count, overlapped): records its arguments.
global ft_completion
ft_completion:
  mov eax, [r11 + 4]
  mov [ft_seen], eax
  mov eax, [r11 + 8]
  mov [ft_seen + 4], eax
  mov eax, [r11 + 12]
  mov [ft_seen + 8], eax
  inc dword [ft_seen + 12]
  QOR_GUEST_RET 3

; The same routine returning without popping its arguments.
global ft_completion_bad_pop
ft_completion_bad_pop:
  QOR_GUEST_RET 0
