# Shared by the project's scripts: Debian packages, the build folder, ccache.
# shellcheck shell=bash

POMAREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running Pomarel needs.
POMAREL_RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-websockets-dev libgl-dev libxkbcommon-dev qt6-l10n-tools qt6-tools-dev
  libssl-dev libsecret-1-dev libx11-dev libxtst-dev libqrencode-dev nlohmann-json3-dev libicu-dev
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
  gnome-keyring libsecret-tools desktop-file-utils xclip zbar-tools xdg-utils libglib2.0-bin
  htop
  at-spi2-core python3-pyatspi
)
# What CI needs besides: clang, to check that the code compiles with the
# compiler scripts/fuzz builds with.
POMAREL_CI_PACKAGES=(
  "${POMAREL_TEST_PACKAGES[@]}"
  clang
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

# configure_test_build <folder>: the build scripts/test makes and CI checks,
# tests and benchmarks with warnings as errors. Lightly optimised (-O1
# compiles about a fifth faster than -O2 and the suite runs as well) and
# without debug information: much less to compile and link. At -O1 GCC 12
# reports values in std::optional as maybe uninitialized where they are not;
# the -O2 builds keep that warning.
configure_test_build() {
  configure_build "$1" Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG -Wno-maybe-uninitialized" \
    -DPOMAREL_WERROR=ON -DPOMAREL_BUILD_TESTS=ON -DPOMAREL_BUILD_BENCH=ON
}

# Starts Xvfb on the first free display from :140 on and waits until it takes
# clients; exports DISPLAY and sets XVFB_PID (for the caller to stop).
start_private_display() {
  local number
  for number in $(seq 140 199); do
    if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
      Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      XVFB_PID=$!
      for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.2; done
      export DISPLAY=":$number"
      return 0
    fi
  done
  echo "no free display number" >&2
  return 1
}

# How many compilers and tests run at once: POMAREL_JOBS, else every core.
jobs() {
  if [ -n "${POMAREL_JOBS:-}" ]; then
    echo "$POMAREL_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

# Builds under sanitizers (scripts/sanitize, scripts/fuzz) share this set-up.
# configure_sanitized <folder> <gcc|clang> <sanitizers> [extra cmake arguments...]
# Every library, test and program in <folder> is built with
# -fsanitize=<sanitizers> (a comma list, e.g. address,undefined or thread),
# unoptimised (the quickest to build; the sanitizers still see everything),
# with line tables for the reports' stacks. Any finding is fatal.
# POMAREL_SANITIZE_FLAGS adds compile flags (scripts/fuzz adds its coverage
# instrumentation).
configure_sanitized() {
  local dir="$1" compiler="$2" sanitizers="$3"
  shift 3
  local cc cxx
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "configure_sanitized: unknown compiler '$compiler'" >&2; return 2 ;;
  esac
  local flags="-O0 -g1 -fno-omit-frame-pointer -fsanitize=$sanitizers -fno-sanitize-recover=all"
  flags+="${POMAREL_SANITIZE_FLAGS:+ $POMAREL_SANITIZE_FLAGS}"
  CC="$cc" CXX="$cxx" configure_build "$dir" Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DPOMAREL_BUILD_TESTS=ON -DPOMAREL_BUILD_BENCH=OFF "$@"
}

# What a sanitized program does on a finding: report it with its stack and
# stop with a failure, so a test or a run that meets one fails. Suppressions
# for code outside the project live in scripts/sanitizers/.
sanitizer_environment() {
  local here="$POMAREL_ROOT/scripts/sanitizers"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
  # Qt's libraries are not built with ThreadSanitizer: the order their locks
  # give is invisible to it, so what they allocate, copy and free inside
  # themselves (a pool's queue, a thread's bookkeeping) is not checked, only
  # what Pomarel's own code does. Their calls to the C library's locks still
  # count.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/tsan.supp}"
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
}

# build_test_programs <build folder> <test source names...>
# Builds the test programs that hold the named tests (e.g. HookServerTest for
# tests/Services/Hooks/HookServerTest.cpp), whether each test file is a
# program of its own or the tests of a folder share one.
build_test_programs() {
  local build="$1"
  shift
  local all wanted=() name file rel target
  all="$(ninja -C "$build" -t targets all | sed -n 's/^\(test_[A-Za-z0-9_]*\): phony$/\1/p')"
  for name in "$@"; do
    file="$(cd "$POMAREL_ROOT/tests" && find . -name "$name.cpp" | head -n 1)"
    if [ -z "$file" ]; then
      echo "build_test_programs: no test file $name.cpp under tests/" >&2
      return 1
    fi
    rel="${file#./}"
    rel="test_${rel%.cpp}"
    rel="${rel//\//_}"
    # The longest program name that is the file's own name or a folder of it.
    target=""
    while IFS= read -r candidate; do
      if [ "$rel" = "$candidate" ] || [[ "$rel" == "${candidate}_"* ]]; then
        [ ${#candidate} -gt ${#target} ] && target="$candidate"
      fi
    done <<<"$all"
    if [ -z "$target" ]; then
      echo "build_test_programs: no test program holds $name" >&2
      return 1
    fi
    wanted+=("$target")
  done
  cmake --build "$build" -j "$(jobs)" --target "${wanted[@]}"
}
