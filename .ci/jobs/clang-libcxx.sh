#!/usr/bin/env bash
# CI job: everything built the way the device builds it, natively on x86-64:
# clang and libc++, the library and zelt-camera-info with -fno-exceptions
# -fno-rtti -Werror, GoogleTest rebuilt for libc++ in the build folder, the
# whole test suite run (device tests in the sandbox). Last line: the result.
#
#   bash .ci/jobs/clang-libcxx.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init clang-libcxx "$@"
exec bash scripts/clang-libcxx build-ci-clang-libcxx
