#!/bin/bash
# The SysOp's command line: the node program's --help and --version touch no
# file.
#   bash sysop.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start sysop "$@"
require_built varnelle

mkdir "$T/empty"
for arg in --help --version; do
    out=$(cd "$T/empty" && "$VARNELLE" "$arg" </dev/null 2>"$T/err")
    code=$?
    if [ $code = 0 ] && [ -z "$(ls -A "$T/empty")" ] && [ ! -s "$T/err" ] && [ -n "$out" ]; then
        pass "varnelle $arg prints its text and ends with 0, no file made"
    else
        fail "varnelle $arg: exit $code, files: $(ls -A "$T/empty"), err: $(cat "$T/err")"
    fi
done
out=$(cd "$T/empty" && "$VARNELLE" --help)
case $out in *"Exit codes"*VARN_DRIVE_*|*VARN_DRIVE_*"Exit codes"*) pass "--help names the environment and the exit codes" ;;
    *) fail "--help: $out" ;; esac

finish
