# Rewrites the usage lines at the top of a program's --help into the form help2man
# takes for the SYNOPSIS of a man page (GNU's "Usage: PROG ..." then "  or: PROG ..."
# for each other form), and passes the rest through unchanged. PROG is the program's
# name (awk -v prog=NAME).
#   usage: prog A            Usage: prog A B
#                 B     ->     or: prog C
#          prog C
NR == 1 { sub(/^[Uu]sage:/, "Usage:"); line = $0; in_usage = /^Usage:/; next }
in_usage && /^ +[^ ]/ {
    rest = $0
    sub(/^ +/, "", rest)
    if (index(rest, prog " ") == 1) { print line; line = "  or: " rest }
    else line = line " " rest
    next
}
{ if (in_usage) { print line; in_usage = 0 } print }
END { if (in_usage) print line }
