# The hardening that Debian's own packages are built with, for every build
# but the fuzzers' (libFuzzer brings its own instrumentation): the helper
# runs as root, and the desktop program parses what the service and the
# page send it.
#
# - stack protector (canaries in every function with an array or a local
#   whose address is taken) and stack-clash probes;
# - control-flow protection where the target has it (x86 CET);
# - a position-independent executable, so that ASLR moves the program too;
# - full RELRO: relocations resolved at start (BIND_NOW), then read-only.
# - fortified C library calls (_FORTIFY_SOURCE=2). They need optimisation,
#   and the sanitizers replace those same calls with their own checked
#   ones, so the sanitizer builds and unoptimised builds go without.
if(KV_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KV_HAS${flag}" kv_has_flag)
  check_cxx_compiler_flag(${flag} ${kv_has_flag})
  if(${kv_has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro,-z,now)

if(NOT KV_SANITIZE AND NOT KV_TSAN)
  # Not for Debug (no optimisation), nor a build with no type at all.
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
