# Cross build for 64-bit Arm Linux (the headset's processor) with Debian's cross compiler
# (g++-aarch64-linux-gnu) against a private sysroot of Debian's arm64 libraries that
# scripts/arm64/sysroot.sh unpacks (build-arm64/sysroot by default; GILDRAVE_ARM64_SYSROOT names
# another). Programs that the build or the tests run go through qemu-user with that sysroot, so
# no binfmt registration is needed.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT GILDRAVE_ARM64_SYSROOT)
  if(DEFINED ENV{GILDRAVE_ARM64_SYSROOT})
    set(GILDRAVE_ARM64_SYSROOT $ENV{GILDRAVE_ARM64_SYSROOT})
  else()
    get_filename_component(GILDRAVE_ARM64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-arm64/sysroot ABSOLUTE)
  endif()
endif()
if(NOT EXISTS ${GILDRAVE_ARM64_SYSROOT}/usr/include)
  message(FATAL_ERROR "no arm64 sysroot at ${GILDRAVE_ARM64_SYSROOT}: run scripts/arm64/sysroot.sh")
endif()
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GILDRAVE_ARM64_SYSROOT)

# The compiler keeps its own C and C++ runtime (/usr/aarch64-linux-gnu); everything else comes from
# the sysroot.
set(CMAKE_SYSROOT ${GILDRAVE_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${GILDRAVE_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${GILDRAVE_ARM64_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${GILDRAVE_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${GILDRAVE_ARM64_SYSROOT}/usr/share/pkgconfig")

# Arm compilers fuse multiplies and adds by default; x86-64 never does. Without fusing, the
# arm64 build computes the very bits that the desktop build does.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

find_program(GILDRAVE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GILDRAVE_QEMU_AARCH64} -L ${GILDRAVE_ARM64_SYSROOT})
