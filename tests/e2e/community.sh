#!/bin/bash
# The community features of a system made by varnelle-init, over telnet
# with the real client: a new caller registers and answers the new-user
# questionnaire, changes the city with W, votes and sees the results, lists
# the users, adds a system to the BBS list and deletes it again; the next
# call (the SysOp's) sees the city in the quick user editor and raises the
# caller's level with 9. The answer file, the vote file, the BBS list and
# the user record are checked on disk.
#   bash community.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start community "$@"
require telnet expect ss python3
require_built varnelle init

PORT=$(free_port)
make_system "$T/sys" --bbs-name "Community BBS" --sysop "Sam Sysop" --telnet-base-port "$PORT"
for f in DATA/NEWUSER.QUE DATA/QUEST0.DAT DATA/VOTES0.DAT DATA/BBSLIST.DAT; do
    [ -s "$T/sys/$f" ] || fail "varnelle-init wrote no $f"
done

start_batch "$T/sys/NODE1/node.sh"

TAB=$'\t'
cat >"$T/newcaller.txt" <<EOF
Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?${TAB}n\r
What is your full name (first and last)?${TAB}nina newcomer\r
NINA NEWCOMER, is this your full name?${TAB}y\r
Would you like to register?${TAB}y\r
Enter Your New Password?${TAB}sesame\r
Re-Enter for Verification?${TAB}sesame\r
Enter Your Data Phone #?${TAB}555-0100\r
Enter Your Voice Phone #?${TAB}555-0199\r
Enter Your City/State?${TAB}old town\r
Enter Your Birth Date (MM/DD/YY)?${TAB}030385\r
Page Length: (15-255), (0=Continuous)?${TAB}\r
Use Full Screen Editor: (Y)es, (N)o, (A)sk?${TAB}\r
Clear the Screen Before Each Message?${TAB}\r
Default Transfer Protocol, (Enter)=no default?${TAB}\r
How did you hear of this board?${TAB}from a friend\r
Would you like to see the retro computing conference (Y/N)?${TAB}y\r
Everything can be changed later with the W command.${TAB}
Press (Any Key) To Continue${TAB} 
Scan for New Mail in Selected Conferences?${TAB}n\r
News --${TAB}
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}w\r
  User Name: Nina Newcomer${TAB}
Change What, (Enter)=quit?${TAB}c\r
Enter Your City/State?${TAB}new town\r
Change What, (Enter)=quit?${TAB}\r
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}v 1\r
Voting Function: (V)ote on Topic, (R)esults of Vote, (Enter)=quit?${TAB}v\r
You have not voted on this yet.${TAB}
Vote for Which Choice #?${TAB}2\r
Voting Function: (V)ote on Topic, (R)esults of Vote, (Enter)=quit?${TAB}r\r
Linux tips                                                         1        100${TAB}
Voting Function: (V)ote on Topic, (R)esults of Vote, (Enter)=quit?${TAB}\r
Voting Booths: (1-1), (L)ist, (Enter)=quit?${TAB}\r
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}us\r
Enter Search String for User List, (Enter)=all users?${TAB}\r
NINA NEWCOMER             NEW TOWN${TAB}
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}bb\r
BBS List: (A)dd, (D)elete, (M)odify, (L)ist, (Enter)=quit?${TAB}a\r
BBS Name?${TAB}Retro Hub\r
BBS Phone Number?${TAB}555-7000\r
BBS Software?${TAB}Varnelle\r
Max BPS Rate?${TAB}14400\r
BBS Added to BBS Listing!${TAB}
BBS List: (A)dd, (D)elete, (M)odify, (L)ist, (Enter)=quit?${TAB}l\r
555-7000      Varnelle   14400      Retro Hub${TAB}
BBS List: (A)dd, (D)elete, (M)odify, (L)ist, (Enter)=quit?${TAB}d\r
Phone Number of BBS to Delete?${TAB}555-7000\r
BBS List: (A)dd, (D)elete, (M)odify, (L)ist, (Enter)=quit?${TAB}\r
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}g\r
EOF

{ sysop_logon_dialogue; cat <<EOF; } >"$T/sysop.txt"
Conference Command?${TAB}9\r
User Name to Edit, (Enter)=quit?${TAB}nina newcomer\r
City/State: ${TAB}
NEW TOWN${TAB}
Quick User Editor Command, (R)edisplay User, (Enter)=exit?${TAB}s\r
Security Level, (0-255)?${TAB}30\r
Quick User Editor Command, (R)edisplay User, (Enter)=exit?${TAB}\r
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}g\r
EOF

if wait_ready ""; then
    if telnet_caller "$PORT" "$T/newcaller.txt" "$T/newcaller.log"; then
        pass "a new caller answers the questionnaire, changes the city, votes, lists users and the BBS list"
    else
        fail "new caller: $(tail -c 1200 "$T/newcaller.log" | tr -d '\033')"
    fi
    if wait_ready "$PROGRAM" && telnet_caller "$PORT" "$T/sysop.txt" "$T/sysop.log"; then
        pass "the next call sees the new city and the SysOp raises the caller's level with 9"
    else
        fail "SysOp call: $(tail -c 1200 "$T/sysop.log" | tr -d '\033')"
    fi
else
    fail "the node never listened on $PORT: $(cat "$T/node.err")"
fi

python3 - "$T/sys" >"$T/files.out" <<'PYEOF'
import sys
from varn_e2e import USER_RECORD, field
d = sys.argv[1]
answers = open(d + "/DATA/NEWUSER.ANS", "rb").read()
print("answers:", b"User Name: NINA NEWCOMER, Date: " in answers,
      b"\r\nHeard of us: from a friend\r\nJoined Retro Computing\r\n" in answers)
votes = open(d + "/DATA/VOTE1.DAT", "rb").read()
print("votes:", len(votes), field(votes, 0, 26), votes[26] if len(votes) > 26 else None)
print("bbslist:", len(open(d + "/DATA/BBSLIST.DAT", "rb").read()))
users = open(d + "/DATA/USERS.DAT", "rb").read()
for n in range(len(users) // USER_RECORD):
    rec = users[n * USER_RECORD:(n + 1) * USER_RECORD]
    if field(rec, 0, 26) == "NINA NEWCOMER":
        print("user:", field(rec, 51, 21), int.from_bytes(rec[47:49], "little"), rec[138] & 0x04)
PYEOF
grep -q "^answers: True True$" "$T/files.out" && pass "the questionnaire's answers are in the answer file (CR LF)" \
    || fail "answer file: $(cat "$T/files.out")"
grep -q "^votes: 27 NINA NEWCOMER 2$" "$T/files.out" && pass "one vote record for choice 2" \
    || fail "vote file: $(cat "$T/files.out")"
grep -q "^bbslist: 77$" "$T/files.out" && pass "the added system is deleted again" \
    || fail "BBS list: $(cat "$T/files.out")"
grep -q "^user: NEW TOWN 30 4$" "$T/files.out" \
    && pass "the record holds the new city, the SysOp's level and the conference the questionnaire opened" \
    || fail "user record: $(cat "$T/files.out")"
finish
