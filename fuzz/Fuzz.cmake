# The fuzz targets, built as standalone drivers (corpus replay plus a bounded,
# seeded mutation loop) and run as tests. Included from tests/CMakeLists.txt.
add_executable(VantelyAccessClient_Transport_fuzz "${PROJECT_SOURCE_DIR}/fuzz/TransportDecodersFuzz.cpp")
target_link_libraries(VantelyAccessClient_Transport_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_Transport_fuzz.BoundedRun
         COMMAND VantelyAccessClient_Transport_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/transport" 20000)

add_executable(VantelyAccessClient_Traversal_fuzz "${PROJECT_SOURCE_DIR}/fuzz/TraversalPacketFuzz.cpp")
target_link_libraries(VantelyAccessClient_Traversal_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_Traversal_fuzz.BoundedRun
         COMMAND VantelyAccessClient_Traversal_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/traversal-packet" 20000)

add_executable(VantelyAccessClient_PeerTLS_fuzz "${PROJECT_SOURCE_DIR}/fuzz/PeerTLSPinFuzz.cpp")
target_link_libraries(VantelyAccessClient_PeerTLS_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_PeerTLS_fuzz.BoundedRun
         COMMAND VantelyAccessClient_PeerTLS_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/peer-tls-chain" 20000)

add_executable(VantelyAccessProtocol_fuzz "${PROJECT_SOURCE_DIR}/fuzz/ProtocolMessagesFuzz.cpp")
target_link_libraries(VantelyAccessProtocol_fuzz PRIVATE VantelyAccessProtocol)
add_test(NAME VantelyAccessProtocol_fuzz.BoundedRun
         COMMAND VantelyAccessProtocol_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/protocol-messages" 2000)

# Writes the protocol target's seed corpus; run by hand when a message format changes.
add_executable(VantelyAccessProtocol_fuzz_corpus "${PROJECT_SOURCE_DIR}/fuzz/ProtocolCorpusWriter.cpp")
target_link_libraries(VantelyAccessProtocol_fuzz_corpus PRIVATE VantelyAccessProtocol)

add_executable(VantelyAccessClient_PeerHello_fuzz "${PROJECT_SOURCE_DIR}/fuzz/PeerHelloFuzz.cpp")
target_link_libraries(VantelyAccessClient_PeerHello_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_PeerHello_fuzz.BoundedRun
         COMMAND VantelyAccessClient_PeerHello_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/peer-hello" 20000)

add_executable(VantelyAccessClient_TraversalCarrier_fuzz "${PROJECT_SOURCE_DIR}/fuzz/TraversalCarrierFramesFuzz.cpp")
target_link_libraries(VantelyAccessClient_TraversalCarrier_fuzz PRIVATE VantelyAccessClient)
add_test(NAME VantelyAccessClient_TraversalCarrier_fuzz.BoundedRun
         COMMAND VantelyAccessClient_TraversalCarrier_fuzz "${PROJECT_SOURCE_DIR}/fuzz/corpus/traversal-carrier-frames" 20000)
