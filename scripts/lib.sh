# Shared by the project's scripts: Debian packages, the build folder, ccache.
# shellcheck shell=bash

POMAREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running Pomarel needs.
POMAREL_RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-websockets-dev libgl-dev libxkbcommon-dev qt6-l10n-tools qt6-tools-dev
  libssl-dev libsecret-1-dev libx11-dev libxtst-dev libqrencode-dev nlohmann-json3-dev
  lsof netcat-openbsd tmux screen procps
  jq curl
  fonts-inter fonts-jetbrains-mono
)
# What the test suite and benchmarks need besides.
POMAREL_TEST_PACKAGES=(
  "${POMAREL_RUN_PACKAGES[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography nodejs npm util-linux locales tzdata dbus dbus-daemon
  xvfb trayer xdotool xcompmgr x11-utils imagemagick openbox xterm kitty
  gnome-keyring libsecret-tools desktop-file-utils xclip zbar-tools
  htop
)
# What scripts/fuzz needs besides: clang with its sanitizer and libFuzzer
# runtimes.
POMAREL_FUZZ_PACKAGES=(
  "${POMAREL_RUN_PACKAGES[@]}"
  clang libclang-rt-14-dev
)

# Whether an installed package provides the package named $1, as a nodejs
# built with its own npm provides (and conflicts with) Debian's npm.
package_provided() {
  local installed
  # Read the whole list first: with pipefail, grep -q stopping early would
  # fail the pipeline through dpkg-query's broken pipe.
  installed="$(dpkg-query -W -f='${Status} ${Provides}\n' 2>/dev/null | grep '^install ok installed ' || true)"
  grep -Eq "[ ,]$1( |,|\$)" <<<"$installed"
}

# Installs whichever of the given Debian packages are missing; runs
# `apt-get update` once, and only when something has to be installed.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      && ! package_provided "$pkg"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ccache: paths inside the checkout are hashed relative to it, so a clone in
# another folder (as CI makes) reuses the cache in the home folder. Qt's test
# module puts the test's own folders into a define that nothing here reads.
export CCACHE_BASEDIR="$POMAREL_ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
# The build's precompiled headers: ccache caches the files that use them (and
# the headers themselves) only with these.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# configure_build <folder> <build type> [extra cmake arguments...]
configure_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$POMAREL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

jobs() {
  nproc 2>/dev/null || echo 2
}
