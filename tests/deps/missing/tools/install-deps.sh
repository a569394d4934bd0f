#!/usr/bin/env bash
# A set-up that forgets what the fixture's test calls.
packages=(
  make
)
