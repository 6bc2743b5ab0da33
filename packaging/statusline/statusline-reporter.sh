#!/bin/sh
# Claude Code's status line: reports this session's cost to the shared plan
# and prints it. Claude Code gives the session as JSON on standard input.
umask 077
folder=$(dirname "$0")
JQ=/usr/bin/jq
[ -x "$JQ" ] || JQ=$(command -v jq 2>/dev/null || true)
CURL=/usr/bin/curl
[ -x "$CURL" ] || CURL=$(command -v curl 2>/dev/null || true)

input=$(cat)
[ -n "$JQ" ] || exit 0
session=$(printf '%s' "$input" | "$JQ" -r '.session_id? // empty | strings' 2>/dev/null)
cost=$(printf '%s' "$input" | "$JQ" -r '.cost.total_cost_usd? // empty | numbers' 2>/dev/null)
[ -n "$cost" ] && printf '$%.2f\n' "$cost"

[ -n "$session" ] && [ -n "$cost" ] && [ -n "$CURL" ] || exit 0
[ -f "$folder/curl.cfg" ] && [ ! -e "$folder/revoked" ] || exit 0

key=$(printf '%s' "$session" | sha256sum | cut -c1-64)
cost=$(printf '%s' "$cost" | "$JQ" -r '(. * 1000000 | round) / 1000000 | if . < 0 then 0 else . end')
mkdir -p "$folder/posted" 2>/dev/null
posted=$folder/posted/$key
# What was sent last is a short number in a regular file of ours; anything
# else there (a FIFO, a link, a huge file) is read no further than a number's
# length, and without waiting.
last=
if [ -f "$posted" ] && [ ! -L "$posted" ]; then
    last=$(dd if="$posted" iflag=nonblock,nofollow bs=64 count=1 2>/dev/null | tr -d '\000')
fi
# A total is never sent lower than the one sent before, nor sent twice.
if [ -n "$last" ] && "$JQ" -en --argjson last "$last" --argjson cost "$cost" '$cost <= $last' >/dev/null 2>&1; then
    exit 0
fi

# The report goes out in the background, so the status line never waits.
(
    body=$("$JQ" -cn --arg session "$key" --argjson cost "$cost" '{session: $session, cost: $cost}')
    status=$(printf '%s' "$body" | "$CURL" -sS -o /dev/null -w '%{http_code}' --max-time 10 -K "$folder/curl.cfg" \
        -H 'Accept: application/json' -H 'Content-Type: application/json' --data-binary @- 2>/dev/null)
    case $status in
        2*) record=yes ;;
        401) : >"$folder/revoked"; chmod 600 "$folder/revoked"; record= ;;
        429) record= ;;
        4*) record=yes ;;
        *) record= ;;
    esac
    # A new file of our own, never a write into whatever is at the name.
    if [ -n "$record" ]; then
        rm -f "$posted.new"
        (set -C; printf '%s\n' "$cost" >"$posted.new") 2>/dev/null && mv -f "$posted.new" "$posted"
    fi
) >/dev/null 2>&1 &
exit 0
