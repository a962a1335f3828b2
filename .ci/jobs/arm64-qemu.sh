#!/usr/bin/env bash
# CI job: the whole build cross-compiled for 64-bit Arm, the test suite run
# under qemu-user (device tests inside the sandbox), and the Arm library's
# exported symbols compared with the host build's. Last line: the result.
#
# Tests too slow under emulation for the CI budget can be left out with
# ZELT_ARM64_CTEST_EXCLUDE (a ctest -E pattern); none is left out by default.
#
#   bash .ci/jobs/arm64-qemu.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init arm64-qemu "$@"
exec bash scripts/cross-arm64 build-ci-arm64-qemu
