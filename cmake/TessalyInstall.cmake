# What `cmake --install` puts under the prefix, for Linux desktops:
#
#   bin/tessaly                                   the program
#   lib/tessaly/web-process/navigation-guard.so   its web content process module
#   share/icons/hicolor/<size>/apps/<id>.png      the icons (src/host/gtk/cmake/ThemeIcons.cmake)
#   share/icons/hicolor/scalable/apps/<id>.svg    the icon drawing
#   share/applications/<id>.desktop               the launcher's entry
#   share/metainfo/<id>.metainfo.xml              the software centre's description
#   share/man/man1/tessaly.1.gz                   the manual page
#   share/doc/<package>/{copyright,changelog.gz}  the package's documents
#
# <id> is the manifest's identifier. The program finds its module and its icons relative
# to its own folder, so the installed tree keeps the build tree's layout (bin/ beside lib/
# and share/) whatever the prefix.

include(GNUInstallDirs)

set(tessaly_packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(tessaly_packaging_build_dir ${CMAKE_BINARY_DIR}/packaging)

# The application's identity: the manifest's TESSALY_* values (cmake/TessalyManifest.cmake)
# and the shipped app profile's domain.
set(tessaly_package_description "${TESSALY_PACKAGE_DESCRIPTION}")
file(READ ${TESSALY_PROFILE_FILE} tessaly_install_profile)
string(JSON tessaly_service_domain GET "${tessaly_install_profile}" domain)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESSALY_PROFILE_FILE})

# Words for people: the launcher's comment, the software centre, the package, the manual.
# The manifest's package description wins once it holds one.
set(TESSALY_MAKER "Orvanta")
set(TESSALY_SUMMARY "The ${TESSALY_PRODUCT_NAME} service in its own window")
set(TESSALY_SYNOPSIS "desktop app for the ${TESSALY_PRODUCT_NAME} service")
if(NOT tessaly_package_description STREQUAL "")
  set(TESSALY_SUMMARY "${tessaly_package_description}")
  set(TESSALY_SYNOPSIS "${tessaly_package_description}")
endif()
set(TESSALY_DESCRIPTION_1
  "${TESSALY_PRODUCT_NAME} Desktop shows the ${TESSALY_PRODUCT_NAME} service in a window of its own, through the system's web engine (WebKitGTK). Pages of the service stay in the window; links to other sites, mail and telephone addresses open in the desktop's default programs.")
set(TESSALY_DESCRIPTION_2
  "Your sign-in and the service's stored data are kept in your own profile folder from one run to the next. The program needs a connection to the service.")
# The day this version was released: bump it together with the manifest's version.
set(TESSALY_RELEASE_DATE 2026-12-17)
set(TESSALY_HOMEPAGE "https://${tessaly_service_domain}/" CACHE STRING
    "The product's home page, named in the software centre's description")
set(TESSALY_SCREENSHOT_URL
    "https://${tessaly_service_domain}/desktop/screenshots/main-window.png" CACHE STRING
    "Where packaging/linux/screenshot-main-window.png is published")
set(TESSALY_MAINTAINER "${TESSALY_MAKER} <packages@orvanta.example>" CACHE STRING
    "The package's maintainer: name <mail address>")

# The installed tree mirrors the build tree: programs in bin/, the web process module in
# lib/tessaly/web-process, as the program's relative paths expect.
file(RELATIVE_PATH tessaly_program_dir ${CMAKE_BINARY_DIR} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
get_target_property(tessaly_guard_output_dir tessaly_navigation_guard LIBRARY_OUTPUT_DIRECTORY)
file(RELATIVE_PATH tessaly_guard_dir ${CMAKE_BINARY_DIR} ${tessaly_guard_output_dir})
get_target_property(TESSALY_PROGRAM tessaly OUTPUT_NAME)
if(NOT TESSALY_PROGRAM)
  set(TESSALY_PROGRAM tessaly)
endif()
string(TOUPPER ${TESSALY_PROGRAM} TESSALY_PROGRAM_UPPER)

install(TARGETS tessaly RUNTIME DESTINATION ${tessaly_program_dir})
install(TARGETS tessaly_navigation_guard LIBRARY DESTINATION ${tessaly_guard_dir})

install(FILES ${CMAKE_SOURCE_DIR}/icons/source/tessaly.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TESSALY_IDENTIFIER}.svg)

configure_file(${tessaly_packaging_dir}/linux/application.metainfo.xml.in
               ${tessaly_packaging_build_dir}/${TESSALY_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${tessaly_packaging_build_dir}/${TESSALY_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop entry names the program by its bare name where the prefix's bin/ is on
# everyone's PATH, by its full path elsewhere; the prefix is known only when installing.
set(tessaly_desktop_entry ${TESSALY_IDENTIFIER}.desktop)
set(TESSALY_DESKTOP_EXEC "@TESSALY_DESKTOP_EXEC@")  # kept for the second pass
configure_file(${tessaly_packaging_dir}/linux/application.desktop.in
               ${tessaly_packaging_build_dir}/application.desktop.in.configured @ONLY)
install(CODE "
  set(program_dir \"\${CMAKE_INSTALL_PREFIX}/${tessaly_program_dir}\")
  if(program_dir STREQUAL \"/usr/bin\" OR program_dir STREQUAL \"/usr/local/bin\")
    set(TESSALY_DESKTOP_EXEC \"${TESSALY_PROGRAM}\")
  else()
    set(TESSALY_DESKTOP_EXEC \"\${program_dir}/${TESSALY_PROGRAM}\")
  endif()
  configure_file(\"${tessaly_packaging_build_dir}/application.desktop.in.configured\"
                 \"${tessaly_packaging_build_dir}/install/${tessaly_desktop_entry}\" @ONLY)
  file(INSTALL \"${tessaly_packaging_build_dir}/install/${tessaly_desktop_entry}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# Compressed documents, as Debian keeps them: gzip -9n leaves out the name and the time.
find_program(TESSALY_GZIP gzip REQUIRED)
configure_file(${tessaly_packaging_dir}/linux/program.1.in
               ${tessaly_packaging_build_dir}/${TESSALY_PROGRAM}.1 @ONLY)
# The release day in the changelog's form (RFC 2822), at noon UTC.
execute_process(COMMAND date -u -R -d "${TESSALY_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE TESSALY_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${tessaly_packaging_dir}/debian/changelog.in
               ${tessaly_packaging_build_dir}/changelog @ONLY)

set(tessaly_compressed_docs "")
foreach(doc ${TESSALY_PROGRAM}.1 changelog)
  add_custom_command(
    OUTPUT ${tessaly_packaging_build_dir}/${doc}.gz
    COMMAND ${TESSALY_GZIP} -9nfk ${doc}
    DEPENDS ${tessaly_packaging_build_dir}/${doc}
    WORKING_DIRECTORY ${tessaly_packaging_build_dir}
    COMMENT "Compressing ${doc}"
    VERBATIM)
  list(APPEND tessaly_compressed_docs ${tessaly_packaging_build_dir}/${doc}.gz)
endforeach()
add_custom_target(tessaly_packaging_docs ALL DEPENDS ${tessaly_compressed_docs})

install(FILES ${tessaly_packaging_build_dir}/${TESSALY_PROGRAM}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tessaly_packaging_dir}/debian/copyright
              ${tessaly_packaging_build_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TESSALY_PACKAGE_NAME})
