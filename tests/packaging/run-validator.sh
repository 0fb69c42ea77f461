#!/bin/sh
# Runs one validator of the desktop metadata: run-validator.sh TOOL ARGS...
# Where TOOL is not installed the test is reported as skipped (77): its absence says nothing
# about the files.
tool=$1
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "$tool is not installed: skipped"
  exit 77
fi
exec "$@"
