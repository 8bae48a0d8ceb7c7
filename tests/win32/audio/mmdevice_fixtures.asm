; Guest-ABI notification handlers for the MMDevice tests: each records what it was entered
; with (its arguments, the registers, the thread block and stack, the device id's text) and
; returns 0x5100 + its slot, as translated code of a guest IMMNotificationClient would.
bits 64
default rel
%include "guest_abi.inc"

section .bss
global mm_record
; +0 slot, +4 entry EAX, +8 ECX, +12 EDX, +16 EBX, +20 ESI, +24 EDI, +28 EBP, +32 ESP,
; +36 FS base, +40 the block's self word, +44 its stack base, +48 its stack limit,
; +52 calls, +64 the seven argument words, +128 the device id's text (8192 + 1 characters)
mm_record: resb 128 + 2 * 8200

section .text

; MM_HANDLER name, slot, dwords after this, position of the device id among them (0: none),
; dwords popped
%macro MM_HANDLER 5
global %1
%1:
  mov [mm_record + 4], eax
  mov [mm_record + 8], ecx
  mov [mm_record + 12], edx
  mov [mm_record + 16], ebx
  mov [mm_record + 20], esi
  mov [mm_record + 24], edi
  mov [mm_record + 28], ebp
  mov [mm_record + 32], r11d
  mov [mm_record + 36], r15d
  mov eax, [r15 + 0x18]
  mov [mm_record + 40], eax
  mov eax, [r15 + 4]
  mov [mm_record + 44], eax
  mov eax, [r15 + 8]
  mov [mm_record + 48], eax
  mov dword [mm_record], %2
  lock inc dword [mm_record + 52]
  %assign i 0
  %rep %3 + 1
    mov eax, [r11 + 4 + 4 * i]
    mov [mm_record + 64 + 4 * i], eax
    %assign i i + 1
  %endrep
  mov word [mm_record + 128], 0
%if %4 > 0
  mov ecx, [r11 + 4 + 4 * %4]
  test ecx, ecx
  jz %%done
  lea rdx, [mm_record + 128]
%%copy:
  movzx eax, word [rcx]
  mov [rdx], ax
  add ecx, 2
  add rdx, 2
  test eax, eax
  jnz %%copy
%%done:
%endif
  mov eax, 0x5100 + %2
  QOR_GUEST_RET %5
%endmacro

;          name                  slot args id pops
MM_HANDLER mm_on_state_changed,    3,  2,  1,  3
MM_HANDLER mm_on_added,            4,  1,  1,  2
MM_HANDLER mm_on_removed,          5,  1,  1,  2
MM_HANDLER mm_on_default_changed,  6,  3,  3,  4
MM_HANDLER mm_on_property_changed, 7,  6,  1,  7
; Pops one dword too few, as a handler declared with the wrong arguments would.
MM_HANDLER mm_on_added_short_pop,  4,  1,  1,  1

; The guest's own IUnknown methods, which the bridge must never call.
global mm_unknown_method
mm_unknown_method:
  ud2
