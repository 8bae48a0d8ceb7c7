; A synthetic options menu in the guest convention: the game's menu functions with the first
; instructions the hooks expect, an anchor function storing to the fixture's data image, the
; engine's empty print function, and guest callers.
bits 64
default rel
%include "guest_abi.inc"

%define GAME_DELTA 0x40000000

section .data
global menu_data, menu_seen_select_state, menu_game_dirty, menu_quad_template, menu_quad_build
menu_data: dd 0x0BADF00D            ; the value the init function copies into the object
menu_seen_select_state: dd 0        ; the new state the select function was called with
menu_game_dirty: dd 0               ; the changed test's own answer
menu_quad_build: dd 1               ; 0: the builder returns without building
align 4
menu_quad_template: times 50 dd 0   ; what the builder writes into the quad

section .text

; The data-delta anchor: stores EAX to the two globals at game 0x0189F588 and 0x0189F580.
global menu_anchor
align 16
menu_anchor:
  mov [abs GAME_DELTA + 0x0189F588], eax
  mov [abs GAME_DELTA + 0x0189F580], eax
  QOR_GUEST_RET 0
  times 160 int3

; Menu init (thiscall, no arguments): copies a global into the object.
global menu_init
align 16
menu_init:
  mov eax, [abs menu_data]
  mov [ecx + 0xF0], eax
  QOR_GUEST_RET 0

; Menu commit (thiscall, one argument: apply).
global menu_commit
align 16
menu_commit:
  db 0x67, 0x41, 0x8B, 0x43, 0x04          ; mov eax, [esp + 4]
  db 0x41, 0x83, 0xEB, 0x28                ; sub esp, 0x28
  db 0x67, 0x45, 0x8D, 0x5B, 0xF0          ; lea esp, [esp - 0x10]
  lea r11d, [r11 + 0x38]
  mov eax, 0x600D
  QOR_GUEST_RET 1

; Row select (thiscall, arguments code and new state): notes the state it was called with.
global menu_select
align 16
menu_select:
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF8
  mov eax, [ebp + 12]
  mov [menu_seen_select_state], eax
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
  mov eax, 0x5E1EC7
  QOR_GUEST_RET 2

; UI quad builder (thiscall, argument quad): copies the template into the quad when it builds.
global menu_quad
align 16
menu_quad:
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC, 0x67, 0x41, 0x89, 0x2B, 0x44, 0x89, 0xDD, 0x41, 0x83, 0xE3, 0xF0
  cmp dword [menu_quad_build], 0
  je .done
  mov r8d, [ebp + 8]
  lea r9, [menu_quad_template]
  xor r10d, r10d
.copy:
  mov eax, [r9 + r10 * 4]
  mov [r8 + r10 * 4], eax
  inc r10d
  cmp r10d, 50
  jb .copy
.done:
  mov r11d, ebp
  mov ebp, [r11]
  lea r11d, [r11 + 4]
  mov eax, 0x0A0A
  QOR_GUEST_RET 1

; Settings-changed test (thiscall, no arguments): the game's own answer.
global menu_dirty
align 16
menu_dirty:
  xor eax, eax
  lea edx, [ecx + 0x250]
  db 0x67, 0x45, 0x8D, 0x5B, 0xFC          ; lea esp, [esp - 4]
  lea r11d, [r11 + 4]
  mov eax, [menu_game_dirty]
  QOR_GUEST_RET 0

; The engine's empty print function (cdecl), twice: padded with int3 and with nop.
global engine_print_cc, engine_print_90
align 16
engine_print_cc:
  db 0x67, 0x45, 0x8B, 0x03, 0x67, 0x45, 0x8D, 0x5B, 0x04, 0x41, 0xFF, 0xE0, 0xCC, 0xCC
align 16
engine_print_90:
  db 0x67, 0x45, 0x8B, 0x03, 0x67, 0x45, 0x8D, 0x5B, 0x04, 0x41, 0xFF, 0xE0, 0x90, 0x90

; guest_call_method0(fn, this) and guest_call_method1(fn, this, a1): stdcall callers of thiscall
; methods, returning the method's EAX.
global guest_call_method0, guest_call_method1
align 16
guest_call_method0:
  mov r9d, r11d
  mov ecx, [r9 + 8]
  mov r10d, [r9 + 4]
  lea r11d, [r11 - 4]
  mov dword [r11], .back
  jmp r10
.back:
  QOR_GUEST_RET 2

align 16
guest_call_method1:
  mov r9d, r11d
  mov ecx, [r9 + 8]
  mov eax, [r9 + 12]
  lea r11d, [r11 - 4]
  mov [r11], eax
  mov r10d, [r9 + 4]
  lea r11d, [r11 - 4]
  mov dword [r11], .back
  jmp r10
.back:
  QOR_GUEST_RET 3

; An empty print function whose padding mixes int3 and nop: not the engine's.
global engine_print_mixed
align 16
engine_print_mixed:
  db 0x67, 0x45, 0x8B, 0x03, 0x67, 0x45, 0x8D, 0x5B, 0x04, 0x41, 0xFF, 0xE0, 0xCC, 0x90
