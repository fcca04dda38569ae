# The fuzz targets, built as standalone drivers (corpus replay plus a bounded,
# seeded mutation loop) and run as tests. Included from tests/CMakeLists.txt.
add_executable(VantelyAccessClient_Transport_fuzz "${PROJECT_SOURCE_DIR}/fuzz/TransportDecodersFuzz.cpp")
target_link_libraries(VantelyAccessClient_Transport_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_Transport_fuzz.BoundedRun
