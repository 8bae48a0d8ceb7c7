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

section .text

; void fault_read_null(void): reads address 0 (a 7-byte instruction a handler can step over).
global fault_read_null
fault_read_null:
  mov eax, [abs 0]
  ret

%macro GUEST_FILTER 2
global %1
%1:
  inc dword [qor_test_filter_calls]
  mov eax, [r11 + 4]
  mov [qor_test_filter_pointers], eax
  mov eax, [rax]
  mov [qor_test_filter_record], eax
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
