# The fuzz targets, built as standalone drivers (corpus replay plus a bounded,
# seeded mutation loop) and run as tests. Included from tests/CMakeLists.txt.

# With VANTELY_LIBFUZZER they are libFuzzer's instead, for long coverage-guided
# runs (scripts/fuzz-long.sh), and fuzz-targets.txt in the build tree lists
# each one with its executable and its corpus folder.
#
# vantely_fuzz(TARGET SOURCE LIBRARY CORPUS RUNS): the driver fuzz/SOURCE.cpp,
# replaying fuzz/corpus/CORPUS and then mutating for RUNS inputs.
set(vantely_fuzz_list "${PROJECT_BINARY_DIR}/fuzz-targets.txt")
if(VANTELY_LIBFUZZER)
  file(WRITE "${vantely_fuzz_list}" "")
endif()
function(vantely_fuzz target source library corpus runs)
  add_executable(${target} "${PROJECT_SOURCE_DIR}/fuzz/${source}.cpp")
  target_link_libraries(${target} PRIVATE ${library})
  if(VANTELY_LIBFUZZER)
    target_compile_definitions(${target} PRIVATE VANTELY_LIBFUZZER)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    file(APPEND "${vantely_fuzz_list}"
         "${target} ${CMAKE_CURRENT_BINARY_DIR}/${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus}\n")
    return()
  endif()
  add_test(NAME ${target}.BoundedRun COMMAND ${target} "${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus}" ${runs})
endfunction()

vantely_fuzz(VantelyAccessClient_Transport_fuzz TransportDecodersFuzz VantelyAccessClient transport 20000)
vantely_fuzz(VantelyAccessClient_Traversal_fuzz TraversalPacketFuzz VantelyAccessClient traversal-packet 20000)
vantely_fuzz(VantelyAccessClient_PeerTLS_fuzz PeerTLSPinFuzz VantelyAccessClient peer-tls-chain 20000)
vantely_fuzz(VantelyAccessProtocol_fuzz ProtocolMessagesFuzz VantelyAccessProtocol protocol-messages 2000)

vantely_fuzz(VantelyAccessClient_PeerHello_fuzz PeerHelloFuzz VantelyAccessClient peer-hello 20000)
vantely_fuzz(VantelyAccessClient_GatewayFrames_fuzz GatewayFramesFuzz VantelyAccessClient gateway-frames 20000)
vantely_fuzz(VantelyAccessClient_NativeConsent_fuzz NativeConsentFuzz VantelyAccessClient native-consent 20000)
vantely_fuzz(VantelyAccessClient_TraversalDatagrams_fuzz TraversalDatagramsFuzz VantelyAccessClient traversal-datagrams 20000)
vantely_fuzz(VantelyAccessClient_TraversalCarrier_fuzz TraversalCarrierFramesFuzz VantelyAccessClient traversal-carrier-frames 20000)
vantely_fuzz(VantelyAccessClient_TraversalRelayDispatch_fuzz TraversalRelayDispatchFuzz VantelyAccessClient
             traversal-relay-dispatch 20000)
vantely_fuzz(VantelyAccessClient_TraversalDatagramIntake_fuzz TraversalDatagramIntakeFuzz VantelyAccessClient
             traversal-datagram-intake 20000)
vantely_fuzz(AccessService_RequestBodies_fuzz ServiceRequestBodiesFuzz AccessService service-request-bodies 2000)

# Writes the protocol target's seed corpus; run by hand when a message format changes.
add_executable(VantelyAccessProtocol_fuzz_corpus "${PROJECT_SOURCE_DIR}/fuzz/ProtocolCorpusWriter.cpp")
target_link_libraries(VantelyAccessProtocol_fuzz_corpus PRIVATE VantelyAccessProtocol)

vantely_fuzz(AccessService_Rendezvous_fuzz RendezvousFuzz AccessService rendezvous 2000)
target_link_libraries(AccessService_Rendezvous_fuzz PRIVATE TestSupport)
vantely_fuzz(AccessService_RelayFrames_fuzz RelayFramesFuzz AccessService relay-frames 5000)

vantely_fuzz(VantelyAccessClient_RendezvousReply_fuzz RendezvousReplyFuzz VantelyAccessClient rendezvous-reply 20000)
vantely_fuzz(VantelyAccessClient_RendezvousURL_fuzz RendezvousURLFuzz VantelyAccessClient rendezvous-urls 20000)

vantely_fuzz(PortMappingCore_Addresses_fuzz PortMappingAddressFuzz PortMappingCore port-mapping-addresses 20000)
vantely_fuzz(UPnPCore_fuzz UPnPMessagesFuzz UPnPCore upnp-messages 20000)
vantely_fuzz(VantelyAccessClient_PairingGroups_fuzz PairingGroupsRecordFuzz VantelyAccessClient pairing-groups-record 5000)
vantely_fuzz(PCPCore_Responses_fuzz PCPResponseFuzz PCPCore pcp-responses 20000)
vantely_fuzz(VantelyAccessClient_AfterLoginRecords_fuzz AfterLoginRecordsFuzz VantelyAccessClient after-login-records 20000)
vantely_fuzz(PortMappingEngine_JournalFile_fuzz JournalFileFuzz PortMappingEngine journal-file 5000)
vantely_fuzz(VantelyLinkMappingProtocol_fuzz MappingWireFuzz VantelyLinkMappingProtocol mapping-wire 5000)
vantely_fuzz(VantelyLinkPlatform_ConsentFront_fuzz ScreenSharingConsentFrontFuzz VantelyLinkPlatform screen-sharing-consent-front 5000)

vantely_fuzz(VantelyLinkPlatform_DiagnosticsJournal_fuzz DiagnosticsJournalFuzz VantelyLinkPlatform diagnostics-journal 20000)
vantely_fuzz(VantelyLinkPlatform_WorkerControl_fuzz WorkerControlMessagesFuzz VantelyLinkPlatform worker-control 20000)
vantely_fuzz(VantelyAccessClient_NetworkBenchmarkLink_fuzz NetworkBenchmarkLinkFuzz VantelyAccessClient
             network-benchmark-link 20000)

vantely_fuzz(VantelyAccessClient_BenchmarkMessages_fuzz BenchmarkMessagesFuzz VantelyAccessClient benchmark-messages 20000)
vantely_fuzz(VantelyAccessClient_BenchmarkFrames_fuzz BenchmarkFramesFuzz VantelyAccessClient benchmark-frames 600)
vantely_fuzz(VantelyClient_Endpoint_fuzz RemoteEndpointFuzz VantelyClient remote-endpoint 20000)
vantely_fuzz(VantelyClient_PairedHost_fuzz RemotePairedHostFuzz VantelyClient remote-paired-host 20000)
vantely_fuzz(VantelyClient_RemoteKey_fuzz RemoteKeyFuzz VantelyClient remote-key 20000)
vantely_fuzz(VantelyClient_DeviceProfile_fuzz RemoteDeviceProfileFuzz VantelyClient remote-device-profile 20000)
