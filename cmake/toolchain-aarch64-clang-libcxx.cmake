# Cross build for 64-bit Arm Linux with clang and LLVM's libc++, the compiler
# and C++ library the device uses, running the built programs under qemu-user.
#
#   cmake -S . -B build-arm64-libcxx \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-clang-libcxx.cmake \
#     -DZELT_LIBCXX_ROOT=<folder with the arm64 libc++ packages unpacked> \
#     -DGTest_DIR=<GoogleTest built with this file>/lib/cmake/GTest -DZELT_DEVICE_FLAGS=ON
#
# What it needs besides clang-14 and lld-14 (scripts/clang-libcxx --arm64 sets
# all of it up):
# - the cross GCC's C library headers, start files and libgcc
#   (g++-aarch64-linux-gnu), which clang --target=aarch64-linux-gnu uses;
# - the multiarch arm64 C library and liblog (libc6:arm64,
#   android-liblog-dev:arm64) to run the programs under qemu, and libxml2
#   and libcrypto (libxml2-dev:arm64, libssl-dev:arm64) for
#   zelt-settings-check;
# - libc++ for arm64. Debian's libc++-14-dev:arm64 cannot be installed beside
#   the amd64 one (both own the same files), so its packages (libc++1-14,
#   libc++abi1-14, libunwind-14 and their -dev packages, :arm64) are fetched
#   with apt-get download and unpacked with dpkg-deb -x into one folder,
#   ZELT_LIBCXX_ROOT, which keeps their /usr/... layout.
#
# Extra compile flags go through this file or ZELT_DEVICE_FLAGS: a
# -DCMAKE_CXX_FLAGS on the command line replaces the flags set here, and the
# code silently compiles against libstdc++'s headers.

# Target, search roots and emulator, as for the GCC cross build.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu-target.cmake)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${ZELT_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZELT_CROSS_TRIPLE})

# The root travels into CMake's compiler checks, which read this file again.
if(NOT ZELT_LIBCXX_ROOT AND DEFINED ENV{ZELT_LIBCXX_ROOT})
  set(ZELT_LIBCXX_ROOT $ENV{ZELT_LIBCXX_ROOT})
endif()
if(NOT ZELT_LIBCXX_ROOT OR NOT EXISTS "${ZELT_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1/vector")
  message(FATAL_ERROR "ZELT_LIBCXX_ROOT ('${ZELT_LIBCXX_ROOT}') must hold the arm64 libc++-14 "
                      "packages unpacked (see the comment at the top of this file)")
endif()
set(ENV{ZELT_LIBCXX_ROOT} ${ZELT_LIBCXX_ROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELT_LIBCXX_ROOT)
set(ZELT_LIBCXX_LIB_DIR ${ZELT_LIBCXX_ROOT}/usr/lib/${ZELT_CROSS_TRIPLE})

# libc++'s headers from the root only: -nostdinc++ keeps the host's libc++
# and the cross GCC's libstdc++ headers out. (-stdlib=libc++ is for the link
# alone: beside -nostdinc++ it is an unused argument when compiling, which
# -Werror turns into an error.)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${ZELT_LIBCXX_ROOT}/usr/lib/llvm-14/include/c++/v1")
# lld: the host's GNU ld is for x86-64 only. The run path lets the programs
# find the root's libc++ under qemu. CMake hands the compile flags to the link
# too, where -nostdinc++ has nothing to do; say so once, here.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-fuse-ld=lld -stdlib=libc++ -L${ZELT_LIBCXX_LIB_DIR} -Wl,-rpath,${ZELT_LIBCXX_LIB_DIR} -Wno-unused-command-line-argument")
endforeach()
