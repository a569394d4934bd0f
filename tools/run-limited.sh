#!/usr/bin/env bash
# Runs a whole test run under a time limit: COMMAND gets SIGTERM (its whole process group) after SECONDS and SIGKILL
# 10 s later, and a run the limit ended says so.
#
# Usage: tools/run-limited.sh SECONDS COMMAND [ARG …]
set -uo pipefail
limit=${1:?usage: tools/run-limited.sh SECONDS COMMAND [ARG …]}
shift
timeout --kill-after=10 "$limit" "$@"
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "'$*' did not end within its limit of $limit s" >&2
fi
exit "$status"
