# Test builds only: the core's seams (KV_TEST_SEAMS) let a test act between
# two steps of a flow. A build without tests (the release preset) has none
# of them.
if(BUILD_TESTING AND TARGET kavelstrom_core)
  target_compile_definitions(kavelstrom_core PUBLIC KV_TEST_SEAMS)
endif()
