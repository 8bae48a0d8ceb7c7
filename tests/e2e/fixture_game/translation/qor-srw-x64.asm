; A small 32-bit Direct3D 9 game as the translator hands it over (guest ESP in r11d, guest FS
; base in r15, stdcall frames on the guest stack). It opens its window, reads its settings and
; data from GameData on a loader thread, writes a save, loads a DDS and two PNG textures through
; D3DX, draws four textured quads (one moving) with its own shaders at the frame rate its
; settings ask for, reacts to the space key, and ends after its frame count or on Escape with
; ExitProcess(0). At the end it writes result.txt beside its save, which the tests read.
;
; Exit codes of its own: 2 when a GameData file is missing, 3 when the device cannot be made.
bits 64
default rel
%include "misc.inc"
%include "extern.inc"
%include "qor_support.inc"
%include "seg_zz_options.inc"

; Call an import: INVOKE name, arg1, ..., argN (arguments pushed last first; none may be r10).
%macro INVOKE 1-*
  %rep %0 - 1
    %rotate -1
    mov r10d, %1
    GUEST_PUSH r10d
  %endrep
  %rotate -1
  GUEST_CALL_IMPORT %1, %%back
%%back:
%endmacro

; Call a COM method through the object's guest vtable: COM object, slot, arg1, ..., argN.
%macro COM 2-*
  %rep %0 - 2
    %rotate -1
    mov r10d, %1
    GUEST_PUSH r10d
  %endrep
  %rotate -2
  mov r10d, %1
  GUEST_PUSH r10d
  GUEST_PUSH %%back
  mov eax, [r10]
  mov eax, [rax + 4 * %2]
  jmp rax
%%back:
%endmacro

; IDirect3D9 and IDirect3DDevice9 slots.
%define D3D_CreateDevice 16
%define DEV_Present 17
%define DEV_CreateVertexBuffer 26
%define DEV_CreateIndexBuffer 27
%define DEV_BeginScene 41
%define DEV_EndScene 42
%define DEV_Clear 43
%define DEV_SetRenderState 57
%define DEV_SetTexture 65
%define DEV_SetSamplerState 69
%define DEV_DrawIndexedPrimitive 82
%define DEV_CreateVertexDeclaration 86
%define DEV_SetVertexDeclaration 87
%define DEV_CreateVertexShader 91
%define DEV_SetVertexShader 92
%define DEV_SetVertexShaderConstantF 94
%define DEV_SetStreamSource 100
%define DEV_SetIndices 104
%define DEV_CreatePixelShader 106
%define DEV_SetPixelShader 107
%define BUF_Lock 11
%define BUF_Unlock 12
%define CT_GetConstantDesc 6
%define CT_GetConstantByName 9

section .data
%include "seg_game.inc"
%include "seg_engine.inc"
%include "seg_hooks.inc"
%include "seg_audio_input.inc"

section .text
global qor_guest_entry_point
global qor_guest_top_level_filter
global qor_guest_wndproc_0, qor_guest_wndproc_1, qor_guest_wndproc_2
global qor_guest_locale_callback_0, qor_guest_locale_callback_1, qor_guest_locale_callback_2
global qor_guest_io_completion

qor_guest_top_level_filter:
  xor eax, eax
  GUEST_RET 1

; The start-up record wants all three of each; the game has one of each.
qor_guest_locale_callback_0:
qor_guest_locale_callback_1:
qor_guest_locale_callback_2:
  mov eax, 1
  GUEST_RET 1

qor_guest_io_completion:
  GUEST_RET 3

; stdcall wndproc(hwnd, message, wParam, lParam)
qor_guest_wndproc_0:
qor_guest_wndproc_1:
qor_guest_wndproc_2:
  mov eax, [r11 + 8]
  cmp eax, 0x0100                      ; WM_KEYDOWN
  je .key
  cmp eax, 0x0002                      ; WM_DESTROY
  je .destroy
.default:
  ; DefWindowProcA(hwnd, message, wParam, lParam): each push moves the next argument to +16.
  mov r10d, [r11 + 16]
  GUEST_PUSH r10d
  mov r10d, [r11 + 16]
  GUEST_PUSH r10d
  mov r10d, [r11 + 16]
  GUEST_PUSH r10d
  mov r10d, [r11 + 16]
  GUEST_PUSH r10d
  GUEST_CALL_IMPORT qor_srw_win_DefWindowProcA, .defaulted
.defaulted:
  GUEST_RET 4
.key:
  mov eax, [r11 + 12]
  cmp eax, 0x1B                        ; VK_ESCAPE
  je .escape
  cmp eax, 0x20                        ; VK_SPACE: the background turns green
  jne .default
  mov dword [key_seen], 1
  mov dword [clear_colour], 0xFF206020
  xor eax, eax
  GUEST_RET 4
.escape:
  mov dword [quit], 1
  xor eax, eax
  GUEST_RET 4
.destroy:
  mov dword [quit], 1
  INVOKE qor_srw_win_PostQuitMessage, 0
  xor eax, eax
  GUEST_RET 4

; stdcall checksum(start, length): h = h * 31 + byte.
checksum:
  mov ecx, [r11 + 4]
  mov edx, [r11 + 8]
  xor eax, eax
.next:
  test edx, edx
  jz .done
  imul eax, eax, 31
  movzx r8d, byte [rcx]
  add eax, r8d
  inc ecx
  dec edx
  jmp .next
.done:
  GUEST_RET 2

; stdcall read_file(path, buffer, capacity, size_out): 1 when the whole file (at most capacity
; bytes) was read, else 0.
read_file:
  mov eax, [r11 + 4]
  INVOKE qor_srw_win_CreateFileA, eax, 0x80000000, 1, 0, 3, 0x80, 0
  cmp eax, -1
  je .failed
  mov [handle], eax
  ; ReadFile(handle, buffer, capacity, size_out, 0): arguments from this frame, which sits
  ; 4 * pushes higher as the pushes go.
  GUEST_PUSH 0
  mov r10d, [r11 + 4 + 16]
  GUEST_PUSH r10d
  mov r10d, [r11 + 8 + 12]
  GUEST_PUSH r10d
  mov r10d, [r11 + 12 + 8]
  GUEST_PUSH r10d
  mov r10d, [handle]
  GUEST_PUSH r10d
  GUEST_CALL_IMPORT qor_srw_win_ReadFile, .read
.read:
  mov [io_count], eax
  INVOKE qor_srw_win_CloseHandle, [handle]
  mov eax, [io_count]
  test eax, eax
  jz .failed
  mov ecx, [r11 + 16]
  mov ecx, [rcx]
  cmp ecx, [r11 + 12]
  jae .failed                          ; filled the buffer: too large for the game
  mov eax, 1
  GUEST_RET 4
.failed:
  xor eax, eax
  GUEST_RET 4

; stdcall write_file(path, bytes, length): 1 when written whole.
write_file:
  mov eax, [r11 + 4]
  INVOKE qor_srw_win_CreateFileA, eax, 0x40000000, 0, 0, 2, 0x80, 0
  cmp eax, -1
  je .failed
  mov [handle], eax
  GUEST_PUSH 0
  GUEST_PUSH io_count
  mov r10d, [r11 + 12 + 8]
  GUEST_PUSH r10d
  mov r10d, [r11 + 8 + 12]
  GUEST_PUSH r10d
  mov r10d, [handle]
  GUEST_PUSH r10d
  GUEST_CALL_IMPORT qor_srw_win_WriteFile, .written
.written:
  mov [write_ok], eax
  INVOKE qor_srw_win_CloseHandle, [handle]
  mov eax, [write_ok]
  test eax, eax
  jz .failed
  mov eax, [io_count]
  cmp eax, [r11 + 12]
  jne .failed
  mov eax, 1
  GUEST_RET 3
.failed:
  xor eax, eax
  GUEST_RET 3

; stdcall setting(key, default): the decimal value after the key in the settings text.
setting:
  mov edx, settings_text
.scan:
  cmp byte [rdx], 0
  je .missing
  mov ecx, [r11 + 4]
  mov r8d, edx
.compare:
  mov al, [rcx]
  test al, al
  jz .found
  cmp al, [r8]
  jne .advance
  inc ecx
  inc r8d
  jmp .compare
.advance:
  inc edx
  jmp .scan
.found:
  xor eax, eax
.digit:
  movzx ecx, byte [r8]
  sub ecx, '0'
  cmp ecx, 9
  ja .end
  imul eax, eax, 10
  add eax, ecx
  inc r8d
  jmp .digit
.end:
  GUEST_RET 2
.missing:
  mov eax, [r11 + 8]
  GUEST_RET 2

; stdcall save_path(name): path_buffer = save_dir + name.
save_path:
  mov ecx, save_dir
  mov edx, path_buffer
.copy_dir:
  mov al, [rcx]
  test al, al
  jz .name
  mov [rdx], al
  inc ecx
  inc edx
  jmp .copy_dir
.name:
  mov ecx, [r11 + 4]
.copy_name:
  mov al, [rcx]
  mov [rdx], al
  inc ecx
  inc edx
  test al, al
  jnz .copy_name
  GUEST_RET 1

; The save folder: %USERPROFILE%\Documents\QOR\SaveData\ (ASCII profiles only, as the game's
; own code page would have it).
find_save_dir:
  INVOKE qor_srw_win_GetEnvironmentStringsW
  test eax, eax
  jz .done
  mov edx, eax
.entry:
  cmp word [rdx], 0
  je .done
  mov ecx, env_profile
  mov r8d, edx
.compare:
  mov ax, [rcx]
  test ax, ax
  jz .found
  cmp ax, [r8]
  jne .skip
  add ecx, 2
  add r8d, 2
  jmp .compare
.skip:
  cmp word [rdx], 0
  je .next
  add edx, 2
  jmp .skip
.next:
  add edx, 2
  jmp .entry
.found:
  mov ecx, save_dir
.copy:
  mov ax, [r8]
  test ax, ax
  jz .tail
  mov [rcx], al
  inc ecx
  add r8d, 2
  jmp .copy
.tail:
  mov edx, save_tail
.copy_tail:
  mov al, [rdx]
  mov [rcx], al
  inc ecx
  inc edx
  test al, al
  jnz .copy_tail
.done:
  GUEST_RET 0

; The loader thread (stdcall start(parameter)): reads the settings, the level and both
; textures under the loader lock, sums the level, signals the event and ends with 7.
loader_main:
  INVOKE qor_srw_win_EnterCriticalSection, loader_lock
  GUEST_PUSH settings_size
  GUEST_PUSH 511
  GUEST_PUSH settings_text
  GUEST_PUSH settings_path
  GUEST_CALL read_file, .settings_read
.settings_read:
  mov [loader_ok], eax
  GUEST_PUSH level_size
  GUEST_PUSH 65536
  GUEST_PUSH level_bytes
  GUEST_PUSH level_path
  GUEST_CALL read_file, .level_read
.level_read:
  and [loader_ok], eax
  GUEST_PUSH dds_size
  GUEST_PUSH 65536
  GUEST_PUSH dds_bytes
  GUEST_PUSH dds_path
  GUEST_CALL read_file, .dds_read
.dds_read:
  and [loader_ok], eax
  GUEST_PUSH png_size
  GUEST_PUSH 65536
  GUEST_PUSH png_bytes
  GUEST_PUSH png_path
  GUEST_CALL read_file, .png_read
.png_read:
  and [loader_ok], eax
  GUEST_PUSH mural_size
  GUEST_PUSH 16384
  GUEST_PUSH mural_bytes
  GUEST_PUSH mural_path
  GUEST_CALL read_file, .mural_read
.mural_read:
  and [loader_ok], eax
  mov r10d, [level_size]
  GUEST_PUSH r10d
  GUEST_PUSH level_bytes
  GUEST_CALL checksum, .summed
.summed:
  mov [level_sum], eax
  INVOKE qor_srw_win_LeaveCriticalSection, loader_lock
  INVOKE qor_srw_win_SetEvent, [loader_event]
  mov eax, 7
  GUEST_RET 1

; stdcall load_texture(bytes, size, out): the D3DX loader's default path; 1 on success.
load_texture:
  mov eax, [r11 + 4]
  mov ecx, [r11 + 8]
  mov edx, [r11 + 12]
  INVOKE qor_srw_win_D3DXCreateTextureFromFileInMemoryEx, [device], eax, ecx, -1, -1, -1, 0, 0, 1, -1, -1, 0, 0, 0, edx
  test eax, eax
  sete al
  movzx eax, al
  GUEST_RET 3

; One quad: SetTexture(0, texture), DrawIndexedPrimitive(list, base vertex, 0, 4, 0, 2).
; stdcall draw_quad(texture, base_vertex)
draw_quad:
  mov eax, [r11 + 4]
  COM [device], DEV_SetTexture, 0, eax
  mov eax, [r11 + 8]
  COM [device], DEV_DrawIndexedPrimitive, 4, eax, 0, 4, 0, 2
  GUEST_RET 2

; stdcall fill_vertices(): the still quads and the moving one, written under DISCARD.
fill_vertices:
  COM [vertex_buffer], BUF_Lock, 0, 0, locked, 0x2000
  test eax, eax
  jnz .done
  mov edi, [locked]
  mov esi, still_vertices
  mov ecx, STILL_VERTEX_BYTES
  rep movsb
  ; x0 = left + step * (frame % 160), x1 = x0 + width
  mov eax, [frame]
  xor edx, edx
  mov ecx, 160
  div ecx
  cvtsi2ss xmm0, edx
  mulss xmm0, [moving_step]
  addss xmm0, [moving_left]
  movss xmm1, xmm0
  addss xmm1, [moving_width]
  movss xmm2, [moving_top]
  movss xmm3, [moving_bottom]
  mov edi, [locked]
  add edi, STILL_VERTEX_BYTES
  ; top left, top right, bottom left, bottom right: x, y, z = 0.5, u, v
  movss [rdi], xmm0
  movss [rdi + 4], xmm2
  movss [rdi + 20], xmm1
  movss [rdi + 24], xmm2
  movss [rdi + 40], xmm0
  movss [rdi + 44], xmm3
  movss [rdi + 60], xmm1
  movss [rdi + 64], xmm3
  mov eax, 0x3F000000
  mov [rdi + 8], eax
  mov [rdi + 28], eax
  mov [rdi + 48], eax
  mov [rdi + 68], eax
  mov eax, [float_one]
  mov dword [rdi + 12], 0
  mov dword [rdi + 16], 0
  mov [rdi + 32], eax
  mov dword [rdi + 36], 0
  mov dword [rdi + 52], 0
  mov [rdi + 56], eax
  mov [rdi + 72], eax
  mov [rdi + 76], eax
  mov edi, [locked]
  add edi, MURAL_VERTEX_OFFSET
  mov esi, mural_vertices
  mov ecx, MURAL_VERTEX_BYTES
  rep movsb
  COM [vertex_buffer], BUF_Unlock
.done:
  GUEST_RET 0

; stdcall write_result(): result.txt beside the save.
write_result:
  mov eax, [frame]
  mov [format_args], eax
  mov eax, [key_seen]
  mov [format_args + 4], eax
  mov eax, [loader_ok]
  mov [format_args + 8], eax
  mov eax, [level_sum]
  mov [format_args + 12], eax
  mov eax, [dds_ok]
  mov [format_args + 16], eax
  mov eax, [png_ok]
  mov [format_args + 20], eax
  mov eax, [ctab_ok]
  mov [format_args + 24], eax
  mov eax, [draws_per_frame]
  mov [format_args + 28], eax
  mov eax, [thread_exit]
  mov [format_args + 32], eax
  mov eax, [xinput_polls]
  mov [format_args + 36], eax
  mov eax, [dinput_key_seen]
  mov [format_args + 40], eax
  mov eax, [audio_report]
  mov [format_args + 44], eax
  mov eax, [audio_report + 4]
  mov [format_args + 48], eax
  mov eax, [audio_report + 8]
  mov [format_args + 52], eax
  mov eax, [patches_ok]
  mov [format_args + 56], eax
  mov eax, [mural_ok]
  mov [format_args + 60], eax
  ; The screen size the display sync gave the engine (0x01F206A8 and 0x01F206AC).
  mov eax, [game_globals + 0x01F206A8 - 0x0189F580]
  mov [format_args + 64], eax
  mov eax, [game_globals + 0x01F206AC - 0x0189F580]
  mov [format_args + 68], eax
  INVOKE qor_srw_win_wvsprintfA, text_buffer, result_format, format_args
  GUEST_PUSH eax
  GUEST_PUSH text_buffer
  GUEST_PUSH result_name
  GUEST_CALL write_save_file, .done
.done:
  GUEST_RET 0

; stdcall write_save_file(name, text, size): the text as the named file in SaveData; EAX as
; write_file gives it.
write_save_file:
  mov r10d, [r11 + 4]
  GUEST_PUSH r10d
  GUEST_CALL save_path, .named
.named:
  mov r10d, [r11 + 12]
  GUEST_PUSH r10d
  mov r10d, [r11 + 8 + 4]
  GUEST_PUSH r10d
  GUEST_PUSH path_buffer
  GUEST_CALL write_file, .done
.done:
  GUEST_RET 3

; stdcall stamp_frame(): the QPC time after this frame's Present.
stamp_frame:
  mov eax, [frame]
  cmp eax, MAX_TIMED_FRAMES
  ja .done
  lea eax, [frame_qpc + rax * 8]
  INVOKE qor_srw_win_QueryPerformanceCounter, eax
.done:
  GUEST_RET 0

; stdcall write_frame_times(): frames.txt beside the save, one frame time in microseconds per
; line, from the first Present to the last.
write_frame_times:
  INVOKE qor_srw_win_QueryPerformanceFrequency, qpc_frequency
  mov dword [frames_text_size], 0
  mov ebx, 1
.next:
  cmp ebx, [frame]
  ja .write
  cmp ebx, MAX_TIMED_FRAMES
  ja .write
  mov rax, [frame_qpc + rbx * 8]
  sub rax, [frame_qpc + rbx * 8 - 8]
  imul rax, rax, 1000000
  xor edx, edx
  div qword [qpc_frequency]
  mov [frame_us], eax
  mov eax, [frames_text_size]
  add eax, frames_text
  INVOKE qor_srw_win_wvsprintfA, eax, frame_us_format, frame_us
  add [frames_text_size], eax
  inc ebx
  jmp .next
.write:
  mov r10d, [frames_text_size]
  GUEST_PUSH r10d
  GUEST_PUSH frames_text
  GUEST_PUSH frames_name
  GUEST_CALL write_save_file, .done
.done:
  GUEST_RET 0

; stdcall write_save(): the save file, once, after the tenth frame.
write_save:
  mov eax, [level_sum]
  mov [format_args], eax
  mov eax, [fps]
  mov [format_args + 4], eax
  mov eax, [frame_limit]
  mov [format_args + 8], eax
  mov eax, [draws_per_frame]
  mov [format_args + 12], eax
  INVOKE qor_srw_win_wvsprintfA, text_buffer, save_format, format_args
  GUEST_PUSH eax
  GUEST_PUSH text_buffer
  GUEST_PUSH save_name
  GUEST_CALL write_save_file, .done
.done:
  mov [saved], eax
  GUEST_RET 0

qor_guest_entry_point:
  GUEST_CALL engine_check, .engine_checked
.engine_checked:
  GUEST_CALL find_save_dir, .have_save_dir
.have_save_dir:
  ; The loader thread: a critical section, an event, and a join.
  INVOKE qor_srw_win_InitializeCriticalSection, loader_lock
  INVOKE qor_srw_win_CreateEventA, 0, 1, 0, 0
  mov [loader_event], eax
  INVOKE qor_srw_win_CreateThread, 0, 0, loader_main, 0, 0, 0
  test eax, eax
  jz .no_data
  mov [loader_thread], eax
  INVOKE qor_srw_win_WaitForSingleObject, [loader_event], 10000
  INVOKE qor_srw_win_WaitForSingleObject, [loader_thread], 0xFFFFFFFF
  INVOKE qor_srw_win_GetExitCodeThread, [loader_thread], thread_exit
  INVOKE qor_srw_win_CloseHandle, [loader_thread]
  INVOKE qor_srw_win_EnterCriticalSection, loader_lock
  mov eax, [loader_ok]
  INVOKE qor_srw_win_LeaveCriticalSection, loader_lock
  INVOKE qor_srw_win_DeleteCriticalSection, loader_lock
  cmp dword [loader_ok], 0
  je .no_data

  GUEST_PUSH 60
  GUEST_PUSH key_fps
  GUEST_CALL setting, .have_fps
.have_fps:
  test eax, eax
  jnz .fps_set
  mov eax, 60
.fps_set:
  mov [fps], eax
  GUEST_PUSH 120
  GUEST_PUSH key_frames
  GUEST_CALL setting, .have_frames
.have_frames:
  mov [frame_limit], eax
  GUEST_PUSH 3
  GUEST_PUSH key_draws
  GUEST_CALL setting, .have_draws
.have_draws:
  mov [draws_per_frame], eax

  ; The window: 640x480 client area, overlapped, shown.
  INVOKE qor_srw_win_GetModuleHandleA, 0
  mov [wc_instance], eax
  INVOKE qor_srw_win_RegisterClassExA, window_class
  INVOKE qor_srw_win_CreateWindowExA, 0, class_name, window_title, 0x10CF0000, 0, 0, 656, 519, 0, 0, [wc_instance], 0
  test eax, eax
  jz .no_device
  mov [window], eax
  mov [pp_window], eax
  INVOKE qor_srw_win_ShowWindow, [window], 5
  INVOKE qor_srw_win_UpdateWindow, [window]

  ; The device and its resources.
  INVOKE qor_srw_win_Direct3DCreate9, 32
  test eax, eax
  jz .no_device
  mov [d3d], eax
  COM [d3d], D3D_CreateDevice, 0, 1, [window], 0x40, present_params, device
  test eax, eax
  jnz .no_device
  COM [device], DEV_CreateVertexDeclaration, vertex_elements, vertex_decl
  COM [device], DEV_CreateVertexBuffer, VERTEX_BUFFER_BYTES, 0x208, 0, 0, vertex_buffer, 0
  test eax, eax
  jnz .no_device
  COM [device], DEV_CreateIndexBuffer, 12, 0, 101, 1, index_buffer, 0
  test eax, eax
  jnz .no_device
  COM [index_buffer], BUF_Lock, 0, 0, locked, 0
  mov edi, [locked]
  mov esi, quad_indices
  mov ecx, 12
  rep movsb
  COM [index_buffer], BUF_Unlock
  COM [device], DEV_CreateVertexShader, vs_code, vertex_shader
  COM [device], DEV_CreatePixelShader, ps_code, pixel_shader

  ; Where the constant table puts g_scale and g_offset.
  INVOKE qor_srw_win_D3DXGetShaderConstantTable, vs_code, constant_table
  test eax, eax
  jnz .textures
  COM [constant_table], CT_GetConstantByName, 0, name_scale
  mov [constant_handle], eax
  mov dword [constant_count], 1
  COM [constant_table], CT_GetConstantDesc, [constant_handle], constant_desc, constant_count
  test eax, eax
  jnz .textures
  mov eax, [constant_desc + 8]
  mov [scale_register], eax
  COM [constant_table], CT_GetConstantByName, 0, name_offset
  mov [constant_handle], eax
  mov dword [constant_count], 1
  COM [constant_table], CT_GetConstantDesc, [constant_handle], constant_desc, constant_count
  test eax, eax
  jnz .textures
  mov eax, [constant_desc + 8]
  mov [offset_register], eax
  mov dword [ctab_ok], 1
  COM [constant_table], 2

.textures:
  GUEST_PUSH dds_texture
  mov r10d, [dds_size]
  GUEST_PUSH r10d
  GUEST_PUSH dds_bytes
  GUEST_CALL load_texture, .dds_loaded
.dds_loaded:
  mov [dds_ok], eax
  GUEST_PUSH png_texture
  mov r10d, [png_size]
  GUEST_PUSH r10d
  GUEST_PUSH png_bytes
  GUEST_CALL load_texture, .png_loaded
.png_loaded:
  mov [png_ok], eax
  GUEST_PUSH mural_texture
  mov r10d, [mural_size]
  GUEST_PUSH r10d
  GUEST_PUSH mural_bytes
  GUEST_CALL load_texture, .mural_loaded
.mural_loaded:
  mov [mural_ok], eax

  GUEST_CALL audio_input_start, .extras_started
.extras_started:

  INVOKE qor_srw_win_timeGetTime
  mov [start_ms], eax
  GUEST_CALL stamp_frame, .first_stamp
.first_stamp:

.frame_loop:
  ; Messages first.
.pump:
  INVOKE qor_srw_win_PeekMessageA, msg, 0, 0, 0, 1
  test eax, eax
  jz .pumped
  cmp dword [msg + 4], 0x0012          ; WM_QUIT
  jne .dispatch
  mov dword [quit], 1
  jmp .pumped
.dispatch:
  INVOKE qor_srw_win_TranslateMessage, msg
  INVOKE qor_srw_win_DispatchMessageA, msg
  jmp .pump
.pumped:
  ; The first pad: the game counts its polls (no pad is plugged in under test).
  INVOKE qor_srw_win_XInputGetState, 0, xinput_state
  inc dword [xinput_polls]
  GUEST_CALL audio_input_frame, .extras_polled
.extras_polled:
  cmp dword [quit], 0
  jne .finish

  GUEST_CALL fill_vertices, .filled
.filled:
  COM [device], DEV_Clear, 0, 0, 1, [clear_colour], 0x3F800000, 0
  COM [device], DEV_BeginScene
  COM [device], DEV_SetRenderState, 22, 1          ; no culling
  COM [device], DEV_SetRenderState, 7, 0           ; no depth
  COM [device], DEV_SetSamplerState, 0, 5, 1       ; point sampling: exact texels
  COM [device], DEV_SetSamplerState, 0, 6, 1
  COM [device], DEV_SetVertexDeclaration, [vertex_decl]
  COM [device], DEV_SetVertexShader, [vertex_shader]
  COM [device], DEV_SetPixelShader, [pixel_shader]
  COM [device], DEV_SetVertexShaderConstantF, [scale_register], scale_constant, 1
  COM [device], DEV_SetVertexShaderConstantF, [offset_register], offset_constant, 1
  COM [device], DEV_SetStreamSource, 0, [vertex_buffer], 0, VERTEX_STRIDE
  COM [device], DEV_SetIndices, [index_buffer]
  ; draws_per_frame quads: still DDS, still PNG, moving PNG, and again.
  xor ebx, ebx
.draw:
  cmp ebx, [draws_per_frame]
  jae .drawn
  mov eax, ebx
  xor edx, edx
  mov ecx, 3
  div ecx
  mov eax, [dds_texture]
  test edx, edx
  jz .texture_chosen
  mov eax, [png_texture]
.texture_chosen:
  shl edx, 2
  GUEST_PUSH edx
  GUEST_PUSH eax
  GUEST_CALL draw_quad, .quad_drawn
.quad_drawn:
  inc ebx
  jmp .draw
.drawn:
  ; The mural once a frame, whatever the draw count.
  GUEST_PUSH 12
  mov r10d, [mural_texture]
  GUEST_PUSH r10d
  GUEST_CALL draw_quad, .mural_drawn
.mural_drawn:
  COM [device], DEV_EndScene
  COM [device], DEV_Present, 0, 0, 0, 0
  inc dword [frame]
  GUEST_CALL stamp_frame, .stamped
.stamped:

  ; A visit to the resolution row between frames.
  cmp dword [frame], 5
  jne .menu_visited
  GUEST_CALL menu_row_select, .menu_visited
.menu_visited:
  cmp dword [frame], 10
  jne .paced
  GUEST_CALL write_save, .paced
.paced:
  ; Pace to fps: sleep until start + frame * 1000 / fps.
  mov eax, [frame]
  imul eax, eax, 1000
  xor edx, edx
  div dword [fps]
  add eax, [start_ms]
  mov [io_count], eax
  INVOKE qor_srw_win_timeGetTime
  mov ecx, [io_count]
  sub ecx, eax
  jle .no_sleep
  cmp ecx, 1000
  ja .no_sleep
  INVOKE qor_srw_win_Sleep, ecx
.no_sleep:
  mov eax, [frame_limit]
  test eax, eax
  jz .frame_loop                       ; 0: until Escape
  cmp [frame], eax
  jb .frame_loop

.finish:
  GUEST_CALL write_frame_times, .times_written
.times_written:
  GUEST_CALL write_result, .result_written
.result_written:
  INVOKE qor_srw_win_ExitProcess, 0

.no_data:
  INVOKE qor_srw_win_ExitProcess, 2
.no_device:
  INVOKE qor_srw_win_ExitProcess, 3
