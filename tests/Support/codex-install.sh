#!/bin/sh
# Installs the Codex CLI, pinned, into a cache folder of the build once, and
# prints the absolute path of its `codex` program (see npm-tool-install.sh).
#
#   codex-install.sh <cache folder> [version]
set -eu
if [ $# -lt 1 ] || [ -z "$1" ]; then
    echo "usage: $0 <cache folder> [version]" >&2
    exit 2
fi
exec "$(dirname "$0")/npm-tool-install.sh" "$1" @openai/codex "${2:-0.177.3}" codex
