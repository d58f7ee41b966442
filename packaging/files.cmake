# Files made at build time for installing: man pages compressed as Debian wants them, and the
# icon drawn in packaging/icons/tunevox.svg rendered in the sizes of the hicolor theme.
include(GNUInstallDirs)

# The facts of this release that the package, its changelog and the AppStream metadata state.
# The licence is an SPDX expression; none has been granted yet, so all rights are reserved.
set(TUNEVOX_LICENSE "LicenseRef-proprietary")
set(TUNEVOX_HOMEPAGE "https://github.com/tunevox/tunevox")
set(TUNEVOX_SCREENSHOT "https://raw.githubusercontent.com/tunevox/tunevox/main/packaging/screenshots/main-window.png")
set(TUNEVOX_CONTACT "tuneVox developers <tunevox@users.noreply.github.com>")
set(TUNEVOX_RELEASE_DATE "2027-01-03")

find_program(TUNEVOX_GZIP gzip)
find_program(TUNEVOX_RSVG_CONVERT rsvg-convert)

# Installs SOURCE into DESTINATION compressed with gzip (-9n: the same bytes at every build),
# or as it is where there is no gzip.
function(tunevox_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  if(NOT TUNEVOX_GZIP)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/packaging/${name}
    COMMAND ${TUNEVOX_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/${name}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(tv_gz_${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${destination})
endfunction()

# The sizes of the PNG icons; the SVG serves every other size.
set(TUNEVOX_ICON_SIZES 16 24 32 48 64 128 256)

# Renders the icon in every size and installs it (and the SVG) into the hicolor theme. Without
# rsvg-convert (librsvg2-bin) only the SVG is installed, and the build says so.
function(tunevox_install_icons)
  set(svg ${PROJECT_SOURCE_DIR}/packaging/icons/tunevox.svg)
  set(theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${svg} DESTINATION ${theme}/scalable/apps)
  if(NOT TUNEVOX_RSVG_CONVERT)
    message(WARNING "rsvg-convert (librsvg2-bin) not found: the PNG icons are not made or installed")
    return()
  endif()
  set(pngs)
  foreach(size ${TUNEVOX_ICON_SIZES})
    set(dir ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size})
    add_custom_command(OUTPUT ${dir}/tunevox.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${TUNEVOX_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/tunevox.png ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${dir}/tunevox.png)
    install(FILES ${dir}/tunevox.png DESTINATION ${theme}/${size}x${size}/apps)
  endforeach()
  add_custom_target(tv_icons ALL DEPENDS ${pngs})
endfunction()

# Installs the desktop entry, the AppStream metadata (its version from the project's) and the
# icons: what makes the window show in the desktop's menu and software centre.
function(tunevox_install_desktop_files)
  set(id io.github.tunevox.tunevox)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${id}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${id}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  tunevox_install_icons()
endfunction()
