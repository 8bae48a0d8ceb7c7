# D3DX bridges (runtime/d3d9/d3dx): maths forwarding.
target_sources(qor_runtime_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/d3dx_math.cpp)
target_include_directories(qor_runtime_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
