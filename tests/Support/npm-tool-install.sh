#!/bin/sh
# Installs one command-line tool from npm, pinned, into a cache folder of the
# build once, and prints the absolute path of its program.
#
#   npm-tool-install.sh <cache folder> <package> <version> <program name>
#
# Later calls with the same version print the path at once. Concurrent calls
# take turns on a lock in the cache folder. Fails (non-zero, a reason on
# standard error) when npm is missing or cannot fetch the package, for example
# with no registry in reach.
set -eu

if [ $# -lt 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
    echo "usage: $0 <cache folder> <package> <version> <program name>" >&2
    exit 2
fi
dir=$1
package="$2@$3"
stamp="$dir/.installed-$3"
bin="$dir/node_modules/.bin/$4"

if [ -f "$stamp" ] && [ -x "$bin" ]; then
    echo "$bin"
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "npm is not installed" >&2
    exit 1
fi

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
if [ ! -f "$stamp" ] || [ ! -x "$bin" ]; then
    rm -f "$dir"/.installed-*
    # The download cache lives in the folder too, so the install does not
    # depend on (or write to) the caller's home. It is never read again, so it
    # goes once the install is in place: it is as large as the install.
    if ! npm install --prefix "$dir" --cache "$dir/npm-cache" --no-audit --no-fund \
        --no-update-notifier --fetch-retries=1 --fetch-timeout=30000 \
        "$package" >"$dir/install.log" 2>&1; then
        echo "npm install $package failed:" >&2
        tail -n 5 "$dir/install.log" >&2
        exit 1
    fi
    if [ ! -x "$bin" ]; then
        echo "npm installed $package but $bin is missing" >&2
        exit 1
    fi
    rm -rf "$dir/npm-cache"
    : >"$stamp"
fi
echo "$bin"
