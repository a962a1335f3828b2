# Cross build for 64-bit Arm Linux with Debian's cross compiler, running the
# built programs under qemu-user.
#
#   cmake -S . -B build-arm64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Needs (as root):
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64 \
#     android-liblog-dev:arm64 libgtest-dev:arm64 libxml2-dev:arm64 libssl-dev:arm64
#
# Target, search roots and emulator: aarch64-linux-gnu-target.cmake.

include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu-target.cmake)

set(CMAKE_C_COMPILER ${ZELT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZELT_CROSS_TRIPLE}-g++)
