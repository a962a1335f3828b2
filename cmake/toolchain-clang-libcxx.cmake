# Native build with clang and LLVM's libc++, the compiler and C++ library the
# device uses, instead of GCC and libstdc++.
#
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-clang-libcxx.cmake \
#     -DGTest_DIR=<GoogleTest built with this file>/lib/cmake/GTest -DZELT_DEVICE_FLAGS=ON
#
# Needs (as root): apt-get install clang-14 libc++-14-dev libc++abi-14-dev
#
# Debian's GoogleTest is built against libstdc++ and does not link into a
# libc++ program: build /usr/src/googletest with this same file first
# (scripts/clang-libcxx does). Debian's liblog needs libstdc++, so libc++
# programs that log load both C++ libraries; they do not share any object.
#
# Extra compile flags go through this file or ZELT_DEVICE_FLAGS: a
# -DCMAKE_CXX_FLAGS on the command line replaces the -stdlib=libc++ set here,
# and the code silently compiles against libstdc++ instead.

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)

set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++")
endforeach()
