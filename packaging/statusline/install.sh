#!/bin/sh
# Wires Pomarel's cost reporter into Claude Code's status line, or takes it out
# again (--uninstall).
#
#   install.sh [--yes] [--token-stdin | --keep-token] [--reporter FILE] --url BASE [--claude-dir DIR] [--leave-settings]
#   install.sh --uninstall [--claude-dir DIR] [--leave-settings]
#
# With --leave-settings the caller edits settings.json itself (Pomarel does,
# keeping every value's meaning and every number as written) and the script
# sees to the reporter's folder only.
#
# Claude Code's settings.json is edited as its owner expects, or not at all:
# a link is written through and kept, the file keeps its mode, a read-only
# file, one with other names (hard links), anything but a regular file, one
# larger than 64 MiB, one that is not UTF-8, holds NUL bytes, is not exactly
# one JSON object or holds numbers jq would write differently are left alone
# byte for byte with a message, and a file emptied a moment ago (another
# program rewriting it in place) is waited for. An edit someone else makes
# while this runs is not overwritten, except one saved in the instant between
# the last comparison and the rename, or written in place by a program that
# opened the file before the rename. Run as root, the script works only on
# paths that are root's own from / on, with no symbolic link and no folder
# others may write: in another user's folder that user could swap links in
# under it; run it as that user instead. Working files stay beside the files
# they stand for and go when the script ends or is ended by a signal; a
# killed run's go at the next run.
#
# The token is read as one line from standard input (--token-stdin), or asked
# for at the terminal when the script is run by hand; it never appears in the
# arguments or the environment. Without --reporter the reporter script next to
# this one is installed, or the server's copy when its checksum is the one
# below. Exit statuses: 0 done, 2 wrong use, 3 the settings file is not one
# JSON object or too large (left untouched), 5 the token is not acceptable, 6 Claude Code is not
# signed in, 8 jq is missing, 1 any other failure. Explanations go to
# standard error as "pomarel: ..." lines.

umask 077
set -u

# The SHA-256 of the statusline-reporter.sh shipped with this script.
reporter_sha256=3997dcf4ac4e6172d22ae54b59a5571ca210b8434ce193805cf78a4d5ba8fcfb

say() { printf 'pomarel: %s\n' "$*" >&2; }
fail() { code=$1; shift; say "$*"; exit "$code"; }

# Working files are kept beside the files they stand for, never in a shared
# temporary folder (they may hold the settings, secrets included), under
# names that say whose they are: ".<name>.pomarel-work.<process>.<random>".
# They go when this script ends, or is ended by SIGTERM, SIGINT or SIGHUP;
# those of a run killed outright (kill -9) go at the next run.
work_dirs=
remove_own_work_files() {
    printf '%s\n' "$work_dirs" | while IFS= read -r dir; do
        [ -n "$dir" ] && rm -f -- "$dir"/.*.pomarel-work.$$.* 2>/dev/null
    done
    return 0
}
remove_stale_work_files() {
    printf '%s\n' "$work_dirs" | while IFS= read -r dir; do
        [ -d "$dir" ] || continue
        for stale in "$dir"/.*.pomarel-work.*.*; do
            [ -f "$stale" ] && [ ! -L "$stale" ] || continue
            pid=${stale##*.pomarel-work.}
            pid=${pid%%.*}
            case $pid in ''|*[!0-9]*) continue ;; esac
            # A run still going keeps its own.
            ps -p "$pid" >/dev/null 2>&1 || rm -f -- "$stale"
        done
    done
    return 0
}
# A new working file for the file $2 in the folder $1; its name is printed.
work_file() {
    mktemp "$1/.$2.pomarel-work.$$.XXXXXX"
}
trap 'remove_own_work_files' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

JQ=/usr/bin/jq
[ -x "$JQ" ] || JQ=$(command -v jq 2>/dev/null || true)

mode=install
token_mode=
reporter=
base_url=
claude_dir=${HOME:-}/.claude
leave_settings=
while [ $# -gt 0 ]; do
    case $1 in
        --yes) ;;
        --leave-settings) leave_settings=yes ;;
        --token-stdin) token_mode=stdin ;;
        --keep-token) token_mode=keep ;;
        --uninstall) mode=uninstall ;;
        --reporter) [ $# -ge 2 ] || fail 2 "--reporter needs a file"; reporter=$2; shift ;;
        --url) [ $# -ge 2 ] || fail 2 "--url needs the server's address"; base_url=$2; shift ;;
        --claude-dir) [ $# -ge 2 ] || fail 2 "--claude-dir needs a folder"; claude_dir=$2; shift ;;
        *) fail 2 "unknown argument: $1" ;;
    esac
    shift
done

[ -n "$claude_dir" ] || fail 2 "no Claude folder"
while [ "${#claude_dir}" -gt 1 ] && [ "${claude_dir%/}" != "$claude_dir" ]; do claude_dir=${claude_dir%/}; done
folder=$claude_dir/pomarel-reporter
settings=$claude_dir/settings.json
backup=$settings.pomarel-backup
reporter_copy=$folder/statusline-reporter.sh

# "/bin/sh '<path>'", the path single-quoted for the shell.
quoted=$(printf '%s' "$reporter_copy" | sed "s/'/'\\\\''/g")
command_line="/bin/sh '$quoted'"

[ -n "$JQ" ] || fail 8 "jq is needed to edit Claude Code's settings safely; install it (apt install jq)"

# Whether the path $1 is root's own: walked from / one component at a time,
# every component must belong to root, be no symbolic link, and, for a
# folder, be closed to others (group and others may not write it, unless it
# is sticky as /tmp is, where they cannot rename or remove root's entries).
# The walk ends at the first component that does not exist: what root makes
# there is root's. Sets $unsafe to the reason otherwise.
root_owned_path() {
    case $1 in
        /*) rest=$1 ;;
        *) rest=$(pwd -P)/$1 ;;
    esac
    here=
    check_root_component / || return 1
    while [ -n "$rest" ]; do
        rest=${rest#/}
        [ -n "$rest" ] || break
        part=${rest%%/*}
        rest=${rest#"$part"}
        case $part in
            .) continue ;;
            # No link was passed, so the folder above is the one named.
            ..) here=${here%/*}; continue ;;
        esac
        here=$here/$part
        [ -e "$here" ] || [ -L "$here" ] || return 0
        check_root_component "$here" || return 1
    done
    return 0
}

check_root_component() {
    if [ -L "$1" ]; then unsafe="$1 is a symbolic link"; return 1; fi
    info=$(stat -c '%u %a %F' -- "$1" 2>/dev/null) || { unsafe="cannot examine $1"; return 1; }
    owner=${info%% *}
    info=${info#* }
    perm=${info%% *}
    kind=${info#* }
    [ "$owner" = 0 ] || { unsafe="$1 belongs to user $owner"; return 1; }
    # The last two digits: group and others; 2, 3, 6 and 7 let them write.
    case ${perm#"${perm%??}"} in
        [0145][0145]) return 0 ;;
    esac
    # A sticky folder (a leading 1, 3, 5 or 7 of four digits).
    if [ "$kind" = directory ] && [ "${#perm}" -eq 4 ]; then
        case $perm in [1357]*) return 0 ;; esac
    fi
    unsafe="others may write $1"
    return 1
}

# Run as root, every path written or read must be root's own from / on: the
# owner of any folder on the way could put a link in place of a file or a
# folder between two steps and have root write, give away or remove whatever
# it names.
as_root=
[ "$(id -u)" = 0 ] && as_root=yes
refuse_unless_root_owned() {
    [ -n "$as_root" ] || return 0
    for place in "$@"; do
        root_owned_path "$place" \
            || fail 1 "run as root, this script works only in root's own folders, and $unsafe; run it as the user who owns it"
    done
}
if [ -n "$leave_settings" ]; then
    refuse_unless_root_owned "$claude_dir" "$folder" "$folder/posted"
else
    refuse_unless_root_owned "$claude_dir" "$folder" "$folder/posted" "$settings" "$backup"
fi

# The file a write changes: the settings, or the end of their chain of links
# (run as root there is none: links were refused above).
settings_target=$(readlink -m -- "$settings" 2>/dev/null) || settings_target=$settings
settings_dir=$(dirname -- "$settings_target")
# The settings' text as read, to tell an edit made meanwhile; made when the
# settings are first read.
snapshot=
# With --leave-settings the settings are not touched, nor their folder.
work_dirs="$claude_dir
$folder"
[ -n "$leave_settings" ] || work_dirs="$work_dirs
$settings_dir"
remove_stale_work_files

# Fails unless the settings may be rewritten: a regular file (or a link to
# one) that its owner may write and that has no other names, or none at all.
check_settings() {
    [ -e "$settings_target" ] || [ -L "$settings_target" ] || return 0
    [ -f "$settings_target" ] || fail 3 "$settings is not a regular file; it was left as it is"
    set -- $(stat -L -c '%h %a' -- "$settings_target" 2>/dev/null)
    [ $# -eq 2 ] || fail 1 "cannot examine $settings"
    [ "$1" -le 1 ] || fail 1 "$settings has other names (hard links) that would keep the old contents; it was left as it is"
    case ${2#"${2%???}"} in
        [2367]??) ;;
        *) fail 1 "$settings is read-only; it was left as it is" ;;
    esac
}

# Settings files are small; anything larger is not one.
max_bytes=67108864

# Whether the snapshot holds nothing but white space (an empty file
# included); NUL bytes are not white space.
snapshot_blank() {
    [ "$(tr -d ' \t\r\n' <"$snapshot" | head -c 1 | wc -c)" -eq 0 ]
}

# Set once the settings were seen holding something.
seen_content=

# Reads the settings into $current, "{}" when there are none; exit 3 when the
# file holds something that is not one JSON object, or text jq would not
# write back as it was (invalid UTF-8, NUL bytes, numbers it would round or
# respell). A file that reads blank after it was seen holding something, or
# that was emptied a moment ago, is being rewritten in place by another
# program: it is read again until that program is done, and left alone when
# it stays blank.
load_settings() {
    check_settings
    if [ -z "$snapshot" ]; then
        [ -d "$settings_dir" ] || mkdir -p "$settings_dir" || fail 1 "cannot create $settings_dir"
        snapshot=$(work_file "$settings_dir" settings.json) || fail 1 "cannot make a working file in $settings_dir"
    fi
    waits=0
    while :; do
        : >"$snapshot"
        if [ -e "$settings_target" ]; then
            size=$(stat -L -c '%s' -- "$settings_target" 2>/dev/null) || fail 1 "cannot examine $settings"
            [ "$size" -le "$max_bytes" ] || fail 3 "$settings is larger than 64 MiB, too large to be a settings file; it was left as it is"
            head -c $((max_bytes + 1)) <"$settings_target" >"$snapshot" || fail 1 "cannot read $settings"
            [ "$(wc -c <"$snapshot")" -le "$max_bytes" ] \
                || fail 3 "$settings is larger than 64 MiB, too large to be a settings file; it was left as it is"
        fi
        snapshot_blank && [ -e "$settings_target" ] || break
        if [ -z "$seen_content" ]; then
            age=$(( $(date +%s) - $(stat -L -c '%Y' -- "$settings_target" 2>/dev/null || echo 0) ))
            [ "$age" -lt 3 ] || break
        fi
        waits=$((waits + 1))
        [ "$waits" -le 25 ] \
            || fail 1 "$settings reads empty while another program is writing it; it was left as it is"
        sleep 0.2
    done
    if snapshot_blank; then
        current='{}'
        return 0
    fi
    seen_content=yes
    [ "$(tr -d '\000' <"$snapshot" | wc -c)" -eq "$(wc -c <"$snapshot")" ] \
        || refuse_settings "$settings holds NUL bytes, so it is not one JSON object; it was left as it is"
    iconv -f UTF-8 -t UTF-8 <"$snapshot" >/dev/null 2>&1 \
        || refuse_settings "$settings is not UTF-8 text; it was left as it is"
    # Every number outside strings must come back from jq as it was written.
    numbers=$(sed 's/"\([^"\\]\|\\.\)*"/""/g' "$snapshot" | grep -oE -- '-?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?' | sort -u)
    if [ -n "$numbers" ] && [ "$(printf '%s\n' "$numbers" | "$JQ" -c . 2>/dev/null)" != "$numbers" ]; then
        refuse_settings "$settings holds numbers jq would write differently; it was left as it is (add the status line by hand)"
    fi
    # Exactly one value, and an object: a second value after it is not
    # dropped in silence.
    "$JQ" -s . "$snapshot" >/dev/null 2>&1 || refuse_settings "$settings is not valid JSON; it was left as it is"
    current=$("$JQ" -s -e 'if length == 1 and (.[0] | type) == "object" then .[0] else error("not one object") end' \
        "$snapshot" 2>/dev/null) \
        || refuse_settings "$settings holds JSON that is not one object; it was left as it is"
}

# Leaves settings that cannot be taken as they are, saying why ($1); text
# the file no longer holds was caught half written by another program, and
# that is what is said then.
refuse_settings() {
    if [ -e "$settings_target" ] && ! cmp -s "$snapshot" "$settings_target"; then
        fail 1 "$settings changed while it was being read (another program was writing it); it was left as it is, try again in a moment"
    fi
    fail 3 "$1"
}

# What write_settings returns when the file changed since it was read.
changed_meanwhile=10

# Replaces the settings with standard input, atomically, through a link,
# keeping the file's mode; returns $changed_meanwhile, writing nothing, when
# the file changed since it was read. Often run at the end of a pipeline, so
# in a subshell: its callers pass its status on.
write_settings() {
    tmp=$(work_file "$settings_dir" settings.json) || fail 1 "cannot write in $settings_dir"
    if ! cat >"$tmp"; then rm -f "$tmp"; fail 1 "cannot write $settings"; fi
    # jq failed on the way: never an empty file in place of the settings.
    if [ ! -s "$tmp" ]; then rm -f "$tmp"; fail 1 "cannot edit $settings"; fi
    if [ -e "$settings_target" ]; then
        chmod "$(stat -L -c '%a' -- "$settings_target")" "$tmp" 2>/dev/null || chmod 600 "$tmp"
        # Run as root, the file stays its owner's.
        if [ "$(id -u)" = 0 ]; then chown --reference="$settings_target" "$tmp" 2>/dev/null || true; fi
        if ! cmp -s "$snapshot" "$settings_target"; then
            rm -f "$tmp"
            return "$changed_meanwhile"
        fi
    elif [ -s "$snapshot" ]; then
        rm -f "$tmp"
        return "$changed_meanwhile"
    fi
    mv -f "$tmp" "$settings_target" || { rm -f "$tmp"; fail 1 "cannot write $settings"; }
}

# Runs the edit $1 on the settings as read ($current), ending in
# write_settings, and returns its status. Someone else's edit made meanwhile
# starts it over from that edit; a file that changes every time is left as
# the other program wrote it.
edit_settings() {
    attempt=1
    while :; do
        "$1"
        status=$?
        [ "$status" -eq "$changed_meanwhile" ] || return "$status"
        [ "$attempt" -lt 3 ] \
            || fail 1 "$settings was changed by another program meanwhile; it was left as that program wrote it"
        attempt=$((attempt + 1))
        load_settings
    done
}

# Takes the reporter out of the status line: the user's own status line from
# the backup comes back, and when nothing else changed since, the file as it
# was, byte for byte.
unwire_settings() {
    [ "$(printf '%s' "$current" | "$JQ" -r '.statusLine.command? // empty' 2>/dev/null)" = "$command_line" ] || return 0
    if [ -f "$backup" ] && "$JQ" -e 'type == "object"' "$backup" >/dev/null 2>&1; then
        # A backup taken over an earlier installation of ours holds
        # nothing of the user's to bring back.
        previous=$("$JQ" -c --arg ours "$command_line" \
            '.statusLine | if type == "object" and .command == $ours then null else . end' "$backup")
        restored=$(printf '%s' "$current" | "$JQ" --argjson previous "$previous" \
            'if $previous == null then del(.statusLine) else .statusLine = $previous end') || fail 1 "cannot edit $settings"
        if [ "$(printf '%s' "$restored" | "$JQ" -cS .)" = "$("$JQ" -cS . "$backup")" ]; then
            write_settings <"$backup"
        else
            printf '%s\n' "$restored" | write_settings
        fi
    else
        printf '%s' "$current" | "$JQ" 'del(.statusLine)' | write_settings
    fi
}

# Wires the reporter into the status line, keeping the user's other
# status-line keys; the settings as they were stay next to them, once, and
# never as wired to us.
wire_settings() {
    current_command=$(printf '%s' "$current" | "$JQ" -r '.statusLine.command? // empty' 2>/dev/null)
    # A backup is never empty: an empty file has nothing to keep.
    if [ -e "$settings" ] && [ ! -e "$backup" ] && [ "$current_command" != "$command_line" ] && [ -s "$snapshot" ]; then
        backup_new=$(work_file "$claude_dir" settings.json.pomarel-backup) || fail 1 "cannot back up $settings"
        cp "$snapshot" "$backup_new" && chmod 600 "$backup_new" && mv -f "$backup_new" "$backup" \
            || { rm -f "$backup_new"; fail 1 "cannot back up $settings"; }
    fi
    printf '%s' "$current" | "$JQ" --arg command "$command_line" \
        '.statusLine = ((if (.statusLine | type) == "object" then .statusLine else {} end) + {type: "command", command: $command})' \
        | write_settings
}

if [ "$mode" = uninstall ]; then
    if [ -z "$leave_settings" ] && [ -e "$settings" ]; then
        load_settings
        edit_settings unwire_settings || exit $?
    fi
    rm -f "$backup"
    for name in statusline-reporter.sh curl.cfg account owner-account revoked transcript-since transcript-costs install.sh; do
        rm -f "$folder/$name"
    done
    rm -rf "$folder/posted"
    rmdir "$folder" 2>/dev/null || true
    exit 0
fi

# --- install ---
# Run by hand in a terminal: the token is pasted there, without echo.
if [ -z "$token_mode" ] && { : </dev/tty; } 2>/dev/null; then
    token_mode=tty
fi
[ -n "$token_mode" ] || fail 2 "--token-stdin or --keep-token is needed"

# The server: https, or plain http to this computer only; no path, user, query.
case $base_url in
    https://*) host_part=${base_url#https://} ;;
    http://localhost|http://localhost:*|http://127.*|http://\[::1\]|http://\[::1\]:*) host_part=${base_url#http://} ;;
    *) fail 2 "the server address must be https, or http to this computer: $base_url" ;;
esac
printf '%s' "$host_part" | grep -Eqx '(\[::1\]|[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?)(:[0-9]{1,5})?' \
    || fail 2 "not a server address: $base_url"
case $base_url in
    http://127.*) printf '%s' "$host_part" | grep -Eqx '127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}(:[0-9]{1,5})?' \
        || fail 2 "the server address must be https, or http to this computer: $base_url" ;;
esac

# Without --reporter: the reporter next to this script, else the server's
# copy, installed only when it is the one this installer was made with.
if [ -z "$reporter" ] && [ -f "$(dirname "$0")/statusline-reporter.sh" ]; then
    reporter=$(dirname "$0")/statusline-reporter.sh
elif [ -z "$reporter" ]; then
    CURL=/usr/bin/curl
    [ -x "$CURL" ] || fail 1 "curl is needed to fetch the reporter; install it (apt install curl)"
    mkdir -p "$claude_dir" || fail 1 "cannot create $claude_dir"
    reporter=$(work_file "$claude_dir" statusline-reporter.sh) || fail 1 "cannot make a working file in $claude_dir"
    "$CURL" -fsSL --max-time 30 -o "$reporter" "$base_url/statusline/statusline-reporter.sh" \
        || fail 1 "cannot fetch the reporter from $base_url"
    [ "$(sha256sum <"$reporter" | cut -c1-64)" = "$reporter_sha256" ] \
        || fail 1 "the reporter fetched from $base_url is not the one this installer goes with"
fi
[ -f "$reporter" ] && [ -r "$reporter" ] || fail 2 "the reporter script is missing: $reporter"
# Root's status line runs it: no one else may change it on the way.
refuse_unless_root_owned "$reporter"

valid_token() { printf '%s' "$1" | grep -Eqx '[A-Za-z0-9_-]+'; }

if [ "$token_mode" = tty ]; then
    printf 'Reporter token: ' >/dev/tty
    stty -echo </dev/tty 2>/dev/null
    IFS= read -r token </dev/tty || token=
    stty echo </dev/tty 2>/dev/null
    printf '\n' >/dev/tty
elif [ "$token_mode" = stdin ]; then
    IFS= read -r token || [ -n "${token:-}" ] || fail 5 "no token on standard input"
    # One line only: anything after it would be part of a token the caller meant.
    ! IFS= read -r extra || fail 5 "the token holds characters a token cannot hold"
else
    token=$(sed -n 's/^[[:space:]]*header = "Authorization: Bearer \(.*\)"[[:space:]]*$/\1/p' "$folder/curl.cfg" 2>/dev/null | tail -n 1)
    [ -n "$token" ] || fail 5 "there is no token to keep; set the reporter up with a new one"
fi
valid_token "$token" || fail 5 "the token holds characters a token cannot hold"

# The Claude account this computer is signed in to.
account_file=${HOME:-}/.claude.json
[ -n "${CLAUDE_CONFIG_DIR:-}" ] && account_file=$CLAUDE_CONFIG_DIR/.claude.json
account=$("$JQ" -r '.oauthAccount.accountUuid? // empty | strings' "$account_file" 2>/dev/null || true)
[ -n "$account" ] || fail 6 "Claude Code is not signed in on this computer; run claude and sign in first"

[ -n "$leave_settings" ] || load_settings

mkdir -p "$folder" || fail 1 "cannot create $folder"
chmod 700 "$folder" || fail 1 "cannot restrict $folder"

# Every value is checked above; curl's quoting keeps it one value all the same.
curl_quote() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
config_new=$(work_file "$folder" curl.cfg) || fail 1 "cannot write $folder/curl.cfg"
{
    printf 'url = "%s/v1/quota/report"\n' "$(curl_quote "$base_url")"
    printf 'header = "Authorization: Bearer %s"\n' "$(curl_quote "$token")"
} >"$config_new" && mv -f "$config_new" "$folder/curl.cfg" || fail 1 "cannot write $folder/curl.cfg"
printf '%s\n' "$account" >"$folder/account" || fail 1 "cannot write $folder/account"
reporter_new=$(work_file "$folder" statusline-reporter.sh) || fail 1 "cannot copy the reporter into $folder"
cp "$reporter" "$reporter_new" && mv -f "$reporter_new" "$reporter_copy" \
    || fail 1 "cannot copy the reporter into $folder"
if [ -f "$0" ] && [ "$0" != "$folder/install.sh" ]; then
    installer_new=$(work_file "$folder" install.sh) && cp "$0" "$installer_new" \
        && mv -f "$installer_new" "$folder/install.sh" || true
fi
chmod 600 "$folder/curl.cfg" "$folder/account" "$reporter_copy" 2>/dev/null
[ -f "$folder/install.sh" ] && chmod 600 "$folder/install.sh"
rm -f "$folder/revoked"

[ -z "$leave_settings" ] || exit 0
edit_settings wire_settings || exit $?
exit 0
