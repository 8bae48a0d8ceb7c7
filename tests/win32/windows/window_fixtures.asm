; Guest code for the window tests: window procedures that log what they receive and answer with
; a chosen value, and a message loop that runs through the runtime's real entry thunks.
bits 64
default rel
%include "guest_abi.inc"

extern qor_srw_win_DefWindowProcA
extern qor_srw_win_PeekMessageA
extern qor_srw_win_TranslateMessage
extern qor_srw_win_DispatchMessageA
extern test_nest_native

%define LOG_ENTRIES 256

section .data
align 16
; Each entry: procedure (1 or 2), hwnd, message, wParam, lParam, three spare words.
global guest_log
guest_log: times LOG_ENTRIES * 8 dd 0
global guest_log_count
guest_log_count: dd 0
; The value a procedure returns when it does nothing else.
global guest_return_value
guest_return_value: dd 0
; This message goes on to DefWindowProcA with guest_defproc_delta added to its lParam; other
; messages below WM_APP go on unchanged, and WM_APP and above return guest_return_value.
global guest_defproc_message
guest_defproc_message: dd 0xFFFFFFFF
global guest_defproc_delta
guest_defproc_delta: dd 0
; For this message the dword at lParam + offset becomes value before the procedure returns.
global guest_write_message
guest_write_message: dd 0xFFFFFFFF
global guest_write_offset
guest_write_offset: dd 0
global guest_write_value
guest_write_value: dd 0
; This message goes to test_nest_native(hwnd, message, wParam), which sends it again while
; wParam is above 0.
global guest_nest_message
guest_nest_message: dd 0xFFFFFFFF
; Message loop: the window filter, the count of dispatched messages, the last dispatch result,
; and a switch that changes the MSG between PeekMessageA and DispatchMessageA.
global guest_loop_hwnd
guest_loop_hwnd: dd 0
global guest_loop_dispatched
guest_loop_dispatched: dd 0
global guest_loop_result
guest_loop_result: dd 0
global guest_loop_tamper
guest_loop_tamper: dd 0

section .text

QOR_ENTRY_THUNK test_nest_thunk, 3, test_nest_native

; Pushes a 32-bit value on the guest stack.
%macro GPUSH 1
  sub r11d, 4
  mov dword [r11], %1
%endmacro

global guest_wndproc_a
global guest_wndproc_b
guest_wndproc_a:
  mov r9d, 1
  jmp wndproc_body
guest_wndproc_b:
  mov r9d, 2

wndproc_body:
  mov eax, [guest_log_count]
  and eax, LOG_ENTRIES - 1
  shl eax, 5
  lea r8, [guest_log]
  add r8, rax
  mov [r8], r9d
  mov ecx, [r11 + 4]
  mov [r8 + 4], ecx
  mov ecx, [r11 + 8]
  mov [r8 + 8], ecx
  mov ecx, [r11 + 12]
  mov [r8 + 12], ecx
  mov ecx, [r11 + 16]
  mov [r8 + 16], ecx
  inc dword [guest_log_count]

  mov ecx, [r11 + 8]
  cmp ecx, [guest_write_message]
  jne .no_write
  mov edx, [r11 + 16]
  add edx, [guest_write_offset]
  mov eax, [guest_write_value]
  mov [rdx], eax
.no_write:
  cmp ecx, [guest_nest_message]
  jne .no_nest
  mov eax, [r11 + 12]
  mov edx, [r11 + 4]
  GPUSH eax
  GPUSH ecx
  GPUSH edx
  GPUSH .after_nest
  jmp test_nest_thunk
.after_nest:
  jmp .done
.no_nest:
  cmp ecx, [guest_defproc_message]
  jne .not_chosen
  mov r9d, [guest_defproc_delta]
  jmp .defproc
.not_chosen:
  ; Other system messages get the default handling, so windows can be created and shown.
  cmp ecx, 0x8000
  jae .plain
  xor r9d, r9d
.defproc:
  mov r10d, r11d
  mov eax, [r10 + 16]
  add eax, r9d
  GPUSH eax
  mov eax, [r10 + 12]
  GPUSH eax
  mov eax, [r10 + 8]
  GPUSH eax
  mov eax, [r10 + 4]
  GPUSH eax
  GPUSH .after_defproc
  jmp qor_srw_win_DefWindowProcA
.after_defproc:
  jmp .done
.plain:
  mov eax, [guest_return_value]
.done:
  QOR_GUEST_RET 4

; A procedure that pops one argument too few.
global guest_wndproc_bad_pop
guest_wndproc_bad_pop:
  xor eax, eax
  QOR_GUEST_RET 3

; A procedure that writes over the word above its arguments.
global guest_wndproc_canary
guest_wndproc_canary:
  mov dword [r11 + 20], 0
  xor eax, eax
  QOR_GUEST_RET 4

; stdcall loop(msg): PeekMessageA(msg, guest_loop_hwnd, 0, 0, PM_REMOVE) until the queue is
; empty, each message translated and dispatched; returns the number dispatched.
global guest_message_loop
guest_message_loop:
  mov dword [guest_loop_dispatched], 0
.next:
  mov r10d, r11d
  GPUSH 1
  GPUSH 0
  GPUSH 0
  mov eax, [guest_loop_hwnd]
  GPUSH eax
  mov eax, [r10 + 4]
  GPUSH eax
  GPUSH .after_peek
  jmp qor_srw_win_PeekMessageA
.after_peek:
  test eax, eax
  jz .empty
  mov eax, [r11 + 4]
  GPUSH eax
  GPUSH .after_translate
  jmp qor_srw_win_TranslateMessage
.after_translate:
  cmp dword [guest_loop_tamper], 0
  je .dispatch
  mov eax, [r11 + 4]
  inc dword [rax + 16]
.dispatch:
  mov eax, [r11 + 4]
  GPUSH eax
  GPUSH .after_dispatch
  jmp qor_srw_win_DispatchMessageA
.after_dispatch:
  mov [guest_loop_result], eax
  inc dword [guest_loop_dispatched]
  jmp .next
.empty:
  mov eax, [guest_loop_dispatched]
  QOR_GUEST_RET 1

; stdcall call_export(thunk, count, args): pushes args[count - 1] ... args[0] and enters an
; export's entry thunk as translated code does; returns its EAX.
global guest_call_export
guest_call_export:
  mov r10d, r11d
  mov ecx, [r10 + 8]
  mov edx, [r10 + 12]
.push:
  test ecx, ecx
  jz .call
  dec ecx
  mov eax, [rdx + rcx * 4]
  GPUSH eax
  jmp .push
.call:
  mov eax, [r10 + 4]
  GPUSH .back
  jmp rax
.back:
  QOR_GUEST_RET 3
