# Shared build helpers.

find_program(QOR_LLD_LINK lld-link REQUIRED)

# Everything that runs under Wine links statically, so that it imports only system DLLs.
set(QOR_STATIC_LINK_OPTIONS -static -static-libgcc -static-libstdc++)

# Executables and DLLs whose code the guest reaches must lie below 4 GiB at a fixed base.
function(qor_fixed_base target base)
  target_link_options(${target} PRIVATE
    -Wl,--image-base,${base} -Wl,--disable-dynamicbase -Wl,--disable-high-entropy-va)
endfunction()

# Runs the C preprocessor over a NASM template, so that NASM sees the same X-macro lists as C++;
# a QOR_ASM_NEWLINE in the result ends a line.
#   qor_preprocess_asm(<output> <template> INCLUDES <dir>... [DEFINES <name=value>...]
#                      DEPENDS <file>...)
function(qor_preprocess_asm output template)
  cmake_parse_arguments(PP "" "" "INCLUDES;DEFINES;DEPENDS" ${ARGN})
  # Includes name their folder from the runtime's root.
  set(include_flags -I${CMAKE_SOURCE_DIR}/runtime)
  foreach(dir ${PP_INCLUDES})
    list(APPEND include_flags -I${dir})
  endforeach()
  foreach(def ${PP_DEFINES})
    list(APPEND include_flags -D${def})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x assembler-with-cpp ${include_flags} ${template} -o ${output}.i
    COMMAND ${CMAKE_COMMAND} -DINPUT=${output}.i -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/asm_line_breaks.cmake
    DEPENDS ${template} ${PP_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/asm_line_breaks.cmake
    COMMENT "Generating ${output}"
    VERBATIM)
endfunction()

# Assembles one NASM file into a COFF object outside any target (for objects that lld-link
# consumes directly).
#   qor_nasm_object(<output.obj> <source.asm> [INCLUDES <dir>...] [DEPENDS <file>...])
function(qor_nasm_object output source)
  cmake_parse_arguments(NA "" "" "INCLUDES;DEPENDS" ${ARGN})
  set(include_flags)
  foreach(dir ${NA_INCLUDES})
    list(APPEND include_flags -I${dir}/)
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_ASM_NASM_COMPILER} -f win64 ${include_flags} -o ${output} ${source}
    DEPENDS ${source} ${NA_DEPENDS}
    COMMENT "Assembling ${output}"
    VERBATIM)
endfunction()

# Links a translated-style executable exactly as the build pipeline does, with the host stub,
# the resource file and the runtime's import library.
#   qor_link_guest_exe(<output.exe> OBJECTS <obj>... [BASE <address>] [ENTRY <symbol>]
#                      [NO_HOST_STUB] [DEPENDS <target>...])
function(qor_link_guest_exe output)
  cmake_parse_arguments(GL "NO_HOST_STUB" "BASE;ENTRY" "OBJECTS;DEPENDS" ${ARGN})
  if(NOT GL_BASE)
    set(GL_BASE 0x400000)
  endif()
  if(NOT GL_ENTRY)
    set(GL_ENTRY qor_x64_exe_entry)
  endif()
  set(inputs ${GL_OBJECTS})
  if(NOT GL_NO_HOST_STUB)
    list(APPEND inputs ${QOR_PACKAGE_DIR}/lib/host_stub.obj)
  endif()
  list(APPEND inputs ${QOR_PACKAGE_DIR}/lib/qor_x64.res ${QOR_PACKAGE_DIR}/lib/qor_x64_runtime.lib)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QOR_LLD_LINK} -NOLOGO -MACHINE:X64 -SUBSYSTEM:WINDOWS -ENTRY:${GL_ENTRY}
            -BASE:${GL_BASE} -FIXED -DYNAMICBASE:NO -HIGHENTROPYVA:NO -LARGEADDRESSAWARE
            -OUT:${output} ${inputs}
    DEPENDS ${inputs} ${GL_DEPENDS} qor_package
    COMMENT "Linking ${output}"
    VERBATIM)
endfunction()
