# Texture pipeline: the decoded record and box filter, the DXT codecs, the fast DDS checks, the
# TGA decoder, the cache key and the `.qortex` format.
set(QOR_TEXTURE_FORMAT_DIR ${QOR_ROOT}/runtime/d3d9/textures)
set(QOR_TEXTURE_FORMAT_SOURCES
  ${QOR_TEXTURE_FORMAT_DIR}/texture_record.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/dxt_codec.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/dds_layout.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/tga_decoder.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/texture_key.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/qortex_format.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/memory_cache.cpp
  ${QOR_TEXTURE_FORMAT_DIR}/disk_cache_settings.cpp)
qor_native_library(qor_native_texture_formats
  SOURCES ${QOR_TEXTURE_FORMAT_SOURCES}
  INCLUDES ${QOR_TEXTURE_FORMAT_DIR})

set(QOR_TEXTURE_TEST_DIR ${QOR_ROOT}/tests/d3d9/textures)
qor_native_test(qor_native_texture_format_tests
  SOURCES
    ${QOR_TEXTURE_TEST_DIR}/dxt_codec_test.cpp
    ${QOR_TEXTURE_TEST_DIR}/texture_record_test.cpp
    ${QOR_TEXTURE_TEST_DIR}/image_formats_test.cpp
    ${QOR_TEXTURE_TEST_DIR}/texture_cache_format_test.cpp
    ${QOR_TEXTURE_TEST_DIR}/memory_cache_test.cpp
    ${QOR_TEXTURE_TEST_DIR}/disk_cache_settings_test.cpp
  LIBS qor_native_texture_formats)
