#!/bin/sh
# Installs ccusage, pinned (its native build comes with it as an optional
# package), into a cache folder of the build once, and prints the absolute
# path of its `ccusage` program (see npm-tool-install.sh).
#
#   ccusage-install.sh <cache folder> [version]
set -eu
if [ $# -lt 1 ] || [ -z "$1" ]; then
    echo "usage: $0 <cache folder> [version]" >&2
    exit 2
fi
exec "$(dirname "$0")/npm-tool-install.sh" "$1" ccusage "${2:-20.0.24}" ccusage
