#!/usr/bin/env bash
# zelt-settings-check over the XML files of a fixed set of Debian packages,
# the sharedCameraInfo array spliced into each in several ways: passes when it
# counts no silent pass and no false alarm (scripts/settings-differential,
# which installs the packages it reads and builds in build-differential).
#
#   bash .ci/jobs/settings-differential.sh
# Prints one result line; exits 0 only when both counts are zero.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zelt_init settings-differential "$@"

exec bash scripts/settings-differential
