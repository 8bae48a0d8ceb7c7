; The aspect function of the display sync tests: two constant loads 0x85D74 apart, the second
; being the ultrawide aspect constant, inside the fixture's data image.
bits 64
default rel

%define ASPECT_E 0x41A00000
%define ASPECT_F (ASPECT_E + 0x85D74)

section .text
global sync_aspect
align 16
sync_aspect:
  fld dword [abs ASPECT_E]
  fstp st0
  fld dword [abs ASPECT_F]
  fstp st0
  ret
  times 200 int3
