# tessaly_program_resources(OUT_VAR): writes the program file's resource script into the
# build tree and names it in OUT_VAR. Product name and version are the manifest's
# (TESSALY_PRODUCT_NAME, TESSALY_VERSION_*: cmake/TessalyManifest.cmake).
set(TESSALY_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})
# The maker's name, shown as the file's company.
set(TESSALY_COMPANY_NAME "Orvanta")

function(tessaly_program_resources out_var)
  set(TESSALY_RC_PRODUCT ${TESSALY_PRODUCT_NAME})
  set(TESSALY_RC_VERSION ${TESSALY_VERSION})
  set(TESSALY_RC_VERSION_COMMAS
      "${TESSALY_VERSION_MAJOR},${TESSALY_VERSION_MINOR},${TESSALY_VERSION_PATCH},0")
  set(TESSALY_RC_COMPANY ${TESSALY_COMPANY_NAME})
  set(TESSALY_RC_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
  set(TESSALY_RC_MANIFEST_FILE ${TESSALY_RESOURCES_DIR}/tessaly.manifest)
  foreach(text IN ITEMS "${TESSALY_RC_PRODUCT}" "${TESSALY_RC_COMPANY}" "${TESSALY_RC_ICON_FILE}"
                        "${TESSALY_RC_MANIFEST_FILE}")
    if(text MATCHES "[\"\\\\]")
      message(FATAL_ERROR "resource text ${text} may not hold a quotation mark or backslash")
    endif()
  endforeach()
  set(output ${CMAKE_BINARY_DIR}/resources/tessaly.rc)
  configure_file(${TESSALY_RESOURCES_DIR}/tessaly.rc.in ${output} @ONLY)
  # The script names these files; windres reads them when it compiles the script.
  set_source_files_properties(${output} PROPERTIES
    OBJECT_DEPENDS "${TESSALY_RC_ICON_FILE};${TESSALY_RC_MANIFEST_FILE}")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
