# Report text rules (local-path redaction, settings summary, redacted line copy) and the bug
# reporter's CRC-32 and stored ZIP writer.
qor_native_library(qor_native_report_format
  SOURCES
    ${QOR_ROOT}/frontend/report/redact.cpp
    ${QOR_ROOT}/frontend/report/settings_summary.cpp
    ${QOR_ROOT}/frontend/report/line_copy.cpp
    ${QOR_ROOT}/bugreporter/crc32.cpp
    ${QOR_ROOT}/bugreporter/zip_writer.cpp
  INCLUDES ${QOR_ROOT}/frontend/report ${QOR_ROOT}/bugreporter)

qor_native_test(qor_native_report_format_tests
  SOURCES
    ${QOR_ROOT}/tests/frontend/report/redact_test.cpp
    ${QOR_ROOT}/tests/frontend/report/settings_summary_test.cpp
    ${QOR_ROOT}/tests/frontend/report/line_copy_test.cpp
    ${QOR_ROOT}/tests/bugreporter/crc32_test.cpp
    ${QOR_ROOT}/tests/bugreporter/zip_writer_test.cpp
  LIBS qor_native_report_format
  INCLUDES ${QOR_ROOT}/tests/frontend/report ${QOR_ROOT}/tests/bugreporter
    ${QOR_ROOT}/tests/support)
