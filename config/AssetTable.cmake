# tarnelle_add_asset_table(<target> DIST_DIR <dir> SCRIPTS <script>... [FUNCTION <name>])
#
# Makes the static library <target> holding the AssetTable of a built page:
# every file below DIST_DIR, brotli-compressed and reached through a perfect
# hash (gperf), and the SHA-256 hashes of the SCRIPTS (the scripts the shell
# adds to every page), in the order given. The library defines
# tarnelle::<name>(), by default tarnelle::embedded_asset_table() as declared in
# tarnelle/config/asset_table.hpp; a second table in the same program needs a
# FUNCTION name of its own. For the page:
#
#   tarnelle_add_asset_table(tarnelle_page_assets
#     DIST_DIR ${PROJECT_SOURCE_DIR}/dist
#     SCRIPTS ${bridge_js} ${link_interceptor_js} ${dialog_override_js})
#   target_link_libraries(<the target that creates the table> PRIVATE tarnelle_page_assets)
#
# DIST_DIR must exist when CMake configures; files added to it later are picked
# up on the next build.
function(tarnelle_add_asset_table target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIST_DIR;FUNCTION" "SCRIPTS")
  if(NOT arg_DIST_DIR)
    message(FATAL_ERROR "tarnelle_add_asset_table(${target}): DIST_DIR is required")
  endif()
  if(NOT IS_DIRECTORY "${arg_DIST_DIR}")
    message(FATAL_ERROR "tarnelle_add_asset_table(${target}): page folder ${arg_DIST_DIR} does not exist (build the page first)")
  endif()
  if(NOT arg_FUNCTION)
    set(arg_FUNCTION embedded_asset_table)
  endif()

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets)
  set(name ${arg_FUNCTION})
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${arg_DIST_DIR}/*")

  add_custom_command(
    OUTPUT ${out_dir}/${name}.cpp ${out_dir}/${name}.gperf ${out_dir}/${name}.pack
    COMMAND tarnelle_asset_table_gen --dist ${arg_DIST_DIR} --out ${out_dir} --name ${name} --scripts ${arg_SCRIPTS}
    DEPENDS tarnelle_asset_table_gen ${page_files} ${arg_SCRIPTS}
    COMMENT "Compressing the page in ${arg_DIST_DIR} into ${target}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out_dir}/${name}_lookup.inc
    COMMAND ${TARNELLE_GPERF} --output-file=${out_dir}/${name}_lookup.inc ${out_dir}/${name}.gperf
    DEPENDS ${out_dir}/${name}.gperf
    COMMENT "Perfect hash of the page keys of ${target}"
    VERBATIM)

  add_library(${target} STATIC ${out_dir}/${name}.cpp ${out_dir}/${name}_lookup.inc)
  set_source_files_properties(${out_dir}/${name}_lookup.inc PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${out_dir}/${name}.cpp PROPERTIES
    OBJECT_DEPENDS "${out_dir}/${name}.pack;${out_dir}/${name}_lookup.inc")
  target_include_directories(${target} PRIVATE ${out_dir})
  target_link_libraries(${target} PUBLIC tarnelle_config)
  tarnelle_warnings(${target})
endfunction()
