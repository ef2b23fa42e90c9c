// The shell programs a new system starts with: the node's batch file, the
// CONVERT program RUNDOOR.BAT calls before a door, and the wrappers that the
// protocol file and the compression methods file name (lrzsz and zip).
#include <string>
#include <vector>

#include "setup/system_setup.h"

namespace varn {

namespace {

// The node's batch file. @NODE@, @PORT@ and @PROGRAM@ are filled in per node.
constexpr const char* kNodeBatchFile = R"SH(#!/bin/sh
# The batch file of node @NODE@ (written by varnelle-init).
#
# It runs the node program for one call after another and acts on the exit
# code of each run:
#   0        the call ended: start again for the next call
#   1, 5, 6  daily event 1, 2 or 3 is due: run EVENT1.SH, EVENT2.SH or
#            EVENT3.SH of this directory when there is one, then start again
#   2        a door or remote DOS: run RUNDOOR.BAT, then start again (the
#            call resumes from VARN.SYS)
#   3        fatal error: say so on standard error, wait VARN_FATAL_PAUSE
#            seconds, start again
#   4        stop
# SIGTERM or SIGHUP to this script ends the call in progress (as a lost
# carrier does) and stops the node. Ctrl-C does not stop a node.
#
# Started with a listening socket handed over (LISTEN_FDS and LISTEN_PID, by
# systemd's socket unit or by varnelle-hunt) the node waits for calls on that
# socket, shared with the other nodes of the system: one address for all.
# Started with VARN_CALL_SPEED set (by "varnelle-hunt call" for inetd,
# systemd Accept=yes or sshd) it serves the one call on its standard input
# and output and ends with it.
#
# Environment (each has a default):
#   VARN_PROGRAM      the node program
#   VARN_DRIVE_C      the system directory (the one above this node's)
#   VARN_COM1         the node's line: telnet:127.0.0.1:@PORT@, the virtual
#                     modem (telnet:shared with a handed-over socket)
#   VARN_HUNT_SYSTEM, VARN_HUNT_NODE
#                     with a handed-over socket: the system and this node's
#                     number in the group that shares it
#   VARN_FATAL_PAUSE  seconds to wait after a fatal error (30)
#   VARN_CALL_SPEED   the connect speed of a call answered elsewhere
#   DSZLOG            the result file of the transfer protocols (DSZLOG.TXT here)

program=@PROGRAM@
# The directories by plain text where the path allows it: every program run
# before the node program delays a handed-over caller's banner.
case $0 in
    */./* | */../* | ./* | ../*) node_dir=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd) || exit 1 ;;
    /*/*) node_dir=${0%/*} ;;
    *) node_dir=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd) || exit 1 ;;
esac
system_dir=${node_dir%/*}
[ -n "$system_dir" ] || system_dir=/
shared=
if [ -n "${LISTEN_FDS:-}" ] && [ "${LISTEN_PID:-}" = "$$" ]; then
    shared=1
    : "${VARN_COM1:=telnet:shared}"
    # The hunt group this node is one of: its nodes tell by their locks
    # whether a caller no node takes finds them all in a call.
    : "${VARN_HUNT_SYSTEM:=$system_dir}" "${VARN_HUNT_NODE:=@NODE@}"
    export VARN_HUNT_SYSTEM VARN_HUNT_NODE
fi
unset LISTEN_PID
one_call=${VARN_CALL_SPEED:-}
[ -n "$one_call" ] && : "${VARN_COM1:=stdio}"
: "${VARN_PROGRAM:=$program}"
: "${VARN_DRIVE_C:=$system_dir}"
: "${VARN_COM1:=telnet:127.0.0.1:@PORT@}"
: "${VARN_FATAL_PAUSE:=30}"
: "${DSZLOG:=$node_dir/DSZLOG.TXT}"
# The transfer driver (varnelle-xfer) is installed beside the node program.
case $VARN_PROGRAM in
    */) program_dir=$(dirname -- "$VARN_PROGRAM") ;;
    ?*/*) program_dir=${VARN_PROGRAM%/*} ;;
    /*) program_dir=/ ;;
    *) program_dir=$(dirname -- "$(command -v -- "$VARN_PROGRAM" 2>/dev/null || echo "$VARN_PROGRAM")") ;;
esac
PATH=$system_dir/BIN:$program_dir:$PATH
export VARN_DRIVE_C VARN_COM1 PATH DSZLOG

say() {
    printf '%s Node @NODE@: %s\n' "$(date '+%m/%d/%y %H:%M:%S')" "$1" >&2
}

if ! command -v -- "$VARN_PROGRAM" >/dev/null 2>&1; then
    say "cannot run the node program $VARN_PROGRAM (set VARN_PROGRAM)"
    exit 1
fi
cd "$node_dir" || exit 1

stopping=
child=
stop_node() {
    stopping=1
    if [ -n "$child" ]; then kill -TERM "$child" 2>/dev/null; fi
}
trap stop_node TERM HUP
trap '' INT QUIT TSTP

# Each command runs in the background, on this script's standard input, so
# that a signal reaches the trap at once; the script waits for it to end.
# The shared socket (descriptor 3) goes to the node program only, with
# LISTEN_PID naming it.
exec 8<&0
run() {
    if [ -n "$shared" ]; then "$@" <&8 8<&- 3<&- & else "$@" <&8 8<&- & fi
    child=$!
    wait_child
}
# A door on the line keeper's terminal: a session of its own with that
# terminal as its controlling one, so that a hang-up reaches it. The
# hang-up ends the session's first shell with status 129 rather than by the
# signal: this script then has no signal to report on its standard error,
# which may be the caller's line, closed by then (a write to it would end
# the script before the program ends the call).
on_line='trap "exit 129" HUP; "$@"; exit $?'
run_on_line() {
    line=$1
    shift
    if [ -n "$shared" ]; then
        setsid -c -w sh -c "$on_line" sh "$@" <"$line" >"$line" 2>&1 8<&- 3<&- &
    else
        setsid -c -w sh -c "$on_line" sh "$@" <"$line" >"$line" 2>&1 8<&- &
    fi
    child=$!
    wait_child
}
run_program() {
    if [ -n "$shared" ]; then
        LISTEN_FDS=1 sh -c 'LISTEN_PID=$$; export LISTEN_PID; exec "$@"' sh "$VARN_PROGRAM" "$@" <&8 8<&- &
    else
        "$VARN_PROGRAM" "$@" <&8 8<&- &
    fi
    child=$!
    wait_child
}
wait_child() {
    while :; do
        wait "$child"
        status=$?
        kill -0 "$child" 2>/dev/null || break
    done
    child=
    return $status
}

while [ -z "$stopping" ]; do
    if [ -n "$one_call" ]; then run_program "$one_call"; else run_program; fi
    code=$?
    [ -n "$stopping" ] && break
    # A call answered elsewhere ends with its run of the program, unless a
    # door takes it on.
    if [ -n "$one_call" ] && [ "$code" != 2 ]; then
        case $code in
            1) [ -f EVENT1.SH ] && run sh ./EVENT1.SH ;;
            5) [ -f EVENT2.SH ] && run sh ./EVENT2.SH ;;
            6) [ -f EVENT3.SH ] && run sh ./EVENT3.SH ;;
            0 | 4) ;;
            3) say "fatal error, see VARN.ERR" ;;
            *) say "the node program ended with exit code $code" ;;
        esac
        break
    fi
    case $code in
        0) ;;
        1 | 5 | 6)
            case $code in
                1) event=EVENT1.SH ;;
                5) event=EVENT2.SH ;;
                *) event=EVENT3.SH ;;
            esac
            if [ -f "$event" ]; then run sh "./$event"; fi
            ;;
        2)
            # A network caller's line is kept by the program's line keeper
            # meanwhile: DOORLINE names the terminal the door gets it on.
            door_line=
            if [ -f DOORLINE ]; then
                read -r door_line <DOORLINE
                rm -f DOORLINE
                case $door_line in /dev/pts/[0-9]*) ;; *) door_line= ;; esac
            fi
            if [ -f RUNDOOR.BAT ] && [ -n "$door_line" ]; then
                run_on_line "$door_line" sh ./RUNDOOR.BAT
            elif [ -f RUNDOOR.BAT ]; then
                run sh ./RUNDOOR.BAT
            else
                say "exit code 2 without RUNDOOR.BAT"
            fi
            # Stopped while the door ran (a caller handed over by sshd or
            # socat who hangs up stops it too): the program runs once more
            # to end the call as a lost carrier does.
            if [ -n "$stopping" ] && [ -f VARN.SYS ]; then
                VARN_STOPPING=1
                export VARN_STOPPING
                if [ -n "$one_call" ]; then run_program "$one_call"; else run_program; fi
            fi
            ;;
        3)
            say "fatal error, see VARN.ERR"
            run sleep "$VARN_FATAL_PAUSE"
            ;;
        4) break ;;
        *)
            say "the node program ended with exit code $code"
            run sleep "$VARN_FATAL_PAUSE"
            ;;
    esac
done
exit 0
)SH";

// Ignores its argument and reports success. It is found by name because the node's batch file puts
// the system's BIN directory first in PATH, ahead of any other program called CONVERT. The text
// starts right after the opening bracket because "#!" has to be the first two bytes of the file.
constexpr const char* kConvert = R"SH(#!/bin/sh
# CONVERT: RUNDOOR.BAT runs it before a door, with the drop file type of the
# door as its argument, to turn VARN.SYS into what the door reads. This one
# does nothing; put a real converter here when a door needs one.
exit 0
)SH";

// Shared by the wrappers: a DOS path (C:\FILES\X.ZIP) as a Linux path.
constexpr const char* kDosPathFunction = R"SH(
# A DOS path as a Linux path: X:\DIR\NAME becomes $VARN_DRIVE_X/DIR/NAME,
# X:NAME (no backslash) a name in the current directory; backslashes become
# slashes. Other paths stay as they are.
linux_path() {
    case $1 in
        [A-Za-z]:*)
            drive=$(printf '%s' "$1" | cut -c1 | tr 'a-z' 'A-Z')
            rest=$(printf '%s' "$1" | cut -c3- | tr '\\' '/')
            case $rest in
                /*)
                    eval "root=\${VARN_DRIVE_$drive-}"
                    if [ -z "$root" ]; then
                        echo "$0: VARN_DRIVE_$drive is not set for $1" >&2
                        return 1
                    fi
                    printf '%s%s\n' "$root" "$rest"
                    ;;
                *) printf '%s\n' "$rest" ;;
            esac
            ;;
        *) printf '%s\n' "$1" | tr '\\' '/' ;;
    esac
}
)SH";

// The first of three parts that setupPrograms joins into one script. It holds the "#!" line and so
// has to come first; the other two parts begin with a line break.
constexpr const char* kArchiveHead = R"SH(#!/bin/sh
# varn-arc: the templates of the compression methods file, through zip and
# unzip.
#   varn-arc list    ARCHIVE            the listing of the archive
#   varn-arc add     ARCHIVE FILE...    builds the archive (DOS *.* is every file)
#   varn-arc extract ARCHIVE DIR NAME   one file of the archive into DIR
#   varn-arc test    ARCHIVE            prints ARCHIVE DAMAGED when it is
)SH";

constexpr const char* kArchiveBody = R"SH(
[ $# -ge 2 ] || { echo "usage: varn-arc list|add|extract|test ARCHIVE ..." >&2; exit 2; }
command=$1
# A path with neither a drive nor a backslash is a Linux path already: taken
# as it is, without the subshells of linux_path (a packet names every file).
needs_linux_path() {
    case $1 in
        [A-Za-z]:* | *\\*) return 0 ;;
    esac
    return 1
}
if needs_linux_path "$2"; then archive=$(linux_path "$2") || exit 1; else archive=$2; fi
shift 2
case $command in
    list) exec unzip -l -- "$archive" ;;
    test)
        if ! unzip -tqq -- "$archive" >/dev/null 2>&1; then
            echo "ARCHIVE DAMAGED"
            exit 1
        fi
        echo "No errors detected in $archive"
        ;;
    add)
        # The files as the new arguments; a name with wildcards is every
        # file it matches (DOS *.* is every file).
        n=$#
        while [ "$n" -gt 0 ]; do
            if needs_linux_path "$1"; then p=$(linux_path "$1") || exit 1; else p=$1; fi
            shift
            n=$((n - 1))
            case $p in
                *'*'* | *'?'*)
                    d=$(dirname -- "$p")
                    b=$(basename -- "$p")
                    [ "$b" = '*.*' ] && b='*'
                    for g in "$d"/$b; do
                        if [ -f "$g" ]; then set -- "$@" "$g"; fi
                    done
                    ;;
                *) set -- "$@" "$p" ;;
            esac
        done
        [ $# -gt 0 ] || { echo "varn-arc: no files to add" >&2; exit 1; }
        exec zip -j -q "$archive" "$@"
        ;;
    extract)
        [ $# -ge 2 ] || { echo "usage: varn-arc extract ARCHIVE DIR NAME" >&2; exit 2; }
        if needs_linux_path "$1"; then dir=$(linux_path "$1") || exit 1; else dir=$1; fi
        exec unzip -o -j -C -qq -d "$dir" -- "$archive" "$2"
        ;;
    *) echo "varn-arc: unknown command $command" >&2; exit 2 ;;
esac
)SH";

// Works in place from left to right. The searched text must not be empty: find would match at
// every position and the loop would not end.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a value that contains the placeholder is not
    // expanded again and the loop ends. Replacing @NODE@ at position 40 by "12" continues at 42.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A value as one word of the shell: in single quotes, each ' as '\''.
std::string shellQuoted(const std::string& value) {
    // The quotes are added even around an empty value, which so remains one word. Between them the
    // shell leaves spaces, dollar signs and backslashes as they are.
    std::string out = "'";
    for (char c : value) {
        // A backslash does not escape inside single quotes, so the quoted part is closed, an
        // escaped quote added and a new part opened: sam's becomes 'sam'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

// Makes the batch file of one node; the caller stores it. The port and program filled in are only
// defaults, because the script assigns them with := and a VARN_COM1 or VARN_PROGRAM set in the
// environment wins. The script takes its own directory as the node's and the one above as the
// system's, so the file has to lie directly in a subdirectory of the system directory.
std::string nodeBatchFile(const SystemSetupOptions& o, int nodeNumber) {
    // Two things in the template depend on order. VARN_COM1 is offered telnet:shared, then stdio,
    // then the node's port, and := keeps the first that applies, so the port must stay last. The
    // traps are set before the first program runs, and wait_child repeats its wait while the child
    // still exists, since a trapped signal ends wait early; without the loop the script would go
    // on with the program still running.
    std::string text = kNodeBatchFile;
    // The number also lands inside the printf format of say, which is harmless for digits; a value
    // with a percent sign would be read as a conversion there.
    replaceAll(text, "@NODE@", std::to_string(nodeNumber));
    // Nodes count from 1, so node 1 gets the base port itself and, with a base of 2300, node 3
    // gets 2302. Nothing here checks the range: the base plus the highest node number less one has
    // to stay within 65535.
    replaceAll(text, "@PORT@", std::to_string(o.telnetBasePort + nodeNumber - 1));
    // Quoted because the path stands bare after "program=" in the template, where a space would
    // end the assignment. It is filled in last, so a path that happens to contain @NODE@ or @PORT@
    // is kept as it is.
    replaceAll(text, "@PROGRAM@", shellQuoted(o.programPath));
    return text;
}

// These programs are the same for all nodes and need no options, unlike the text of nodeBatchFile.
// Their BIN directory is the one the batch file adds to PATH, so RUNDOOR.BAT and the node program,
// which inherit that PATH, can call them by name alone.
std::vector<SetupTextFile> setupPrograms() {
    // The order of the three archive parts matters: the shell reads from the top, so linux_path
    // has to stand before the commands that call it. The first part is made a std::string because
    // two plain character pointers cannot be added. Both entries set the third value, which the
    // screens leave out.
    return {
        {"BIN/CONVERT", kConvert, true},
        {"BIN/varn-arc", std::string(kArchiveHead) + kDosPathFunction + kArchiveBody, true},
    };
}

}  // namespace varn
