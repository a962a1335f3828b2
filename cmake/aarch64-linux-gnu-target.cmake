# What every toolchain file for 64-bit Arm Linux here shares, whatever its
# compiler: the target, where arm64 libraries, headers and packages are found,
# and qemu-user to run what was built. Included by toolchain-aarch64-*.cmake,
# which set the compilers.
#
# The arm64 libraries come from Debian's multiarch packages, so they live in
# the host's own tree under /usr/lib/aarch64-linux-gnu (liblog in its android/
# subfolder, GoogleTest's static libraries and CMake package there too), while
# the cross compiler's C library lives under /usr/aarch64-linux-gnu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZELT_CROSS_TRIPLE aarch64-linux-gnu)

# Multiarch folder name: the top-level build finds liblog under
# /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android, and find_package/find_library
# search <prefix>/lib/${CMAKE_LIBRARY_ARCHITECTURE} first.
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELT_CROSS_TRIPLE})

# Search roots for libraries, headers and packages: the cross C library's tree,
# and "/" so that the multiarch folders /usr/lib/aarch64-linux-gnu (reached as
# /usr + lib/${CMAKE_LIBRARY_ARCHITECTURE}) are found. Host (x86_64) libraries
# are not picked up: they sit under /usr/lib/x86_64-linux-gnu, which is never
# searched for this architecture.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELT_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Runs the built test programs (CTest, test discovery, and the tests that start
# child processes) under user-mode qemu. Explicit on purpose: binfmt_misc may be
# unavailable in containers.
#
# No -L prefix: the programs run on the multiarch arm64 C library (libc6:arm64,
# pulled in by android-liblog-dev:arm64), whose dynamic loader is the host's
# /lib/ld-linux-aarch64.so.1. With -L /usr/aarch64-linux-gnu qemu would take
# the cross toolchain's loader from there, while that loader still finds
# libc.so.6 through the host's ld.so.cache in /lib/aarch64-linux-gnu: two
# different builds of the C library in one process, and the first thread a test
# starts never comes back.
# pkg-config for the target: FindLibXml2 (and any pkg_check_modules) takes
# its folders from pkg-config before searching, so the host's .pc files would
# point it at the x86-64 libxml2. Only the arm64 multiarch files and the
# architecture-independent ones are read.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ZELT_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(ZELT_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELT_QEMU_AARCH64})
