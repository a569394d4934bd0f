#!/usr/bin/env bash
# A set-up that forgets what the fixture's test calls, and installs what the fixture's program calls only for the
# tests.
run_packages=(
  make
)
test_packages=(
  sqlite3
)
