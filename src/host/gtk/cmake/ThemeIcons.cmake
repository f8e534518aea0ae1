# The program's icons in the icon theme's hicolor layout, named after the application's
# identifier: built into <build>/share/icons next to <build>/bin, installed into
# <prefix>/share/icons. The program finds the folder at <executable's folder>/../share/icons.

include(GNUInstallDirs)

set(theme_icon_name ${TESSALY_IDENTIFIER})

# icons/<file> -> hicolor/<folder>/apps/<identifier>.png
set(theme_icon_sizes
  16x16.png 16x16
  24x24.png 24x24
  32x32.png 32x32
  48x48.png 48x48
  64x64.png 64x64
  128x128.png 128x128
  128x128@2x.png 128x128@2
  256x256.png 256x256)

set(theme_icon_outputs "")
list(LENGTH theme_icon_sizes theme_icon_count)
math(EXPR theme_icon_last "${theme_icon_count} - 1")
foreach(i RANGE 0 ${theme_icon_last} 2)
  math(EXPR j "${i} + 1")
  list(GET theme_icon_sizes ${i} source_name)
  list(GET theme_icon_sizes ${j} folder)
  set(source ${CMAKE_SOURCE_DIR}/icons/${source_name})
  set(built ${CMAKE_BINARY_DIR}/share/icons/hicolor/${folder}/apps/${theme_icon_name}.png)
  add_custom_command(
    OUTPUT ${built}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${built}
    DEPENDS ${source}
    COMMENT "Theme icon ${folder}"
    VERBATIM)
  list(APPEND theme_icon_outputs ${built})
  install(FILES ${source}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps
          RENAME ${theme_icon_name}.png)
endforeach()

add_custom_target(tessaly_theme_icons DEPENDS ${theme_icon_outputs})
