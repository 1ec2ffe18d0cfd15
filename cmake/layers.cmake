# The layers of src/, one folder each, and the check that every project include points down.
#
# A source file may include headers of its own folder and of folders of a lower rank. Within
# one rank, only the pairs listed in VELK_LAYER_PAIRS. Qt headers only in desktop/. Every
# project include names its folder ("engine/pipeline.hpp"); a bare name is only for a file
# beside the includer (the localization tables, "localization_rows.inc").
#
# Where a lower layer must reach a higher one, the lower function takes the callee as a
# parameter and the caller wires it; the table is not bent for it.
#
# Runs at configure time (velk_check_layering) and on its own for tests:
#   cmake -DVELK_LAYERS_SOURCE_DIR=<tree> -P cmake/layers.cmake

set(VELK_LAYER_RANKS
  base=0       # platform calls, text, paths, files, JSON, result, identity
  records=1    # presets, state, library, metadata, batch reports
  engine=2     # tools, probe, conversions, sequences, grids, colour, scenes
  queue=3      # batch runner and the batch kinds
  net=4        # the one HTTPS client, URL rules, versions: below everything that talks to the service
  updates=5    # app update, tool repair, diagnostics
  downloads=5  # reference links, metadata, downloads
  previews=5   # preview player, thumbnails, tiles, waveform
  cli=6        # command line: drives engine, queue and the rank-5 services
  http=7       # local HTTP API: reuses the command line's parse, validate and run steps
  shell=8      # desktop core without Qt: state, messages, update, element tree
  views=9      # view functions of the state, themes, styles, icons
  desktop=10   # Qt: reconciler, window runner, dialogs
)

# "from>to: reason" for includes between two folders of one rank.
set(VELK_LAYER_PAIRS
  "downloads>previews: the reference caches encode their proxies with the scrub atlas's encoder and fill the editing fetch's services"
)

function(_velk_layer_rank folder out)
  set(rank "")
  foreach(entry ${VELK_LAYER_RANKS})
    string(REPLACE "=" ";" kv "${entry}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    if(k STREQUAL folder)
      set(rank "${v}")
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

function(_velk_layer_pair_allowed from to out)
  set(ok FALSE)
  foreach(pair ${VELK_LAYER_PAIRS})
    if(pair MATCHES "^${from}>${to}:")
      set(ok TRUE)
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Appends one line per wrong include of `file` (a path under `root`) to the list `out`.
# `folder` is the includer's layer ("main" for the entry point: it may include any layer).
function(_velk_check_file root file folder out)
  set(bad "${${out}}")
  file(RELATIVE_PATH rel "${root}" "${file}")
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  if(folder STREQUAL "main")
    set(own 1000)
  else()
    _velk_layer_rank("${folder}" own)
  endif()
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z0-9_]*(/[^>]*)?)>")
      if(NOT folder STREQUAL "desktop")
        list(APPEND bad "layering: ${rel} includes <${CMAKE_MATCH_1}>: ${folder} may not include Qt (only desktop may)")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(inc "${CMAKE_MATCH_1}")
      if(inc MATCHES "^([a-z0-9_]+)/[a-z0-9_]+\\.hpp$")
        set(to "${CMAKE_MATCH_1}")
        _velk_layer_rank("${to}" rank)
        if(rank STREQUAL "")
          list(APPEND bad "layering: ${rel} includes \"${inc}\": ${folder} may not include ${to} (not a layer)")
        elseif(NOT to STREQUAL folder)
          if(rank GREATER own)
            list(APPEND bad "layering: ${rel} includes \"${inc}\": ${folder} (rank ${own}) may not include ${to} (rank ${rank})")
          elseif(rank EQUAL own)
            _velk_layer_pair_allowed("${folder}" "${to}" ok)
            if(NOT ok)
              list(APPEND bad "layering: ${rel} includes \"${inc}\": ${folder} may not include ${to} (same rank ${rank}, pair not listed)")
            endif()
          endif()
        endif()
      elseif(NOT inc MATCHES "/" AND EXISTS "${dir}/${inc}" AND NOT inc MATCHES "\\.hpp$")
        # a table beside its includer
      else()
        list(APPEND bad "layering: ${rel} includes \"${inc}\": ${folder} must include project headers as \"folder/name.hpp\"")
      endif()
    endif()
  endforeach()
  set(${out} "${bad}" PARENT_SCOPE)
endfunction()

# Fails the configure step with one line per wrong-way include under `root`/src.
function(velk_check_layering root)
  set(bad "")
  file(GLOB entries RELATIVE "${root}/src" "${root}/src/*")
  foreach(entry ${entries})
    set(path "${root}/src/${entry}")
    if(IS_DIRECTORY "${path}")
      _velk_layer_rank("${entry}" rank)
      if(rank STREQUAL "")
        list(APPEND bad "layering: src/${entry}/ is not a layer (add it to the table in cmake/layers.cmake)")
        continue()
      endif()
      file(GLOB_RECURSE files "${path}/*.hpp" "${path}/*.cpp" "${path}/*.inc")
      foreach(f ${files})
        _velk_check_file("${root}" "${f}" "${entry}" bad)
      endforeach()
    elseif(entry MATCHES "\\.(cpp|hpp)$")
      _velk_check_file("${root}" "${path}" "main" bad)
    endif()
  endforeach()
  if(bad)
    # A leading space keeps CMake from wrapping the lines: one line per include.
    list(JOIN bad "\n " text)
    message(FATAL_ERROR " ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VELK_LAYERS_SOURCE_DIR)
  velk_check_layering("${VELK_LAYERS_SOURCE_DIR}")
endif()
