# The Debian package, made by CPack from the install rules of TessalyInstall.cmake:
#
#   cmake --build build && (cd build && cpack)   ->  build/packages/<name>_<version>_<arch>.deb
#
# Name and version come from the manifest (package_info.package_name, version); the
# dependencies are what dpkg-shlibdeps finds for the program and its web process module.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TESSALY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${TESSALY_VERSION})
set(CPACK_PACKAGE_VENDOR ${TESSALY_MAKER})
set(CPACK_PACKAGE_CONTACT ${TESSALY_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${TESSALY_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# Reproducible: timestamps from the last commit, and the compression dpkg-deb itself uses.
configure_file(${CMAKE_CURRENT_LIST_DIR}/TessalyPackageTime.cmake.in
               ${CMAKE_BINARY_DIR}/TessalyPackageTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/TessalyPackageTime.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
# Folders the install rules create on their way get the usual 0755, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A description paragraph in the control file's form: lines of at most 79 characters.
function(tessaly_wrap_text text width out_var)
  # Semicolons would split CMake's list of words: carried through as one other character.
  string(ASCII 31 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(lines "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER width)
      string(APPEND lines "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(REPLACE "${semicolon}" ";" text "${lines}${line}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
tessaly_wrap_text("${TESSALY_DESCRIPTION_1}" 78 tessaly_deb_paragraph_1)
tessaly_wrap_text("${TESSALY_DESCRIPTION_2}" 78 tessaly_deb_paragraph_2)

set(CPACK_DEBIAN_PACKAGE_NAME ${TESSALY_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${TESSALY_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TESSALY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${TESSALY_SYNOPSIS}\n${tessaly_deb_paragraph_1}\n\n${tessaly_deb_paragraph_2}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libwebkitgtk-6.0, libgtk-4, libbrotlidec, libicuuc and the rest, with the versions
# their symbols need; glib-networking (TLS) comes with libsoup, the engine's plug-ins with
# WebKitGTK.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Spelling dictionaries for the languages most users have; the engine checks spelling in
# the user's language when a dictionary for it is installed, and not at all without one.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary"
       hunspell-en-gb hunspell-de-de hunspell-fr hunspell-es hunspell-it hunspell-pt-br)
# The launcher and the software centre pick new files up through the triggers of
# desktop-file-utils, hicolor-icon-theme and appstream: no maintainer scripts.

include(CPack)
