#!/bin/sh
# Installs the Claude Code CLI, pinned, into a cache folder of the build once,
# and prints the absolute path of its `claude` program (see npm-tool-install.sh).
#
#   claude-code-install.sh <cache folder> [version]
set -eu
if [ $# -lt 1 ] || [ -z "$1" ]; then
    echo "usage: $0 <cache folder> [version]" >&2
    exit 2
fi
exec "$(dirname "$0")/npm-tool-install.sh" "$1" @anthropic-ai/claude-code "${2:-2.1.348}" claude
