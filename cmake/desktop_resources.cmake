# What the desktop compiles in as Qt resources: the window icon and the studio
# logo (rendered from resources/desktop/*.svg by scripts/render_assets.sh), and
# the interface fonts. A missing font stops the configure step naming where it
# comes from; the Pretendard files are checked against their pinned digests.

set(VELK_PRETENDARD_DIR "${CMAKE_SOURCE_DIR}/third_party/pretendard")
set(VELK_PRETENDARD_FILES
  "Pretendard-Regular.otf=3ffbacde6ab8411f1d2db54bb9b1f0b3ee2a738932033722cf0388c06aed1c93"
  "Pretendard-Medium.otf=d39e50e4bb52b4993b6a4eeb821a171254745bd824446af01e1f616b89fface0")

function(velk_add_desktop_resources)
  if(NOT TARGET velk_window_icon OR NOT TARGET velk_fonts)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Core)
  qt6_add_resources(velk_window_icon velk_desktop_images
    PREFIX "/velk"
    BASE "${CMAKE_SOURCE_DIR}/resources/desktop"
    FILES "${CMAKE_SOURCE_DIR}/resources/desktop/window_icon.png"
          "${CMAKE_SOURCE_DIR}/resources/desktop/studio_logo.png")

  set(font_files "")
  foreach(entry ${VELK_PRETENDARD_FILES})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 digest)
    set(path "${VELK_PRETENDARD_DIR}/${file}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "font ${file} is missing: scripts/setup.sh fetches it from the npm "
        "package pretendard into third_party/pretendard/")
    endif()
    file(SHA256 "${path}" actual)
    if(NOT actual STREQUAL digest)
      message(FATAL_ERROR "font ${path} does not match its pinned SHA-256 (npm package "
        "pretendard); run scripts/setup.sh again")
    endif()
    set_source_files_properties("${path}" PROPERTIES QT_RESOURCE_ALIAS "${file}")
    list(APPEND font_files "${path}")
  endforeach()
  find_file(VELK_NOTO_CJK NotoSansCJK-Regular.ttc
    PATHS /usr/share/fonts/opentype/noto NO_DEFAULT_PATH)
  if(NOT VELK_NOTO_CJK)
    message(FATAL_ERROR "font NotoSansCJK-Regular.ttc is missing: install the Debian package "
      "fonts-noto-cjk (scripts/setup.sh)")
  endif()
  set_source_files_properties("${VELK_NOTO_CJK}" PROPERTIES QT_RESOURCE_ALIAS
    "NotoSansCJK-Regular.ttc")
  list(APPEND font_files "${VELK_NOTO_CJK}")
  qt6_add_resources(velk_fonts velk_desktop_fonts
    PREFIX "/velk/fonts"
    BIG_RESOURCES
    FILES ${font_files})
endfunction()
