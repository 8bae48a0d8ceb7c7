; Guest-ABI enumeration callbacks for the DirectInput tests, stdcall callback(item, pvRef), as
; translated code writes them. pvRef points to a record (dinput_test_support.h, EnumRecord):
;   +0 calls, +4 stop_at (the call that returns DIENUM_STOP; 0: never), +8 dwSize[8],
;   +40 dword at item + 36 [8], +72 item address[8], +104 guest ESP[8],
;   +136 TEB stack_base[8], +168 TEB stack_limit[8], +200 first dword of the item's GUID[8],
;   +232 the IDirectInput8A object, +236 CreateDevice results[8], +268 created devices[8].
bits 64
default rel
%include "guest_abi.inc"

section .text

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

%macro GUEST_POP 1
  mov %1, [r11]
  lea r11d, [r11 + 4]
%endmacro

; Notes the call in the record (esi) for the item (edi) at index ecx; keeps every other register.
record_item:
  mov eax, [rdi]
  mov [rsi + 8 + 4 * rcx], eax
  mov eax, [rdi + 36]
  mov [rsi + 40 + 4 * rcx], eax
  mov [rsi + 72 + 4 * rcx], edi
  mov [rsi + 104 + 4 * rcx], r11d
  mov eax, [r15 + 4]
  mov [rsi + 136 + 4 * rcx], eax
  mov eax, [r15 + 8]
  mov [rsi + 168 + 4 * rcx], eax
  mov eax, [rdi + 4]
  mov [rsi + 200 + 4 * rcx], eax
  ret

; The call index (0-based, capped at 7) in ecx, the count raised; esi = record, edi = item.
%macro ENTER_RECORD 0
  GUEST_PUSH esi
  GUEST_PUSH edi
  mov edi, [r11 + 12]
  mov esi, [r11 + 16]
  mov ecx, [rsi]
  inc dword [rsi]
  cmp ecx, 7
  jbe %%in
  mov ecx, 7
%%in:
%endmacro

%macro LEAVE_RECORD 0
  GUEST_POP edi
  GUEST_POP esi
%endmacro

; Records the item; stops at the record's stop_at-th call.
global di_enum_record
di_enum_record:
  ENTER_RECORD
  call record_item
  mov eax, 1
  mov edx, [rsi]
  cmp edx, [rsi + 4]
  jne .go_on
  xor eax, eax
.go_on:
  LEAVE_RECORD
  QOR_GUEST_RET 2

; Records the item and creates a device for its instance GUID through the guest vtable of the
; record's IDirectInput8A (slot 3, CreateDevice), keeping the result and the device; goes on.
global di_enum_create
di_enum_create:
  ENTER_RECORD
  call record_item
  GUEST_PUSH ebx
  mov ebx, ecx
  GUEST_PUSH 0                      ; pUnkOuter
  lea eax, [rsi + 268 + 4 * rbx]
  GUEST_PUSH eax                    ; the device cell
  lea eax, [rdi + 4]
  GUEST_PUSH eax                    ; guidInstance of the guest's copy of the item
  mov eax, [rsi + 232]
  GUEST_PUSH eax                    ; this
  mov eax, [rax]
  mov eax, [rax + 12]
  GUEST_CALL rax
  mov [rsi + 236 + 4 * rbx], eax
  GUEST_POP ebx
  mov eax, 1
  LEAVE_RECORD
  QOR_GUEST_RET 2

; Pops one argument instead of two.
global di_enum_pop_one
di_enum_pop_one:
  mov eax, 1
  QOR_GUEST_RET 1

; Returns with EBX changed.
global di_enum_clobber_ebx
di_enum_clobber_ebx:
  mov ebx, 0x5A5A5A5A
  mov eax, 1
  QOR_GUEST_RET 2
