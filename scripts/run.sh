#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build.sh

echo "run.sh: the engine does not exist yet; the libraries, tools and tests are built in $BUILD_DIR."
