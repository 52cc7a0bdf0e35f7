# Cross build for 64-bit Arm (aarch64) with Debian's g++-aarch64-linux-gnu.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DARM64_SYSROOT=<folder> ...
#
# ARM64_SYSROOT is a folder holding Debian arm64 packages unpacked with
# dpkg-deb -x (scripts/arm64-sysroot makes it): the libraries we link against,
# their headers and CMake/pkg-config files, and the arm64 C and C++ runtime
# that the test programs load under qemu-user. The compiler keeps its own
# target headers and libraries (/usr/aarch64-linux-gnu); the folder only adds
# to them, so it is not passed as --sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# try_compile projects read this file again; hand the folder on to them.
if(NOT ARM64_SYSROOT AND DEFINED ENV{ARM64_SYSROOT})
  set(ARM64_SYSROOT "$ENV{ARM64_SYSROOT}")
endif()
if(NOT ARM64_SYSROOT)
  message(FATAL_ERROR "aarch64 toolchain: set ARM64_SYSROOT to the unpacked arm64 package folder (scripts/arm64-sysroot)")
endif()
get_filename_component(ARM64_SYSROOT "${ARM64_SYSROOT}" ABSOLUTE)
set(ARM64_SYSROOT "${ARM64_SYSROOT}" CACHE PATH "Unpacked Debian arm64 packages")
set(ENV{ARM64_SYSROOT} "${ARM64_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM64_SYSROOT)

# Libraries, headers and package files come from the target folders only;
# programs (protoc, python3, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${ARM64_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the arm64 .pc files, never the build machine's.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ARM64_SYSROOT}")

# The linker finds the dependencies of the unpacked libraries here.
set(_arm64_rpath_link
    "-Wl,-rpath-link,${ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${ARM64_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_arm64_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_arm64_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_arm64_rpath_link}")

# gcc fuses a*b+c into one rounding on Arm by default (x86-64 has no fused
# instruction in its base set); keeping every product and sum rounded on its
# own makes the kinematics results the same bit for bit on both processors.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

# Test programs (and gtest_discover_tests) run under user-mode emulation,
# loading the arm64 runtime from the unpacked folder.
find_program(ARM64_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ARM64_QEMU};-L;${ARM64_SYSROOT}")
