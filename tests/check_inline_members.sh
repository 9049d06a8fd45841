#!/usr/bin/env bash
# Fails when a source file defines a member function `inline`: the class is declared in a header,
# so such a definition is not exported and is ill-formed in every other file that calls it.
# Define the member in its header or keep the function out of the class.
set -euo pipefail

found=$(grep -rnE --include='*.cpp' \
  '^[[:space:]]*inline[[:space:]][^;{=]*[A-Za-z_][A-Za-z0-9_]*::~?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' "$@" || true)
if [ -n "$found" ]; then
  echo "check_inline_members: members defined inline in a source file:" >&2
  printf '  %s\n' "$found" >&2
  exit 1
fi
echo "check_inline_members: no member defined inline in a source file under $*"
