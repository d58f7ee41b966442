# The Debian package: cmake --build BUILD --target package makes tunevox_VERSION_ARCH.deb with
# both programs, their manual pages, the desktop entry, the AppStream metadata, the icons and
# the bash completion, depending on the packages of the shared libraries the programs link.
include(${PROJECT_SOURCE_DIR}/packaging/files.cmake)

if(NOT TUNEVOX_GUI)
  message(STATUS "TUNEVOX_GUI is off: a package made now holds tunevox-cli only")
endif()

# The changelog and copyright Debian wants in /usr/share/doc/tunevox.
execute_process(COMMAND date -u -R -d "${TUNEVOX_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE TUNEVOX_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
tunevox_install_gzipped(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunevox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tuneVox")
set(CPACK_PACKAGE_CONTACT "${TUNEVOX_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps MP3 files in order by their ID3v1 tags")
set(CPACK_PACKAGE_DESCRIPTION "tuneVox reads the ID3v1 tags and audio stream facts of a folder tree's
MP3 files into a database of its own, finds tracks with a regular expression
and shows them in an editable grid. It writes tags (keeping the ID3v2 tag in
step), fills them from file names or ID3v2 tags, renames and moves files after
their tags, finds duplicates, and undoes any change made to the files.
.
The package holds the window, tunevox, and the command-line tool tunevox-cli,
which does the same on the same database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TUNEVOX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
