# The connect, lifecycle and command tests also run inside private
# namespaces: the fake service over TLS under the build's own host names, the
# real helper behind a fake pkexec, and the tunnel's stand-in tools. Outside
# them their namespace cases skip themselves.
if(NOT BUILD_TESTING OR NOT TARGET kavelstrom-tunnel)
  return()
endif()

string(REGEX REPLACE "^https://([^/:]+).*$" "\\1" kv_core2_service_host "${KV_SERVICE_ORIGIN}")
string(REGEX REPLACE "^https://([^/:]+).*$" "\\1" kv_core2_echo_host "${KV_IP_ECHO_ORIGIN}")

foreach(kv_core2_test connect_test lifecycle_test commands_test)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${kv_core2_test}.cc)
    continue()
  endif()
  add_test(NAME ${kv_core2_test}.netns
    COMMAND ${PROJECT_SOURCE_DIR}/tests/netns/run-in-netns.sh
      --host ${kv_core2_service_host} --host ${KV_GATEWAY_HOST} --host ${kv_core2_echo_host}
      -- ${CMAKE_CURRENT_SOURCE_DIR}/tests/core2_ns.sh
      $<TARGET_FILE:${kv_core2_test}> $<TARGET_FILE:kavelstrom-tunnel>)
  set_tests_properties(${kv_core2_test}.netns PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    LABELS system)
endforeach()
