# Runtime core: the settings-file text rules and the display value parsers they use.
qor_native_library(qor_native_runtime_settings
  SOURCES
    ${QOR_ROOT}/runtime/core/settings.cpp
    ${QOR_ROOT}/runtime/core/display_value_parsers.cpp
  INCLUDES ${QOR_ROOT}/runtime/core)

qor_native_test(qor_native_runtime_settings_tests
  SOURCES ${QOR_ROOT}/tests/core/settings_text_test.cpp
  LIBS qor_native_runtime_settings)
