# What the expect callers of a varnelle-init system share: sourced by a
# caller script, which spawns its telnet and then uses these.
#   want TEXT WHAT         waits for TEXT; "CALLER: no WHAT" and exit 1 when
#                          it does not come (timed out, or the line closed)
#   ask ANSWER TEXT WHAT   types ANSWER, then wants TEXT
#   ok WHAT                a check passed ("CALLER-OK: WHAT", which
#                          run_expect_caller of common.sh counts)
#   register_new_caller NAME
#                          a caller new to the demo system registers as NAME
#                          (lower case) with the password "secret" and
#                          answers the questionnaire, up to the Main Board's
#                          command prompt
#   log_off                G at the command prompt; the node must hang up
#                          (then the caller ends with 0)
set timeout 30
encoding system iso8859-1

proc want {text what} {
    expect {
        -ex $text {}
        timeout { puts "\nCALLER: no $what (timed out)"; exit 1 }
        eof { puts "\nCALLER: no $what (line closed)"; exit 1 }
    }
}
proc ask {answer text what} {
    send -- $answer
    want $text $what
}
proc ok {what} { puts "\nCALLER-OK: $what" }

proc register_new_caller {name} {
    want "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI? " "terminal-type question"
    foreach {answer text} [list \
        "\r"          "What is your full name (first and last)? " \
        "$name\r"     "[string toupper $name], is this your full name? " \
        "Y\r"         "Would you like to register? " \
        "\r"          "Enter Your New Password? " \
        "secret\r"    "Re-Enter for Verification? " \
        "secret\r"    "Data Phone #" \
        "555-0101\r"  "Voice Phone #" \
        "555-0102\r"  "City/State" \
        "Springfield\r" "Birth Date (MM/DD/YY)" \
        "010290\r"    "Page Length" \
        "\r"          "Full Screen Editor" \
        "\r"          "Clear the Screen Before Each Message? " \
        "N\r"         "Default Transfer Protocol" \
        "\r"          "How did you hear of this board? " \
        "\r"          "Would you like to see the retro computing conference (Y/N)? " \
        "y\r"         "Press (Any Key) To Continue" \
        " "           "Scan for New Mail in Selected Conferences" \
        "N\r"         "Press (Any Key) To Continue" \
        " "           "Main Board (0) Conference Command? " \
    ] { ask $answer $text "'$text' after answering '[string trim $answer]'" }
    ok "registered"
}

proc log_off {} {
    send "G\r"
    expect {
        eof {}
        timeout { puts "\nCALLER: the line stayed open after G"; exit 1 }
    }
    ok "logged off"
    exit 0
}
