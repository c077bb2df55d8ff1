# The recorder's architecture: ARM926EJ-S (ARMv5TE), soft float, 32-bit,
# little-endian, which is Debian's armel. Debian's cross compiler brings the
# C and C++ run-time; the libraries come from the armel root that
# scripts/armel-sysroot.sh unpacks (DVR_ARMEL_SYSROOT).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(NOT DVR_ARMEL_SYSROOT)
    set(DVR_ARMEL_SYSROOT "$ENV{DVR_ARMEL_SYSROOT}")
endif()
if(NOT DVR_ARMEL_SYSROOT OR NOT EXISTS "${DVR_ARMEL_SYSROOT}/usr/include/png.h")
    message(FATAL_ERROR "DVR_ARMEL_SYSROOT must name the armel root of scripts/armel-sysroot.sh")
endif()
# try_compile projects see the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DVR_ARMEL_SYSROOT)
set(ENV{DVR_ARMEL_SYSROOT} "${DVR_ARMEL_SYSROOT}")

set(_lib "${DVR_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi")
# 64-bit time_t and file offsets (glibc 2.34 and later): the unit's clock
# runs past January 2038, and a 32-bit stat fails on inode numbers or sizes
# beyond 32 bits (the board's media live on the host's file systems).
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -isystem ${DVR_ARMEL_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-L${_lib} -Wl,-rpath-link,${_lib}:${DVR_ARMEL_SYSROOT}/lib/arm-linux-gnueabi -Wl,--as-needed")
# ARMv5 has no 8-byte atomic instructions: libatomic does them through the
# kernel's helper (platform/lock_free.h).
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")

# Libraries and headers only from the armel root; programs from the host.
set(CMAKE_FIND_ROOT_PATH "${DVR_ARMEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_lib}/pkgconfig:${DVR_ARMEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${DVR_ARMEL_SYSROOT}")
