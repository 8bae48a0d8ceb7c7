; Code that faults the way translated code or a bridge would, and guest exception filters.
bits 64
default rel
%include "guest_abi.inc"

section .bss
global qor_test_filter_calls
global qor_test_filter_pointers
global qor_test_filter_record
qor_test_filter_calls: resd 1     ; times a guest filter ran
qor_test_filter_pointers: resd 1  ; the guest EXCEPTION_POINTERS it was given
qor_test_filter_record: resd 1    ; its ExceptionRecord
global qor_test_filter_seen
global qor_test_filter_chain
; What the last guest filter read: its EXCEPTION_POINTERS (2 dwords), then the first two
; records of the chain (20 dwords each), as the guest sees them.
qor_test_filter_seen: resd 2 + 2 * 20
qor_test_filter_chain: resd 1     ; the records reached through ExceptionRecord links

section .text

; void fault_read_null(void): reads address 0 (a 7-byte instruction a handler can step over).
global fault_read_null
fault_read_null:
  mov eax, [abs 0]
  ret

; Uses only eax, ecx, edx and r8, which a guest function may clobber.
%macro GUEST_FILTER 2
global %1
%1:
  inc dword [qor_test_filter_calls]
  mov eax, [r11 + 4]
  mov [qor_test_filter_pointers], eax
  lea rdx, [qor_test_filter_seen]
  mov ecx, [rax + 4]
  mov [rdx + 4], ecx
  mov eax, [rax]
  mov [rdx], eax
  mov [qor_test_filter_record], eax
  add rdx, 8
  mov dword [qor_test_filter_chain], 0
%%record:
  test eax, eax
  jz %%done
  inc dword [qor_test_filter_chain]
  lea r8, [qor_test_filter_seen + 8 + 2 * 80]
  cmp rdx, r8
  jae %%next
  xor ecx, ecx
%%copy:
  mov r8d, [rax + rcx * 4]
  mov [rdx + rcx * 4], r8d
  inc ecx
  cmp ecx, 20
  jb %%copy
  add rdx, 80
%%next:
  mov eax, [rax + 8]
  jmp %%record
%%done:
  mov eax, %2
  QOR_GUEST_RET 1
%endmacro

; Guest filters that return EXCEPTION_CONTINUE_SEARCH and EXCEPTION_EXECUTE_HANDLER.
GUEST_FILTER guest_filter_continue, 0
GUEST_FILTER guest_filter_execute, 1

; A guest filter that forgets to pop its argument.
global guest_filter_no_pop
guest_filter_no_pop:
  inc dword [qor_test_filter_calls]
  xor eax, eax
  QOR_GUEST_RET 0
