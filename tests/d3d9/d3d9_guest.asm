; Guest code for the Direct3D 9 tests: a stdcall call made as translated code makes it.
bits 64
default rel
%include "guest_abi.inc"

section .text

; guest_call_stdcall(target, argc, argv): stdcall; pushes argv[argc-1] ... argv[0], calls
; target and returns its EAX. ECX := ESP after the call minus ESP before the pushes, 0 when the
; callee popped exactly what was pushed.
global guest_call_stdcall
guest_call_stdcall:
  mov r14d, r11d
  mov ecx, [r14 + 8]
  mov edx, [r14 + 12]
.push:
  test ecx, ecx
  jz .pushed
  dec ecx
  mov eax, [rdx + rcx * 4]
  lea r11d, [r11 - 4]
  mov [r11], eax
  jmp .push
.pushed:
  mov eax, [r14 + 4]
  lea r11d, [r11 - 4]
  mov dword [r11], .back
  jmp rax
.back:
  mov ecx, r11d
  sub ecx, r14d
  mov r11d, r14d
  QOR_GUEST_RET 3
