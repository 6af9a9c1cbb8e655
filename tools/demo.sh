#!/usr/bin/env bash
# Installs what is missing, builds the tool and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target unfrag

unfrag=build/bin/unfrag
echo "== $unfrag --help"
"$unfrag" --help || true
echo "== $unfrag --usage"
"$unfrag" --usage || true
