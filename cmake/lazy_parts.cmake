# Parts of the program loaded on first use. The window toolkit, the audio
# output and the network library pull in some hundred shared libraries that a
# command-line run never needs, and the Unicode, cryptography and
# international-domain libraries take longer to load and bind than a short
# command takes to run, so `velk` does not link them: the modules that
# use them are linked into a shared object of their own per part, which is
# embedded in the program (it stays one file). For every function such a
# module defines, the program holds an entry of the same name that loads the
# part from memory on the first call into it (once), binds every entry to the
# part's own function, and jumps there; later calls take one indirect jump.
# The part's references to the rest of the program resolve against the
# program, which exports its own symbols for them (cmake/velk.dynamic).
#
#   part=rule   rule: layer:<folder> (its modules) or an external library
#               target (the modules that link it)
set(VELK_LAZY_PARTS
  "desktop=layer:desktop"
  "audio=PkgConfig::SDL2"
  "network=CURL::libcurl"
  "unicode=ICU::uc"
  "crypto=OpenSSL::Crypto"
  "idn=PkgConfig::IDN2")

# Sets `out` to the part module `m` belongs to, or "" when it is linked into
# the program.
function(_velk_lazy_part_of out m externals)
  set(found "")
  foreach(entry ${VELK_LAZY_PARTS})
    velk_split_entry("${entry}" part rule)
    if(rule MATCHES "^layer:(.*)$")
      if(VELK_LAYER_OF_${m} STREQUAL CMAKE_MATCH_1)
        set(found "${part}")
        break()
      endif()
    elseif(rule IN_LIST externals)
      set(found "${part}")
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The modules `roots` reach through their includes, themselves among them.
function(_velk_module_closure out)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo m)
    if(m IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${m})
    get_property(deps GLOBAL PROPERTY VELK_DEPS_OF_${m})
    list(APPEND todo ${deps})
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The part's shared object and the program's entries into it (a generated
# source of `velk`).
function(_velk_add_lazy_part part members out_stubs)
  set(dir "${CMAKE_BINARY_DIR}/lazy")
  file(GLOB own "${CMAKE_SOURCE_DIR}/src/*/${part}_plugin.cpp")
  if(NOT own)
    set(own "${dir}/${part}_plugin.cpp")
    file(WRITE "${own}.in" "// Generated: the ${part} part has no code of its own.\n")
    configure_file("${own}.in" "${own}" COPYONLY)
  endif()
  set(target velk_${part}_part)
  add_library(${target} MODULE ${own})
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  set(archives "")
  set(externals "")
  foreach(m ${members})
    list(APPEND archives "$<TARGET_FILE:velk_${m}>")
    get_property(e GLOBAL PROPERTY VELK_EXTERNALS_OF_${m})
    list(APPEND externals ${e})
    add_dependencies(${target} velk_${m})
  endforeach()
  list(REMOVE_DUPLICATES externals)
  # The members whole (only they: what they call in the rest of the program
  # stays undefined here and binds to the program at load).
  # A part's calls to its own functions bind inside it, never to the program's
  # entries of the same names (which another part may call, so they are exported).
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${archives}
    "LINKER:--no-whole-archive" "LINKER:-Bsymbolic-functions")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${archives})
  target_link_libraries(${target} PRIVATE velk_deps ${externals})

  set(stripped "${CMAKE_BINARY_DIR}/${target}.embedded.so")
  add_custom_command(OUTPUT "${stripped}"
    COMMAND ${CMAKE_OBJCOPY} --strip-debug "$<TARGET_FILE:${target}>" "${stripped}"
    DEPENDS ${target} VERBATIM)
  set(stubs "${dir}/${target}_entries.cpp")
  add_custom_command(OUTPUT "${stubs}"
    COMMAND ${CMAKE_COMMAND} -DVELK_PART=${part} "-DVELK_NM=${CMAKE_NM}"
      "-DVELK_ARCHIVES=$<JOIN:${archives},|>" "-DVELK_IMAGE=${stripped}" "-DVELK_OUT=${stubs}"
      -P "${CMAKE_SOURCE_DIR}/cmake/lazy_entries.cmake"
    DEPENDS "${stripped}" ${archives} "${CMAKE_SOURCE_DIR}/cmake/lazy_entries.cmake"
    VERBATIM)
  set_source_files_properties("${stubs}" PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${stripped}")
  set(${out_stubs} "${stubs}" PARENT_SCOPE)
endfunction()

# The program: src/main.cpp with every module it reaches, less those of the
# parts loaded on first use, which it enters through generated entries.
function(velk_add_program)
  _velk_scan_includes(roots "${CMAKE_SOURCE_DIR}/src/main.cpp")
  set(known "")
  foreach(r ${roots})
    if(r IN_LIST VELK_MODULES)
      list(APPEND known ${r})
    endif()
  endforeach()
  # The entries load the parts through lazy_part.
  _velk_module_closure(reached ${known} lazy_part)
  set(eager "")
  set(externals "")
  set(part_names "")
  foreach(m ${reached})
    get_property(part GLOBAL PROPERTY VELK_PART_OF_${m})
    if(part)
      list(APPEND members_${part} ${m})
      list(APPEND part_names ${part})
    else()
      list(APPEND eager ${m})
      get_property(e GLOBAL PROPERTY VELK_EXTERNALS_OF_${m})
      list(APPEND externals ${e})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES part_names)
  list(REMOVE_DUPLICATES externals)
  set(entries "")
  foreach(part ${part_names})
    _velk_add_lazy_part(${part} "${members_${part}}" stubs)
    list(APPEND entries "${stubs}")
  endforeach()
  add_executable(velk "${CMAKE_SOURCE_DIR}/src/main.cpp" ${entries})
  target_include_directories(velk PRIVATE "${CMAKE_SOURCE_DIR}/src")
  # Every module the parts may call is in the program, whether or not the
  # program's own code calls it: the modules are linked whole.
  set(archives "")
  foreach(m ${eager})
    list(APPEND archives "$<TARGET_FILE:velk_${m}>")
    add_dependencies(velk velk_${m})
  endforeach()
  target_link_options(velk PRIVATE "LINKER:--whole-archive" ${archives}
    "LINKER:--no-whole-archive"
    "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/velk.dynamic")
  set_property(TARGET velk APPEND PROPERTY LINK_DEPENDS ${archives}
    "${CMAKE_SOURCE_DIR}/cmake/velk.dynamic")
  target_link_libraries(velk PRIVATE velk_deps ${externals} ${CMAKE_DL_LIBS})
endfunction()
