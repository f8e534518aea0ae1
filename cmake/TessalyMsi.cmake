# The Windows Installer package of the cross-built program (target tessaly_msi):
#
#   cmake --build build-win32 --target tessaly_msi  ->  build-win32/packages/<name>_<version>_x64.msi
#
# Product name, version, identifier and icon come from the manifest (TESSALY_*), the shortcut's
# name from the app profile's "name", the publisher from the program file's company name
# (resources/resources.cmake; the manifest's package_info.authors when it names one). The
# engine's loader library goes in when the build was given one (TESSALY_ENGINE_LOADER_LIBRARY).
# Made by cmake/TessalyMsiBuild.cmake with wixl and msibuild (msitools) under faketime.

include(${CMAKE_SOURCE_DIR}/resources/resources.cmake)
file(READ ${TESSALY_MANIFEST_FILE} tessaly_msi_manifest)
string(JSON tessaly_msi_authors ERROR_VARIABLE tessaly_msi_no_authors
       GET "${tessaly_msi_manifest}" package_info authors)
if(tessaly_msi_authors)
  set(TESSALY_MSI_PUBLISHER "${tessaly_msi_authors}")
else()
  set(TESSALY_MSI_PUBLISHER "${TESSALY_COMPANY_NAME}")
endif()
file(READ ${TESSALY_PROFILE_FILE} tessaly_msi_profile)
string(JSON TESSALY_MSI_SHORTCUT_NAME GET "${tessaly_msi_profile}" name)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESSALY_PROFILE_FILE})

# The installed programs' icon and the shortcut's: the manifest's .ico bundle icon.
set(tessaly_msi_icon "")
foreach(icon IN LISTS TESSALY_BUNDLE_ICONS)
  if(icon MATCHES "\\.ico$" AND NOT tessaly_msi_icon)
    set(tessaly_msi_icon ${icon})
  endif()
endforeach()
if(NOT tessaly_msi_icon)
  message(FATAL_ERROR "the manifest's bundle_icons name no .ico file for the Windows package")
endif()

find_program(TESSALY_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
set(TESSALY_MSI_FILE
    ${CMAKE_BINARY_DIR}/packages/${TESSALY_PACKAGE_NAME}_${TESSALY_VERSION}_x64.msi)
# What the tests need to build the package again (another folder, another version).
set(tessaly_msi_arguments
    -DMSI_PROGRAM=$<TARGET_FILE:tessaly>
    -DMSI_ICON=${tessaly_msi_icon}
    -DMSI_TEMPLATE=${CMAKE_SOURCE_DIR}/packaging/windows/tessaly.wxs.in
    "-DMSI_PRODUCT_NAME=${TESSALY_PRODUCT_NAME}"
    "-DMSI_SHORTCUT_NAME=${TESSALY_MSI_SHORTCUT_NAME}"
    "-DMSI_PUBLISHER=${TESSALY_MSI_PUBLISHER}"
    -DMSI_IDENTIFIER=${TESSALY_IDENTIFIER}
    -DMSI_STRIP=${TESSALY_MINGW_STRIP}
    -DMSI_SOURCE_DIR=${CMAKE_SOURCE_DIR})
# Made each time the target is built (about two seconds): the commit's time, which the
# package carries, can change without any file it is made from changing.
add_custom_target(tessaly_msi
  COMMAND ${CMAKE_COMMAND} ${tessaly_msi_arguments}
          -DMSI_VERSION=${TESSALY_VERSION}
          "-DMSI_LOADER=${TESSALY_ENGINE_LOADER_LIBRARY}"
          -DMSI_OUTPUT=${TESSALY_MSI_FILE}
          -DMSI_WORK=${CMAKE_BINARY_DIR}/packaging/msi
          -P ${CMAKE_SOURCE_DIR}/cmake/TessalyMsiBuild.cmake
  BYPRODUCTS ${TESSALY_MSI_FILE}
  COMMENT "Building the Windows Installer package"
  VERBATIM)
add_dependencies(tessaly_msi tessaly)

# For the package tests, which build it again (in another folder, with another version or
# loader): the fixed arguments, one a line.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/msi-arguments.txt
     CONTENT "$<JOIN:${tessaly_msi_arguments},\n>\n")
