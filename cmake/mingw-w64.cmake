# Cross-building the Windows console program with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix): x86_64, POSIX threads for std::thread, and
# every library linked in, so that volmeter.exe runs on its own.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOLMETER_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VOLMETER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOLMETER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOLMETER_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VOLMETER_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VOLMETER_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VOLMETER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL of the compiler's to copy along (libstdc++, libgcc, winpthread).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The build runs its own tools (the help file's maker) and the tests under
# Wine; WINEPREFIX, when set, says which prefix.
find_program(VOLMETER_WINE NAMES wine wine64 wine-stable)
if(VOLMETER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${VOLMETER_WINE})
endif()
