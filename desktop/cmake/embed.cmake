# Embeds every file under ui/ into the program: a host tool compresses each
# with brotli into a generated source with a sorted key table. The glob only
# tells the build when to run the tool again (files added, removed or
# changed, also by the asset build); the tool itself walks the directory.
# It refuses a page that lacks the files scripts/build-ui-assets makes, and
# writes KV_SERVICE_ORIGIN into the embedded app.js as the page's SITE, the
# one origin whose pages open_url opens.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

get_filename_component(kv_ui_dir ${CMAKE_CURRENT_LIST_DIR}/../../ui ABSOLUTE)
file(GLOB_RECURSE kv_ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${kv_ui_dir}/*)
set(kv_ui_generated_list ${PROJECT_SOURCE_DIR}/tools/ui-assets/generated-files)
file(STRINGS ${kv_ui_generated_list} kv_ui_generated REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kv_ui_generated_list})
set(kv_embed_options --site ${KV_SERVICE_ORIGIN})
foreach(f ${kv_ui_generated})
  list(APPEND kv_embed_options --generated ${f})
endforeach()

add_executable(kv_embed_files ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_files.cc)
target_link_libraries(kv_embed_files PRIVATE PkgConfig::BROTLIENC)

set(kv_embedded_table ${CMAKE_CURRENT_BINARY_DIR}/embedded_table.cc)
add_custom_command(
  OUTPUT ${kv_embedded_table}
  COMMAND kv_embed_files ${kv_embed_options} ${kv_ui_dir} ${kv_embedded_table}
  DEPENDS kv_embed_files ${kv_ui_files}
  COMMENT "Embedding the page's files"
  VERBATIM)

if(TARGET kavelstrom_core)
  target_sources(kavelstrom_core PRIVATE ${kv_embedded_table})
endif()

# The embedding test compares the table with the source tree, and runs the
# tool, with the build's own options, on small pages and compiles what it
# writes.
# Lists as text split at blanks: neither an origin nor a page path has one.
string(JOIN " " kv_embed_options_text ${kv_embed_options})
string(JOIN " " kv_brotlidec_libs ${BROTLIDEC_LINK_LIBRARIES})
get_filename_component(kv_embed_test ${CMAKE_CURRENT_LIST_DIR}/../tests/embed_test.cc ABSOLUTE)
get_filename_component(kv_core_src ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
set_source_files_properties(${kv_embed_test} PROPERTIES COMPILE_DEFINITIONS
  "KV_UI_DIR=\"${kv_ui_dir}\";KV_EMBED_TOOL=\"$<TARGET_FILE:kv_embed_files>\";KV_CXX=\"${CMAKE_CXX_COMPILER}\";KV_CORE_SRC=\"${kv_core_src}\";KV_EMBED_OPTIONS=\"${kv_embed_options_text}\";KV_BROTLIDEC_LIBS=\"${kv_brotlidec_libs}\"")
