# The protections Debian gives every package it builds: fortified library calls, a
# stack protector, full RELRO with immediate binding, position-independent code and
# control-flow protection where the compiler has it. On a Debian machine the flags come
# from dpkg-buildflags itself, so they follow the distribution's own choice; elsewhere
# (the Windows cross-build) they are the toolchain's equivalents.
#
# Every target of the tree gets them, except those marked TESSALY_SANITIZED: the
# sanitizers bring their own instrumentation, and fortified calls would hide overflows
# from them. The sanitizer and fuzz builds keep their own flags.
#
# The builds are reproducible: the source and build folders never reach the binaries
# (file names in diagnostics and debug information are relative to the source tree).

include(CheckCXXCompilerFlag)

set(tessaly_hardening_compile_options "")
set(tessaly_hardening_link_options "")

# Splits a flags string into a list, leaving out the optimisation and debug levels (the
# build type decides those) and dpkg's own prefix map (which names the folder it ran in).
function(tessaly_hardening_flags_from text out_var)
  separate_arguments(flags UNIX_COMMAND "${text}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

if(TESSALY_PLATFORM STREQUAL "gtk")
  find_program(TESSALY_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TESSALY_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TESSALY_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      tessaly_hardening_flags_from("${text}" flags)
      if(kind STREQUAL "LDFLAGS")
        list(APPEND tessaly_hardening_link_options ${flags})
      else()
        list(APPEND tessaly_hardening_compile_options ${flags})
      endif()
    endforeach()
  else()
    list(APPEND tessaly_hardening_compile_options
         -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    list(APPEND tessaly_hardening_link_options -Wl,-z,relro -Wl,-z,now)
  endif()
  # Debian 12's dpkg predates its stack-clash and control-flow options (later releases
  # give them with hardening=+all); the compiler has both. The control-flow markers are
  # compiled in, but the linked program cannot claim them while the C library's start-up
  # files lack them (true of every Debian 12 program).
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TESSALY_HAVE${flag}" have_flag)
    if(NOT flag IN_LIST tessaly_hardening_compile_options)
      check_cxx_compiler_flag(${flag} ${have_flag})
      if(${have_flag})
        list(APPEND tessaly_hardening_compile_options ${flag})
      endif()
    endif()
  endforeach()
  # GCC builds position-independent executables by default on Debian; said here so that
  # a compiler configured otherwise still gives them.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  list(APPEND tessaly_hardening_link_options -pie)
elseif(TESSALY_PLATFORM STREQUAL "win32")
  # mingw-w64: fortified calls and the stack protector come with its libssp; the image
  # is relocatable at a high-entropy address and its data not executable. GCC 12 has
  # no Control Flow Guard (no -mguard=cf), so the image does not claim it.
  list(APPEND tessaly_hardening_compile_options
       -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  list(APPEND tessaly_hardening_link_options
       -fstack-protector-strong
       -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va
       # No link time in the image's header: the same sources give the same file.
       -Wl,--no-insert-timestamp)
endif()

# Keeps build paths out of the binaries: __FILE__, std::source_location and the debug
# information (its compile folder included, which goes into the build id) name files
# relative to the source or build folder. The compiler takes the last map that fits, so
# a build folder inside the source tree is mapped as a build folder.
list(APPEND tessaly_hardening_compile_options
     -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
     -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

set(tessaly_not_sanitized "$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSALY_SANITIZED>>>")
add_compile_options("$<${tessaly_not_sanitized}:${tessaly_hardening_compile_options}>")
add_link_options("$<${tessaly_not_sanitized}:${tessaly_hardening_link_options}>")
