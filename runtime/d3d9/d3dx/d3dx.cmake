# D3DX bridges (runtime/d3d9/d3dx): maths forwarding and shader constant tables.
target_sources(qor_runtime_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/d3dx_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/constant_table.cpp)
target_include_directories(qor_runtime_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
