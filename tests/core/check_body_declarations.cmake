# Checks the bodies' declarations generated from the export list (core/api_bodies.h): a body
# defined with one parameter too many or too few does not compile, one defined as the list says
# does, and every runtime source that defines a body includes the header, so that none escapes.
# CXX: the cross compiler; RUNTIME_DIR: the runtime's sources; FIXTURE: body_arity.cpp.

foreach(case fits too_many too_few)
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${RUNTIME_DIR} -DQOR_BODY_CASE_${case}=1 ${FIXTURE}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(case STREQUAL "fits")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "bodies defined as the export list says do not compile:\n${errors}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "a body with ${case} parameters compiles")
  elseif(NOT errors MATCHES "conflicting declaration of C function")
    message(FATAL_ERROR "a body with ${case} parameters fails for another reason:\n${errors}")
  endif()
endforeach()

file(GLOB_RECURSE sources ${RUNTIME_DIR}/*.cpp)
set(unchecked)
foreach(source ${sources})
  file(STRINGS ${source} definitions REGEX "^(extern \"C\" )?uint32_t qor_srw_body_[A-Za-z0-9]+\\(")
  if(definitions)
    file(STRINGS ${source} include REGEX "^#include \"core/api_bodies.h\"")
    if(NOT include)
      list(APPEND unchecked ${source})
    endif()
  endif()
endforeach()
if(unchecked)
  message(FATAL_ERROR "bodies defined without core/api_bodies.h: ${unchecked}")
endif()
