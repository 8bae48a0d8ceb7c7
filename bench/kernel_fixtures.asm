; Guest code for the kernel benchmarks: the bridges called through their entry thunks, as
; translated code calls them. Each loop is entered through the gate with ECX = iterations and
; EDX = its argument.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_EnterCriticalSection
extern qor_srw_win_LeaveCriticalSection
extern qor_srw_win_SetEvent
extern qor_srw_win_WaitForSingleObject
extern qor_srw_win_TlsGetValue
extern qor_srw_win_SetLastError
extern qor_srw_win_FindFirstFileA
extern qor_srw_win_FindNextFileA
extern qor_srw_win_FindClose

section .text

%macro CALL1 2
  lea r11d, [r11 - 8]
  mov [r11 + 4], %2
  mov dword [r11], %%back
  jmp %1
%%back:
%endmacro

%macro CALL2 3
  lea r11d, [r11 - 12]
  mov [r11 + 4], %2
  mov dword [r11 + 8], %3
  mov dword [r11], %%back
  jmp %1
%%back:
%endmacro

; EDX = guest CRITICAL_SECTION: enter and leave.
global bench_cs_loop
bench_cs_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  CALL1 qor_srw_win_EnterCriticalSection, esi
  CALL1 qor_srw_win_LeaveCriticalSection, esi
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0

; EDX = guest event handle: SetEvent, then WaitForSingleObject(event, 0).
global bench_event_loop
bench_event_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  CALL1 qor_srw_win_SetEvent, esi
  CALL2 qor_srw_win_WaitForSingleObject, esi, 0
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0

; EDX = TLS slot.
global bench_tls_loop
bench_tls_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  CALL1 qor_srw_win_TlsGetValue, esi
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0

; SetLastError(EDX) ECX times: a one-argument thunk around a body that writes one field.
global bench_last_error_loop
bench_last_error_loop:
  mov ebx, ecx
  mov esi, edx
.loop:
  CALL1 qor_srw_win_SetLastError, esi
  dec ebx
  jnz .loop
  QOR_GUEST_RET 0

; EDX = guest block {pattern text at +0, WIN32_FIND_DATAA at +0x400}: lists the pattern ECX
; times; EAX = entries seen in the last listing.
global bench_find_loop
bench_find_loop:
  mov ebx, ecx
  mov esi, edx
  lea edi, [rdx + 0x400]
.listing:
  CALL2 qor_srw_win_FindFirstFileA, esi, edi
  mov ebp, eax
  mov r14d, 1
.next:
  CALL2 qor_srw_win_FindNextFileA, ebp, edi
  test eax, eax
  jz .done
  inc r14d
  jmp .next
.done:
  CALL1 qor_srw_win_FindClose, ebp
  dec ebx
  jnz .listing
  mov eax, r14d
  QOR_GUEST_RET 0
