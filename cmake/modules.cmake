# One static library per module of src/<layer>/ (a .cpp with its .hpp), named velk_<module>;
# module names are unique across layers. A module links the modules whose headers it includes
# ("engine/pipeline.hpp"), found by scanning its sources, so a new module needs no edit here.
# Tests (tests/<layer>/*_test.cpp) and benchmarks (bench/*_bench.cpp) are found the same way.
# Only modules of desktop/ link Qt.

# Splits an entry "key=value" of a table.
function(velk_split_entry entry key value)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} k)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 v)
  set(${key} "${k}" PARENT_SCOPE)
  set(${value} "${v}" PARENT_SCOPE)
endfunction()

# The lines of the files in ARGN that match `regex` (a file that is gone has
# none); the configure step runs again when one of them changes.
function(_velk_matching_lines out regex)
  set(found "")
  foreach(f ${ARGN})
    if(EXISTS "${f}")
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
      file(STRINGS "${f}" lines REGEX "${regex}")
      list(APPEND found ${lines})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(_velk_scan_includes out)
  _velk_matching_lines(lines "^[ \t]*#[ \t]*include[ \t]+\"[a-z0-9_]+/[a-z0-9_]+\\.hpp\"" ${ARGN})
  set(found "")
  foreach(l ${lines})
    string(REGEX REPLACE ".*\"[a-z0-9_]+/([a-z0-9_]+)\\.hpp\".*" "\\1" m "${l}")
    list(APPEND found "${m}")
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# External libraries a module links when one of its own sources includes
# their headers ("<curl/curl.h>"): "header prefix=targets". A module gets only
# what it uses; tests, benchmarks and tools get all of them (velk_test_deps).
set(VELK_EXTERNAL_HEADERS
  "curl/=CURL::libcurl"
  "SDL=PkgConfig::SDL2"
  "unicode/=ICU::uc ICU::i18n"
  "openssl/=OpenSSL::SSL OpenSSL::Crypto"
  "idn2.h=PkgConfig::IDN2"
  "fontconfig/=PkgConfig::FONTCONFIG"
  "boost/=Boost::headers")

function(_velk_scan_externals out)
  _velk_matching_lines(lines "^[ \t]*#[ \t]*include[ \t]+<" ${ARGN})
  set(found "")
  foreach(entry ${VELK_EXTERNAL_HEADERS})
    velk_split_entry("${entry}" prefix targets)
    string(REPLACE "." "\\." prefix_re "${prefix}")
    foreach(l ${lines})
      if(l MATCHES "<${prefix_re}")
        separate_arguments(targets)
        list(APPEND found ${targets})
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(velk_add_modules)
  file(GLOB cpps CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*/*.cpp")
  set(modules "")
  foreach(cpp ${cpps})
    get_filename_component(m "${cpp}" NAME_WE)
    get_filename_component(dir "${cpp}" DIRECTORY)
    get_filename_component(layer "${dir}" NAME)
    # <name>_plugin.cpp is the shared object side of a part loaded on first use.
    if(m MATCHES "_plugin$")
      continue()
    endif()
    if(m IN_LIST modules)
      message(FATAL_ERROR "module name ${m} is used twice (src/${layer}/ and src/${VELK_LAYER_OF_${m}}/)")
    endif()
    list(APPEND modules "${m}")
    set(VELK_LAYER_OF_${m} "${layer}")
    set(VELK_SOURCE_OF_${m} "${cpp}")
  endforeach()
  set(VELK_MODULES "${modules}" CACHE INTERNAL "")
  foreach(m ${modules})
    add_library(velk_${m} STATIC "${VELK_SOURCE_OF_${m}}")
    # The shell's modules call each other both ways: repeat them on the link line.
    set_property(TARGET velk_${m} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
    target_include_directories(velk_${m} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(velk_${m} PUBLIC velk_deps)
    string(REGEX REPLACE "\\.cpp$" ".hpp" hpp "${VELK_SOURCE_OF_${m}}")
    _velk_scan_externals(externals "${hpp}" "${VELK_SOURCE_OF_${m}}")
    if(VELK_LAYER_OF_${m} STREQUAL "desktop")
      find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Concurrent)
      list(APPEND externals Qt6::Widgets Qt6::Svg Qt6::Concurrent)
    endif()
    target_link_libraries(velk_${m} PUBLIC ${externals})
    set_property(GLOBAL PROPERTY VELK_EXTERNALS_OF_${m} "${externals}")
    _velk_lazy_part_of(part ${m} "${externals}")
    set_property(GLOBAL PROPERTY VELK_PART_OF_${m} "${part}")
    if(part)
      # Linked into a shared object as well as into the tests.
      set_property(TARGET velk_${m} PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
  foreach(m ${modules})
    string(REGEX REPLACE "\\.cpp$" ".hpp" hpp "${VELK_SOURCE_OF_${m}}")
    _velk_scan_includes(deps "${hpp}" "${VELK_SOURCE_OF_${m}}")
    set(module_deps "")
    foreach(d ${deps})
      if(NOT d STREQUAL m AND d IN_LIST modules)
        target_link_libraries(velk_${m} PUBLIC velk_${d})
        list(APPEND module_deps ${d})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY VELK_DEPS_OF_${m} "${module_deps}")
  endforeach()
  _velk_add_image_plugin()
  if(EXISTS "${CMAKE_SOURCE_DIR}/src/main.cpp")
    velk_add_program()
    # The default colour configuration is looked up beside the executable.
    add_custom_command(TARGET velk POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory
        "${CMAKE_SOURCE_DIR}/resources/aces_1.2" "$<TARGET_FILE_DIR:velk>/aces_1.2")
  endif()
endfunction()

# The image library and the libraries it needs take some 0.4 s to load and
# bind, so the program does not link it: base/image_plugin.cpp is a shared
# object of its own, linked with the image library alone, whose stripped file
# is embedded in velk_image_decoder (loaded from memory on the first decode).
function(_velk_add_image_plugin)
  add_library(velk_image_plugin MODULE "${CMAKE_SOURCE_DIR}/src/base/image_plugin.cpp")
  target_include_directories(velk_image_plugin PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(velk_image_plugin PRIVATE PkgConfig::OIIO)
  set_target_properties(velk_image_plugin PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(velk_image_plugin PRIVATE -Wl,--no-undefined)
  set(stripped "${CMAKE_BINARY_DIR}/velk_image_plugin.embedded.so")
  add_custom_command(OUTPUT "${stripped}"
    COMMAND ${CMAKE_OBJCOPY} --strip-debug "$<TARGET_FILE:velk_image_plugin>" "${stripped}"
    DEPENDS velk_image_plugin VERBATIM)
  set(blob "${CMAKE_BINARY_DIR}/velk_image_plugin_blob.cpp")
  file(WRITE "${blob}.in" [=[
// Generated: the image library's shared object, embedded.
__asm__(R"(
  .section .rodata.velk_image_plugin,"a"
  .balign 64
  .globl velk_image_plugin_start
velk_image_plugin_start:
  .incbin "@stripped@"
  .globl velk_image_plugin_end
velk_image_plugin_end:
  .previous
)");
]=])
  configure_file("${blob}.in" "${blob}" @ONLY)
  set_source_files_properties("${blob}" PROPERTIES OBJECT_DEPENDS "${stripped}")
  add_custom_target(velk_image_plugin_embedded DEPENDS "${stripped}")
  target_sources(velk_image_decoder PRIVATE "${blob}")
  add_dependencies(velk_image_decoder velk_image_plugin_embedded)
endfunction()

# A test or benchmark that makes its pictures with the image library itself
# links it directly.
function(_velk_link_image_library_if_included target source)
  file(STRINGS "${source}" uses REGEX "^#include <OpenImageIO/")
  if(uses)
    target_link_libraries(${target} PRIVATE PkgConfig::OIIO)
  endif()
endfunction()

# A test file may carry a line "// test-labels: tools gui" (default: unit).
# Programs a test starts (tests/support/<name>_helper.cpp, on Qt Widgets) are
# built before every test whose source names them.
function(velk_add_tests)
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*_helper.cpp")
  set(helper_names)
  foreach(h ${helpers})
    get_filename_component(helper "${h}" NAME_WE)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(${helper} "${h}")
    target_link_libraries(${helper} PRIVATE Qt6::Widgets)
    list(APPEND helper_names ${helper})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*_test.cpp"
    "${CMAKE_SOURCE_DIR}/tests/*/*_test.cpp")
  foreach(t ${tests})
    get_filename_component(name "${t}" NAME_WE)
    add_executable(${name} "${t}")
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main velk_test_deps)
    target_compile_definitions(${name} PRIVATE
      VELK_TEST_DIR="${CMAKE_SOURCE_DIR}/tests"
      VELK_BINARY_DIR="${CMAKE_BINARY_DIR}")
    _velk_scan_includes(deps "${t}")
    foreach(d ${deps})
      if(d IN_LIST VELK_MODULES)
        target_link_libraries(${name} PRIVATE velk_${d})
      endif()
    endforeach()
    foreach(tool ${VELK_TOOL_LIBRARIES})
      file(STRINGS "${t}" uses_tool REGEX "^#include \"${tool}/")
      if(uses_tool)
        target_link_libraries(${name} PRIVATE velk_tool_${tool})
      endif()
    endforeach()
    _velk_link_image_library_if_included(${name} "${t}")
    file(STRINGS "${t}" label_line REGEX "^// test-labels:")
    set(labels unit)
    if(label_line)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" labels "${label_line}")
      separate_arguments(labels)
    endif()
    if("gui" IN_LIST labels)
      find_package(Qt6 REQUIRED COMPONENTS Test)
      target_link_libraries(${name} PRIVATE Qt6::Test)
    endif()
    # Only tests that run the built executable wait for it.
    file(STRINGS "${t}" runs_binary REGEX "VELK_BINARY_DIR")
    if(runs_binary AND TARGET velk)
      add_dependencies(${name} velk)
    endif()
    foreach(helper ${helper_names})
      file(STRINGS "${t}" names_helper REGEX "${helper}")
      if(names_helper)
        add_dependencies(${name} ${helper})
      endif()
    endforeach()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 600
      ENVIRONMENT "VELK_TEST_DIR=${CMAKE_SOURCE_DIR}/tests")
  endforeach()
endfunction()

function(velk_add_benches)
  find_package(benchmark QUIET)
  file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*_bench.cpp")
  foreach(b ${benches})
    get_filename_component(name "${b}" NAME_WE)
    add_executable(${name} "${b}")
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/bench"
      "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE velk_test_deps)
    _velk_scan_includes(deps "${b}")
    foreach(d ${deps})
      if(d IN_LIST VELK_MODULES)
        target_link_libraries(${name} PRIVATE velk_${d})
      endif()
    endforeach()
    _velk_link_image_library_if_included(${name} "${b}")
  endforeach()
endfunction()

# Programs for people to look at (tools/<name>.cpp), linked like the benchmarks.
# A program whose parts its tests check keeps them in tools/<name>/ (a .cpp
# with its .hpp each), built as the library velk_tool_<name>: the program and
# every test that includes "<name>/..." link it.
function(velk_add_tools)
  set(tool_libraries "")
  file(GLOB programs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/*.cpp")
  foreach(p ${programs})
    get_filename_component(name "${p}" NAME_WE)
    add_executable(${name} "${p}")
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PRIVATE velk_test_deps)
    file(GLOB parts CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/${name}/*.cpp")
    if(parts)
      file(GLOB part_headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/${name}/*.hpp")
      add_library(velk_tool_${name} STATIC ${parts})
      target_include_directories(velk_tool_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src"
        "${CMAKE_SOURCE_DIR}/tools")
      target_link_libraries(velk_tool_${name} PUBLIC velk_test_deps)
      _velk_scan_includes(part_deps ${parts} ${part_headers})
      foreach(d ${part_deps})
        if(d IN_LIST VELK_MODULES)
          target_link_libraries(velk_tool_${name} PUBLIC velk_${d})
        endif()
      endforeach()
      target_link_libraries(${name} PRIVATE velk_tool_${name})
      list(APPEND tool_libraries ${name})
    endif()
    _velk_scan_includes(deps "${p}")
    foreach(d ${deps})
      if(d IN_LIST VELK_MODULES)
        target_link_libraries(${name} PRIVATE velk_${d})
      endif()
    endforeach()
  endforeach()
  set(VELK_TOOL_LIBRARIES "${tool_libraries}" CACHE INTERNAL "")
endfunction()
