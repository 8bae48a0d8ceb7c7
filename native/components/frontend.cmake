# Front end: assembly compactor, COFF binder, settings-file and launcher text, pre-flight text.
qor_native_library(qor_native_frontend_format
  SOURCES
    ${QOR_ROOT}/frontend/format/assembly_compactor.cpp
    ${QOR_ROOT}/frontend/format/coff_binder.cpp
    ${QOR_ROOT}/frontend/format/launcher_text.cpp
    ${QOR_ROOT}/frontend/format/paths_ini_text.cpp
    ${QOR_ROOT}/frontend/format/preflight_text.cpp
  INCLUDES ${QOR_ROOT}/frontend)

qor_native_test(qor_native_frontend_format_tests
  SOURCES
    ${QOR_ROOT}/tests/frontend/format/assembly_compactor_test.cpp
    ${QOR_ROOT}/tests/frontend/format/coff_binder_test.cpp
    ${QOR_ROOT}/tests/frontend/format/launcher_preflight_text_test.cpp
    ${QOR_ROOT}/tests/frontend/format/paths_ini_text_test.cpp
  LIBS qor_native_frontend_format
  INCLUDES ${QOR_ROOT}/tests/frontend/format)
