#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $KENDRAL_FUZZ_DIR) and
# runs one of them, starting from a copy of the sample inputs in fuzz/corpus/ (the
# package targets), fuzz/traces/ (fuzz_trace_replay) or fuzz/success/
# (fuzz_success_holds), or from the virtual device's
# replies under each of its fault rules (fuzz_device_replies, which writes them itself
# on its first run).
#   scripts/fuzz.sh [TARGET] [SECONDS]   (default: fuzz_package_readers 600)
set -euo pipefail
cd "$(dirname "$0")/.."
TARGET=${1:-fuzz_package_readers}
SECONDS_TO_RUN=${2:-600}
BUILD_DIR=${KENDRAL_FUZZ_DIR:-build-fuzz}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKENDRAL_BUILD_FUZZ=ON \
    -DKENDRAL_BUILD_GUI=OFF -DKENDRAL_BUILD_TESTS=OFF -DKENDRAL_BUILD_BENCH=OFF >/dev/null
ninja -C "$BUILD_DIR" "$TARGET"
WORK="$BUILD_DIR/corpus-$TARGET"
mkdir -p "$WORK" "$BUILD_DIR/artifacts"
if [ "$TARGET" = fuzz_device_replies ]; then
    if [ -z "$(ls -A "$WORK")" ]; then
        KENDRAL_FUZZ_SEEDS="$WORK" "$BUILD_DIR/fuzz/$TARGET" -runs=0 "$WORK"
    fi
elif [ "$TARGET" = fuzz_trace_replay ]; then
    cp -n fuzz/traces/* "$WORK"/ 2>/dev/null || true
elif [ "$TARGET" = fuzz_success_holds ]; then
    cp -n fuzz/success/* "$WORK"/ 2>/dev/null || true
else
    cp -n fuzz/corpus/* "$WORK"/ 2>/dev/null || true
fi
exec "$BUILD_DIR/fuzz/$TARGET" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 \
    -artifact_prefix="$BUILD_DIR/artifacts/" "$WORK"
