# Texture pipeline (runtime/d3d9/textures): the platform-free format files, also built natively
# by native/components/textures.cmake, and the image decoders that need the system.
target_sources(qor_runtime_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/texture_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxt_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dds_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tga_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qortex_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wic_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_cache_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture_caches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_threads.cpp)
target_include_directories(qor_runtime_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
