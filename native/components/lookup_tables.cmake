# Runtime core: the guest handle table and the proxy registries' lock-free look-up maps, with
# their race tests. Also built alone under the thread sanitizer (scripts/native-tests.sh).
qor_native_library(qor_native_lookup_tables
  SOURCES ${QOR_ROOT}/runtime/core/handle_index.cpp
  INCLUDES ${QOR_ROOT}/runtime/core)
find_package(Threads REQUIRED)
target_link_libraries(qor_native_lookup_tables PUBLIC Threads::Threads)

qor_native_test(qor_native_lookup_tables_tests
  SOURCES
    ${QOR_ROOT}/tests/core/handle_index_test.cpp
    ${QOR_ROOT}/tests/core/proxy_index_test.cpp
  LIBS qor_native_lookup_tables)
