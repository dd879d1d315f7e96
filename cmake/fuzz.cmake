# libFuzzer support. With KV_FUZZ on, every target is compiled with coverage
# instrumentation and the address and undefined-behaviour sanitizers, so the
# libraries a fuzzer links report faults from inside themselves; only the
# fuzz targets link the libFuzzer driver.
#
# A component adds a fuzzer from its own CMakeLists.txt:
#
#   if(KV_FUZZ)
#     kv_add_fuzzer(config_fuzz fuzz/config_fuzz.cc LIBS tunnel_lib)
#   endif()
#
# The name must end in "_fuzz": scripts/fuzz runs every executable so named
# and seeds it from <component>/fuzz/corpus/<name>/ when that folder exists.

if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (use the fuzz preset)")
  endif()
  # Undefined behaviour must abort rather than print and go on, or libFuzzer
  # would never see it as a crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # Plain programs built in the same tree still need the sanitizer runtimes.
  add_link_options(-fsanitize=address,undefined)
endif()

function(kv_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  if(NOT name MATCHES "_fuzz$")
    message(FATAL_ERROR "kv_add_fuzzer: ${name}: the name must end in _fuzz")
  endif()
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kv_add_fuzzer: ${name}: no source files")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
endfunction()
