#!/usr/bin/env bash
# Writes the transcripts tests/scenarios/cases/NAME.expect.1 and .expect.2
# from the tool as built now, for every case or for the cases whose names
# contain the given word, then shows what changed. Review every change: a
# transcript records what the tool does, and a change nobody meant is a
# fault of the tool, not a transcript to accept.
#
#   tests/scenarios/update.sh [NAME]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release
name=${1:-}
filter="Cases/Transcript.*${name//[^A-Za-z0-9]/_}*"
BASVET_UPDATE_TRANSCRIPTS=1 build/release/tests/cli_tests --gtest_filter="$filter" --gtest_brief=1
git status --short -- tests/scenarios/cases
git diff --stat -- tests/scenarios/cases
