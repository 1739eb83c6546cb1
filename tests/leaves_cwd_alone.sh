#!/usr/bin/env bash
# Runs a test program from an empty folder without $HALVERN_SCREENSHOTS and
# fails when the program leaves anything there: test pictures and other
# output belong in the build folder, not where the tests were started.
set -euo pipefail
program=$1
shift
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
cd "$here"
env -u HALVERN_SCREENSHOTS "$program" "$@"
left=$(ls -A)
if [[ -n $left ]]; then
  echo "left in the folder it was started from: $left" >&2
  exit 1
fi
