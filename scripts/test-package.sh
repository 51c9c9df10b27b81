#!/usr/bin/env bash
# Builds the Linux packages (preset package: optimised, the program alone) and proves them
# with tests/packaging/linux_package_test.sh. Needs the ci build's test servers (build/ci);
# scripts/test.sh builds them first. The packages are left in build/package/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

started=$(date +%s)
cmake --preset package
cmake --build --preset package
rm -rf build/package/packages
cpack --preset package
rm -rf build/package/packages/_CPack_Packages
echo "packages built in $(($(date +%s) - started)) s"
bash tests/packaging/linux_package_test.sh build/package/packages build/ci build/package/test
echo "package stage took $(($(date +%s) - started)) s"
