#!/bin/sh
# Runs every test: the unit and board tests of the main build.
set -e
cd "$(dirname "$0")/.."
ctest --test-dir build --output-on-failure -j2
