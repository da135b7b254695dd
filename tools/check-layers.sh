#!/usr/bin/env bash
# The libraries of src/ depend on each other in one direction only:
#   platform <- base <- report <- check <- recover <- driver
# A file in one folder may include headers of its own folder and of the
# folders before it, never of a folder after it. main.cpp sits on top.
# Prints every include that breaks the order and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(platform base report check recover driver)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  for ((j = i + 1; j < ${#layers[@]}; j++)); do
    upper=${layers[j]}
    if grep -Hn "#include \"$upper/" "${layers[i]}"/*.h "${layers[i]}"/*.cpp 2>/dev/null; then
      echo "^ ${layers[i]}/ must not include $upper/ (it lies above it)"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
