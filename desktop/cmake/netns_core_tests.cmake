# The connect, lifecycle and command tests run inside private namespaces:
# the fake service over TLS under the build's own host names, the real helper
# behind a fake pkexec, and the tunnel's stand-in tools. Each case that ctest
# runs re-runs its binary through tests/netns/run-in-netns.sh and
# desktop/tests/netns_core.sh (desktop/tests/netns_core_main.cc), so every case is
# registered once, by gtest_discover_tests, and runs in namespaces of its
# own. Where they cannot be made (not root, a missing tool) the cases that
# need them are reported as skipped.
if(NOT BUILD_TESTING OR NOT TARGET kavelstrom-tunnel)
  return()
endif()

function(kv_netns_core_tests)
  foreach(t connect_test lifecycle_test commands_test)
    if(TARGET ${t})
      target_sources(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/netns_core_main.cc)
      target_compile_definitions(${t} PRIVATE
        KV_NETNS_WRAPPER="${PROJECT_SOURCE_DIR}/tests/netns/run-in-netns.sh"
        KV_NETNS_CORE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/netns_core.sh"
        KV_TUNNEL_HELPER="$<TARGET_FILE:kavelstrom-tunnel>")
      target_link_libraries(${t} PRIVATE PkgConfig::CURL nlohmann_json::nlohmann_json)
      # The helper a case runs is the one just built.
      add_dependencies(${t} kavelstrom-tunnel)
    endif()
  endforeach()
endfunction()

# The test targets are made after this file is read (desktop/CMakeLists.txt
# globs tests/*_test.cc), so their settings are added once the directory is done.
cmake_language(DEFER CALL kv_netns_core_tests)
