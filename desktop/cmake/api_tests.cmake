# The service-client tests (api_test, http_client_test) run the real HTTP
# client against the fake service (tests/fake_service) over real TLS. Each
# binary re-runs itself through tests/netns/run-in-netns.sh, which makes the
# private network and mount namespaces, the throw-away CA and the fake; ctest
# reports the tests as skipped where that is not possible (not root).
set(KV_NETNS_WRAPPER "${PROJECT_SOURCE_DIR}/tests/netns/run-in-netns.sh")

function(kv_netns_tests)
  foreach(t api_test http_client_test)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE KV_NETNS_WRAPPER="${KV_NETNS_WRAPPER}")
      target_link_libraries(${t} PRIVATE PkgConfig::CURL nlohmann_json::nlohmann_json)
    endif()
  endforeach()
endfunction()

# The test targets are made after this file is read (desktop/CMakeLists.txt
# globs tests/*_test.cc), so their settings are added once the directory is done.
cmake_language(DEFER CALL kv_netns_tests)
