# Cross-building the Windows program (64-bit) with Debian's mingw-w64, posix thread
# flavour: its libstdc++ has std::thread and std::mutex, which the win32 flavour lacks.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# A build for Windows (CMAKE_SYSTEM_NAME) gets the win32 backend (TESSALY_PLATFORM) by itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tessaly_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tessaly_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tessaly_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${tessaly_mingw_prefix}-windres)
set(CMAKE_AR ${tessaly_mingw_prefix}-gcc-ar-posix)
set(CMAKE_RANLIB ${tessaly_mingw_prefix}-gcc-ranlib-posix)

# Libraries and headers come from the mingw-w64 tree only; programs (brotli, python)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${tessaly_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; a GUI program (no console) with a wide-character entry point.
# -static: one self-contained file that imports system DLLs only.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
