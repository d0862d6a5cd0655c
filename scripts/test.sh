#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir "${KENDRAL_BUILD_DIR:-build}" --output-on-failure -j2 --timeout 300
# The Windows build's tests under Wine (KENDRAL_SKIP_WINE=1 skips them).
scripts/wine-test.sh
