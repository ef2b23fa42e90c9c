# What every end-to-end script shares. A script sources it after its `set`
# line and starts with e2e_start:
#
#   source "$(dirname "$0")/support/common.sh"
#   e2e_start NAME "$@"
#
# e2e_start takes the build directory from the script's first argument and
# sets BUILD (absolute), VARNELLE (the node program), INIT (varnelle-init),
# SYSOP (varnelle-sysop), HUNT (varnelle-hunt), HERE (tests/e2e), SUPPORT (this folder, also put on PYTHONPATH for
# varn_e2e.py) and T, a fresh directory /tmp/varn-NAME.XXXXXX. On the way
# out, however the script ends (INT and TERM exit through it too), the
# commands given to on_exit run, newest first, and T is removed unless KEEP
# is set. pass and fail count the checks; finish prints "N passed, M failed"
# and gives the status.

SUPPORT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export SUPPORT  # for the expect callers: source $env(SUPPORT)/demo_caller.tcl
HERE=$(dirname "$SUPPORT")
export PYTHONPATH="$SUPPORT${PYTHONPATH:+:$PYTHONPATH}"

passes=0
failures=0
EXIT_HOOKS=()

e2e_start() {
    local name=$1
    [ -n "${2:-}" ] || { echo "usage: $0 BUILD_DIR"; exit 1; }
    [ -d "$2" ] || { echo "no build directory $2"; exit 1; }
    BUILD=$(cd "$2" && pwd)
    VARNELLE=$BUILD/varnelle
    INIT=$BUILD/tools/varnelle-init
    SYSOP=$BUILD/tools/varnelle-sysop
    HUNT=$BUILD/tools/varnelle-hunt
    T=$(mktemp -d "/tmp/varn-$name.XXXXXX")
    trap _e2e_cleanup EXIT
    trap 'exit 1' INT TERM
}

on_exit() { EXIT_HOOKS+=("$1"); }

_e2e_cleanup() {
    local i
    for ((i = ${#EXIT_HOOKS[@]} - 1; i >= 0; i--)); do
        eval "${EXIT_HOOKS[i]}" || true
    done
    if [ -n "${KEEP:-}" ]; then
        echo "files kept in $T"
    else
        rm -rf "$T"
    fi
}

# ---- what a script needs

# The tools must be there: a missing one fails the script.
require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 1; }
    done
}

# The tools may be missing: the script is then skipped (and passes).
skip_without() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 0; }
    done
}

require_pexpect() {
    python3 -c "import pexpect" 2>/dev/null || { echo "python3 pexpect not installed"; exit 1; }
}

# The built programs named must be there: varnelle, init (varnelle-init),
# sysop (varnelle-sysop), hunt (varnelle-hunt), door (the example door), or
# a helper program of the tests by its name.
require_built() {
    local what path
    for what in "$@"; do
        case $what in
            varnelle) path=$VARNELLE ;;
            init) path=$INIT ;;
            sysop) path=$SYSOP ;;
            hunt) path=$HUNT ;;
            door) path=$BUILD/examples/varnelle-example-door ;;
            *) path=$BUILD/tests/$what ;;
        esac
        [ -x "$path" ] || { echo "missing $path"; exit 1; }
    done
}

# ---- checks

pass() { echo "ok: $*"; passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A failure after which nothing else can be checked: the script ends here.
die() {
    fail "$@"
    [ -f "$T/screen" ] && { echo "--- screen:"; cat "$T/screen"; }
    finish
    exit 1
}

finish() {
    echo "$passes passed, $failures failed"
    [ "$failures" = 0 ]
}

# ---- systems

# A system made by varnelle-init in DIR with the SysOp's password letmein
# and the node program built here, with the options given; the script ends
# (showing what varnelle-init said) when it cannot be made.
make_system() {
    local dir=$1
    shift
    "$INIT" "$dir" --password letmein --program "$VARNELLE" "$@" >"$T/init.out" 2>&1 ||
        { cat "$T/init.out"; exit 1; }
}

# "varnelle-hunt listen" on 127.0.0.1:PORT for the system in DIR, as the
# demo runs it (VARN_FATAL_PAUSE=1), its output in T/hunt.out and
# T/hunt.err; PORT is a free one unless given. LAUNCHER is its process id;
# it and its batch files are stopped on the way out. The script ends when
# it does not listen.
start_launcher() {
    local dir=$1
    PORT=${2:-$(free_port)}
    env VARN_FATAL_PAUSE=1 "$HUNT" listen "127.0.0.1:$PORT" "$dir" >"$T/hunt.out" 2>"$T/hunt.err" &
    LAUNCHER=$!
    on_exit 'kill -TERM $LAUNCHER 2>/dev/null; sleep 1; pkill -KILL -P $LAUNCHER 2>/dev/null; true'
    wait_listening "$PORT" || die "the launcher does not listen: $(cat "$T/hunt.err")"
}

# The end of a Python caller run straight before it (its exit status STATUS,
# its output in OUT): OUT is shown, and the check WHAT passes with the
# number of OUT's "ok" lines, or fails with WHY.
callers_done() {
    local status=$1 out=$2 what=$3 why=$4
    cat "$out"
    if [ "$status" = 0 ]; then
        pass "$what: $(grep -c '^ok' "$out") checks"
    else
        fail "$what: $why"
    fi
}

# The record of the demo's SysOp (the first of the user file of the system
# in DIR) holds what the example door writes into it.
check_door_record() {
    local rec
    rec=$(python3 -c "
import sys
from door_callers import field_of_record
print(field_of_record(sys.argv[1], 0, 26), '|', field_of_record(sys.argv[1], 1008, 61))" "$1/DATA/USERS.DAT")
    [ "$rec" = "SAM SYSOP | Met the example door" ] && pass "the door's change to the record is in the user file" \
        || fail "user record: $rec"
}

# The texts of the callers logs named (globs welcome), one a line.
callers_log() {
    python3 - "$@" <<'PYEOF'
import glob, sys
from varn_e2e import callers_log_texts
for pattern in sys.argv[1:]:
    for path in sorted(glob.glob(pattern)):
        for text in callers_log_texts(path):
            print(text)
PYEOF
}

# ---- ports and programs

# The first of COUNT (default 1) free TCP ports in a row on 127.0.0.1.
free_port() { python3 "$SUPPORT/varn_e2e.py" port "${1:-1}"; }

# Whether something listens on the port.
port_in_use() { ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }

# Waits up to 30 s until the port listens (with PID: that process listens
# on it, and it is still running).
wait_listening() {
    local port=$1 pid=${2:-} _
    for _ in $(seq 300); do
        if [ -n "$pid" ]; then
            kill -0 "$pid" 2>/dev/null || return 1
            ss -ltnpH "sport = :$port" 2>/dev/null | grep -q "pid=$pid," && return 0
        else
            port_in_use "$port" && return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to TENTHS tenths of a second (default 300) for the child PID to
# end; EXIT_CODE is then its exit code. False while it still runs.
wait_gone() {
    local pid=$1 _
    for _ in $(seq "${2:-300}"); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            EXIT_CODE=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# VARN.DAT for node 1 with every file under DIR: varn_e2e.write_config,
# with --lines=N and LINE=VALUE overrides.
write_config() { python3 "$SUPPORT/varn_e2e.py" config "$@"; }

# ---- a node run through its batch file

BATCH=""
PROGRAM=""

# Starts the batch file headless (VARN_CONSOLE=none, and the VAR=VALUE
# given) with its output in T/node.out and T/node.err; it is stopped on the
# way out.
start_batch() {
    local script=$1
    shift
    env VARN_CONSOLE=none "$@" "$script" </dev/null >"$T/node.out" 2>"$T/node.err" &
    BATCH=$!
    on_exit stop_batch
}

stop_batch() {
    if [ -n "$BATCH" ] && kill -0 "$BATCH" 2>/dev/null; then
        kill -TERM "$BATCH" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$BATCH" 2>/dev/null || break; sleep 0.1; done
        pkill -KILL -P "$BATCH" 2>/dev/null
        kill -KILL "$BATCH" 2>/dev/null
    fi
    return 0
}

# Waits until a node program of the batch file other than $1 listens on
# PORT: the batch file has started the program (again) and it waits for a
# call. PROGRAM is then its process id.
wait_ready() {
    local _
    for _ in $(seq 300); do
        PROGRAM=$(pgrep -P "$BATCH" -x varnelle | head -n 1)
        if [ -n "$PROGRAM" ] && [ "$PROGRAM" != "$1" ] &&
            ss -ltnpH "sport = :$PORT" 2>/dev/null | grep -q "pid=$PROGRAM,"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# ---- one node program started straight, without its batch file

NODE_PID=""

# Starts node 1 of the system in SYS headless on the telnet virtual modem at
# PORT (the batch file's drive C: and PATH), its output in T/node.out and
# T/node.err, and waits until it listens; NODE_PID is its process id. It is
# killed on the way out if still running.
start_node() {
    (
        cd "$SYS/NODE1" || exit 1
        export VARN_DRIVE_C="$SYS" VARN_COM1="telnet:127.0.0.1:$PORT" VARN_CONSOLE=none PATH="$SYS/BIN:$PATH"
        exec "$VARNELLE" </dev/null >"$T/node.out" 2>"$T/node.err"
    ) &
    NODE_PID=$!
    on_exit '[ -z "$NODE_PID" ] || { kill -KILL "$NODE_PID" 2>/dev/null; wait "$NODE_PID" 2>/dev/null; }'
    wait_listening "$PORT" "$NODE_PID"
}

# The node started by start_node ends (within 30 s) with exit code 0.
check_node_ended() {
    local code=""
    if wait_gone "$NODE_PID"; then
        code=$EXIT_CODE
        NODE_PID=""
    fi
    [ "$code" = 0 ] && pass "the node ended the call with exit code 0" \
        || fail "node exit code '${code:-still running}': $(cat "$T/node.err" "$SYS/NODE1/VARN.ERR" 2>/dev/null)"
}

# ---- callers

# Runs an expect caller SCRIPT (with the arguments given) that sources
# support/demo_caller.tcl: each "CALLER-OK: what" it prints is a check
# passed; a caller that ends badly is a failure naming its last "CALLER:"
# line and what the line showed last. The transcript is in T/call.log.
run_expect_caller() {
    expect "$@" >"$T/call.log" 2>&1
    local rc=$?
    sed -n 's/^CALLER-OK: /ok: /p' "$T/call.log"
    passes=$((passes + $(grep -c '^CALLER-OK: ' "$T/call.log")))
    if [ $rc != 0 ]; then
        fail "the call: $(grep '^CALLER: ' "$T/call.log") ... last output: $(tail -c 800 "$T/call.log" | tr -d '\000')"
    fi
}

# Runs a Python driver of support/ (a scenario of callers on several nodes)
# against the node program and T: its nodes' process ids are in T/pids, and
# any it left running are stopped on the way out. Its status is returned.
DRIVER=""
run_driver() {
    on_exit _stop_driver
    python3 "$SUPPORT/$1" "$VARNELLE" "$T" &
    DRIVER=$!
    local status=0
    wait "$DRIVER" || status=$?
    DRIVER=""
    return $status
}

_stop_driver() {
    [ -n "$DRIVER" ] && kill "$DRIVER" 2>/dev/null && wait "$DRIVER" 2>/dev/null
    # The driver stops its nodes itself; these are any a killed driver left
    # (only while the process id is still one of our node programs).
    if [ -f "$T/pids" ]; then
        while read -r pid; do
            [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$VARNELLE" ] && kill -9 "$pid" 2>/dev/null
        done <"$T/pids"
    fi
    return 0
}

# The lines of a dialogue (see caller.exp) in which the SysOp of a
# varnelle-init system (made with --password letmein) logs on with a
# non-ANSI terminal up to the command prompt, which the script's next line
# answers.
sysop_logon_dialogue() {
    local tab=$'\t'
    cat <<EOF
Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?${tab}n\r
What is your full name (first and last)?${tab}sam sysop\r
Enter Password (No Echo)?${tab}LetMeIn\r
SysOp logon${tab}
Press (Any Key) To Continue${tab} 
Scan for New Mail in Selected Conferences${tab}n\r
Press (Any Key) To Continue${tab} 
Enter Your Birth Date (MM/DD/YY)?${tab}070480\r
EOF
}

# A caller with the telnet program on PORT following DIALOGUE (see
# caller.exp), its transcript in LOG; options -hangup and -timeout SECONDS.
telnet_caller() {
    local port=$1 dialogue=$2 log=$3
    shift 3
    expect "$SUPPORT/caller.exp" "$port" "$dialogue" "$@" >"$log" 2>&1
}

# ---- the SysOp's console under tmux

# tmux on a server of its own, session "main" of 80 x 25 running COMMAND;
# the server is killed on the way out.
TM=(tmux -L "varn-e2e-$$" -f /dev/null)
tmux_start() {
    on_exit '"${TM[@]}" kill-server 2>/dev/null'
    "${TM[@]}" new-session -d -s main -x 80 -y 25 "$1"
}

keys() { "${TM[@]}" send-keys -t main "$@"; }

# The screen into T/screen (capture-pane options given: -e for colours).
capture() { "${TM[@]}" capture-pane -p "$@" -t main >"$T/screen" 2>/dev/null; }

# Waits up to 10 s (-t TENTHS: as many tenths) until every pattern is on
# the screen at once.
wait_screen() {
    local tenths=100 _ pattern all
    if [ "$1" = -t ]; then tenths=$2; shift 2; fi
    for _ in $(seq "$tenths"); do
        capture
        all=1
        for pattern in "$@"; do grep -q -- "$pattern" "$T/screen" || { all=""; break; }; done
        [ -n "$all" ] && return 0
        sleep 0.1
    done
    return 1
}

# Row N of the last screen captured.
row() { sed -n "${1}p" "$T/screen"; }
