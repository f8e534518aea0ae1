# Reads the application manifest (src/manifest/manifest.json) once, before project(), and
# gives every value the build needs as a variable of the top-level scope, which all
# folders see:
#   TESSALY_MANIFEST_FILE        the file itself (embedded by src/manifest)
#   TESSALY_VERSION              the version as written, e.g. 1.0.0 or 1.0.0-beta.1
#   TESSALY_VERSION_CORE         its MAJOR.MINOR.PATCH: the project's version
#   TESSALY_VERSION_MAJOR, _MINOR, _PATCH
#   TESSALY_PRODUCT_NAME, TESSALY_IDENTIFIER
#   TESSALY_PACKAGE_NAME, TESSALY_PACKAGE_DESCRIPTION   package_info
#   TESSALY_FRONTEND_FOLDER      the content folder, an absolute path
#   TESSALY_BUNDLE_ICONS         the bundle's icon files, absolute paths
# Editing the manifest re-runs the configuration.

set(TESSALY_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/manifest/manifest.json)
get_filename_component(TESSALY_MANIFEST_FILE ${TESSALY_MANIFEST_FILE} ABSOLUTE)
get_filename_component(tessaly_manifest_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESSALY_MANIFEST_FILE})
file(READ ${TESSALY_MANIFEST_FILE} tessaly_manifest_text)

string(JSON TESSALY_VERSION GET "${tessaly_manifest_text}" version)
if(NOT TESSALY_VERSION MATCHES "^(([0-9]+)\\.([0-9]+)\\.([0-9]+))")
  message(FATAL_ERROR "src/manifest/manifest.json: version ${TESSALY_VERSION} does not start "
                      "with MAJOR.MINOR.PATCH")
endif()
set(TESSALY_VERSION_CORE ${CMAKE_MATCH_1})
set(TESSALY_VERSION_MAJOR ${CMAKE_MATCH_2})
set(TESSALY_VERSION_MINOR ${CMAKE_MATCH_3})
set(TESSALY_VERSION_PATCH ${CMAKE_MATCH_4})

string(JSON TESSALY_PRODUCT_NAME GET "${tessaly_manifest_text}" product_name)
string(JSON TESSALY_IDENTIFIER GET "${tessaly_manifest_text}" identifier)
string(JSON TESSALY_PACKAGE_NAME GET "${tessaly_manifest_text}" package_info package_name)
string(JSON TESSALY_PACKAGE_DESCRIPTION GET "${tessaly_manifest_text}" package_info description)

# frontend_folder is resolved against src/ ("../dist" is the top-level dist/), bundle_icons
# against the top-level folder.
string(JSON tessaly_frontend_folder GET "${tessaly_manifest_text}" frontend_folder)
get_filename_component(TESSALY_FRONTEND_FOLDER
                       ${tessaly_manifest_source_root}/src/${tessaly_frontend_folder} ABSOLUTE)
if(NOT IS_DIRECTORY ${TESSALY_FRONTEND_FOLDER})
  message(FATAL_ERROR "frontend_folder ${tessaly_frontend_folder}: ${TESSALY_FRONTEND_FOLDER} "
                      "is not a folder")
endif()
set(TESSALY_BUNDLE_ICONS "")
string(JSON tessaly_icon_count LENGTH "${tessaly_manifest_text}" bundle_icons)
if(tessaly_icon_count GREATER 0)
  math(EXPR tessaly_last_icon "${tessaly_icon_count} - 1")
  foreach(i RANGE ${tessaly_last_icon})
    string(JSON tessaly_icon GET "${tessaly_manifest_text}" bundle_icons ${i})
    if(NOT EXISTS ${tessaly_manifest_source_root}/${tessaly_icon})
      message(FATAL_ERROR "bundle icon ${tessaly_icon} does not exist")
    endif()
    list(APPEND TESSALY_BUNDLE_ICONS ${tessaly_manifest_source_root}/${tessaly_icon})
  endforeach()
endif()
