# Builds the Windows Installer package (cmake -P), the same bytes every time for the same
# inputs: the files are staged with the commit's time, wixl and msibuild run at that time
# (faketime), and every GUID is derived from the identifier (and, where it must change,
# the version or the files' hash), never drawn at random.
#
#   cmake -DMSI_OUTPUT=x.msi -DMSI_WORK=folder -DMSI_PROGRAM=tessaly.exe [-DMSI_LOADER=dll]
#         -DMSI_ICON=icon.ico -DMSI_TEMPLATE=tessaly.wxs.in -DMSI_PRODUCT_NAME=...
#         -DMSI_SHORTCUT_NAME=... -DMSI_VERSION=1.0.0 -DMSI_PUBLISHER=... -DMSI_IDENTIFIER=...
#         -DMSI_STRIP=x86_64-w64-mingw32-strip -DMSI_SOURCE_DIR=checkout -P TessalyMsiBuild.cmake
#
# The time is the last commit's in MSI_SOURCE_DIR, as the Debian package takes it; a
# SOURCE_DATE_EPOCH in the environment wins.
#
# MSI_VERSION is the manifest's version; the package's ProductVersion is its
# MAJOR.MINOR.PATCH (Windows Installer compares only numbers).

cmake_minimum_required(VERSION 3.25)

foreach(variable MSI_OUTPUT MSI_WORK MSI_PROGRAM MSI_ICON MSI_TEMPLATE MSI_PRODUCT_NAME
                 MSI_SHORTCUT_NAME MSI_VERSION MSI_PUBLISHER MSI_IDENTIFIER MSI_STRIP MSI_SOURCE_DIR)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "TessalyMsiBuild: ${variable} is not set")
  endif()
endforeach()
if(NOT MSI_VERSION MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "TessalyMsiBuild: version ${MSI_VERSION} does not start with MAJOR.MINOR.PATCH")
endif()
set(msi_product_version ${CMAKE_MATCH_1})
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MSI_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${MSI_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE MSI_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT MSI_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TessalyMsiBuild: no commit time in ${MSI_SOURCE_DIR} and no "
                      "SOURCE_DATE_EPOCH")
endif()
foreach(tool wixl msibuild faketime)
  find_program(msi_${tool} ${tool})
  if(NOT msi_${tool})
    message(FATAL_ERROR "TessalyMsiBuild: ${tool} not found (packages wixl, msitools, faketime)")
  endif()
endforeach()

# Every GUID of the package lives in a namespace of the identifier's own.
set(dns_namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8)
string(UUID namespace NAMESPACE ${dns_namespace} NAME "${MSI_IDENTIFIER}" TYPE SHA1)
function(msi_guid out_var name)
  string(UUID guid NAMESPACE ${namespace} NAME "${name}" TYPE SHA1 UPPER)
  set(${out_var} ${guid} PARENT_SCOPE)
endfunction()
# The same for every version: the upgrade code and the components (a component keeps its
# GUID while its key path stays). The product code is new with each version.
msi_guid(MSI_UPGRADE_CODE "upgrade-code")
msi_guid(MSI_PRODUCT_CODE "product-code/${MSI_VERSION}")
msi_guid(MSI_GUID_PROGRAMS_FOLDER "component/UserProgramsFolder")
msi_guid(MSI_GUID_PROGRAM "component/Program")
msi_guid(MSI_GUID_LOADER "component/EngineLoader")
msi_guid(MSI_GUID_SHORTCUT "component/StartMenuShortcut")

# The tools below run at the commit's time (faketime): strip writes the time into the
# program's header, wixl and msibuild into the summary.
set(ENV{TZ} UTC)
set(ENV{SOURCE_DATE_EPOCH} ${MSI_EPOCH})
execute_process(COMMAND date -u -d @${MSI_EPOCH} "+%Y-%m-%d %H:%M:%S"
                OUTPUT_VARIABLE time_text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(fixed_time ${msi_faketime} "${time_text}")

# Staging: the program without its debug information (which stays in the build tree), the
# loader library when given, the icon; all with the commit's time, which the cabinet keeps.
file(REMOVE_RECURSE ${MSI_WORK})
file(MAKE_DIRECTORY ${MSI_WORK})
get_filename_component(MSI_PROGRAM_NAME ${MSI_PROGRAM} NAME)
execute_process(COMMAND ${fixed_time} ${MSI_STRIP} --strip-all -o ${MSI_WORK}/${MSI_PROGRAM_NAME}
                        ${MSI_PROGRAM}
                COMMAND_ERROR_IS_FATAL ANY)

file(COPY_FILE ${MSI_ICON} ${MSI_WORK}/product.ico)
set(staged ${MSI_WORK}/${MSI_PROGRAM_NAME} ${MSI_WORK}/product.ico)
set(MSI_LOADER_COMPONENT "")
set(MSI_LOADER_COMPONENT_REF "")
if(MSI_LOADER)
  # The name the program loads it by, whatever the given file is called.
  file(COPY_FILE ${MSI_LOADER} ${MSI_WORK}/WebView2Loader.dll)
  list(APPEND staged ${MSI_WORK}/WebView2Loader.dll)
  set(MSI_LOADER_COMPONENT
"            <Component Id=\"EngineLoader\" Guid=\"${MSI_GUID_LOADER}\" Win64=\"yes\">
              <File Id=\"EngineLoader\" Name=\"WebView2Loader.dll\" Source=\"WebView2Loader.dll\"
                    KeyPath=\"yes\"/>
            </Component>")
  set(MSI_LOADER_COMPONENT_REF "      <ComponentRef Id=\"EngineLoader\"/>")
endif()
set(contents "")
foreach(file IN LISTS staged)
  file(SHA256 ${file} hash)
  get_filename_component(name ${file} NAME)
  string(APPEND contents "${name} ${hash}\n")
  execute_process(COMMAND touch -h -d @${MSI_EPOCH} ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Text for XML attributes.
function(msi_xml out_var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
set(raw_product_name "${MSI_PRODUCT_NAME}")
set(raw_publisher "${MSI_PUBLISHER}")
foreach(variable MSI_PRODUCT_NAME MSI_SHORTCUT_NAME MSI_PUBLISHER)
  if(NOT variable STREQUAL "MSI_PUBLISHER" AND "${${variable}}" MATCHES "[\\\\/:*?\"<>|]|\\$\\(")
    message(FATAL_ERROR "TessalyMsiBuild: ${variable} \"${${variable}}\" names a folder or a "
                        "shortcut and may not hold \\ / : * ? \" < > | or $(")
  endif()
  msi_xml(${variable} "${${variable}}")
endforeach()
set(MSI_VERSION ${msi_product_version})
msi_xml(MSI_REGISTRY_KEY "Software\\${raw_publisher}\\${raw_product_name}")
configure_file(${MSI_TEMPLATE} ${MSI_WORK}/package.wxs @ONLY)

# The shortcut's application user model id, which wixl has no element for: a table of its
# own (Windows Installer 5), imported into the package.
file(WRITE ${MSI_WORK}/MsiShortcutProperty.idt
     "MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue\n"
     "s72\ts72\ts0\ts0\n"
     "MsiShortcutProperty\tMsiShortcutProperty\n"
     "AppUserModelId\tStartMenuShortcut\tSystem.AppUserModel.ID\t${MSI_IDENTIFIER}\n")

# The package code names this exact package: another build of the same version with other
# files or another description of them is another package.
foreach(file package.wxs MsiShortcutProperty.idt)
  file(SHA256 ${MSI_WORK}/${file} hash)
  string(APPEND contents "${file} ${hash}\n")
endforeach()
msi_guid(msi_package_code "package-code/${MSI_VERSION}/${contents}")

# In the staging folder: the sources are named relative to it.
execute_process(COMMAND ${fixed_time} ${msi_wixl} -a x64 -o package.msi package.wxs
                WORKING_DIRECTORY ${MSI_WORK} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${fixed_time} ${msi_msibuild} package.msi -i MsiShortcutProperty.idt
                WORKING_DIRECTORY ${MSI_WORK} COMMAND_ERROR_IS_FATAL ANY)
# The summary: title, author, the 64-bit template and the package code.
execute_process(COMMAND ${fixed_time} ${msi_msibuild} package.msi
                        -s "${raw_product_name}" "${raw_publisher}" "x64;1033" "{${msi_package_code}}"
                WORKING_DIRECTORY ${MSI_WORK} COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(output_folder ${MSI_OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_folder})
file(COPY_FILE ${MSI_WORK}/package.msi ${MSI_OUTPUT})
file(SHA256 ${MSI_OUTPUT} msi_hash)
message(STATUS "${MSI_OUTPUT}: ${msi_hash}")
