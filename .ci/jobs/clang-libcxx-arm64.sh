#!/usr/bin/env bash
# CI job: everything built the way the device builds it, for 64-bit Arm:
# clang --target=aarch64-linux-gnu and libc++ (the arm64 packages unpacked in
# the build folder), the library and zelt-camera-info with -fno-exceptions
# -fno-rtti -Werror, GoogleTest rebuilt for it, the whole test suite run under
# qemu-user (device tests in the sandbox). Last line: the result.
#
# Tests too slow under emulation for the CI budget can be left out with
# ZELT_LIBCXX_CTEST_EXCLUDE (a ctest -E pattern); none is left out by default.
#
#   bash .ci/jobs/clang-libcxx-arm64.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init clang-libcxx-arm64 "$@"
exec bash scripts/clang-libcxx --arm64 build-ci-clang-libcxx-arm64
