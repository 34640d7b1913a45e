# Shared by the project's scripts: sourced, not run.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}
# The cores this run may use (nproc follows taskset and CPU limits).
CORES=$(nproc)

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libsimdjson-dev libgtest-dev
  libcurl4-openssl-dev libbrotli-dev libidn2-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libdbusmenu-glib-dev libcpp-httplib-dev
  libicu-dev locales
  # the page's account badge is an emoji ("🦊"); a minimal system has no font for it
  fonts-noto-color-emoji
  xvfb webkit2gtk-driver dbus gnome-keyring libsecret-tools
  # end-to-end: clicks on native widgets the web driver cannot reach, and
  # the properties of native windows (xprop)
  xdotool x11-utils
  # end-to-end: a real notification daemon, watched with dbus-monitor
  dunst dbus-bin
  # end-to-end: an X11 program owning the clipboard with text targets only
  xclip
  # end-to-end: a real X11 window manager placing the window (xfwm4, read
  # with wmctrl) and a real Wayland compositor (sway, headless), with a
  # client of ours asking it for an activation token
  xfwm4 wmctrl sway libwayland-dev wayland-protocols
  # end-to-end: the focus read as a screen reader reads it (AT-SPI)
  at-spi2-core python3-gi gir1.2-atspi-2.0
  openssl util-linux nodejs npm
  clang-16 libclang-rt-16-dev
  # bench only: the reference side of bench/state
  jq
  zenity
  # the request layer's tests: a real web server (TLS, HTTP/2, gzip, brotli,
  # redirects) and a real forward proxy, each started by its test
  nginx-light libnginx-mod-http-brotli-filter squid
  # the Debian package (scripts/package) and its checkers
  debhelper python3 lintian desktop-file-utils appstream
)
# scripts/test-windows: the cross tools, Wine, GoogleTest's source.
WINDOWS_DEBIAN_PACKAGES=(g++-mingw-w64-x86-64 mingw-w64 wine64 googletest)

log() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }

# Installs those of the Debian packages named that are missing.
install_debian_packages() {
  local missing=() p
  # One query for all: the names of those installed, then the rest.
  local installed
  installed=" $({ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null || true; } |
    sed -n 's/^ii  *//p' | tr '\n' ' ') "
  for p in "$@"; do
    [[ $installed == *" $p "* ]] || missing+=("$p")
  done
  # node and npm may come from outside Debian on some machines.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_npm_packages() {
  cd "$ROOT"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    log "installing npm packages"
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
  fi
}

# What the Linux build and its tests need.
install_packages() {
  install_debian_packages "${DEBIAN_PACKAGES[@]}"
  install_npm_packages
}

# build_project [TARGET...]: configures build/ once and builds the targets
# named (everything when none is).
build_project() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # pipefail keeps ninja's status; the filter only hides the idle message.
  ninja -C "$BUILD_DIR" --quiet "$@" 2>&1 | { grep -v '^ninja: no work to do' || true; }
}

# Phases: each runs within a bound and prints its wall and CPU time (user +
# system of everything it ran), also appended to VELORIN_PHASE_LOG when set.
#
# The bound of a phase: FIXED seconds plus six times the phase's CPU time
# as measured (CPU_SECONDS) spread over the cores this run has, stretched
# by how busy the machine is when the phase starts (other work shares the
# cores: 1 + the load average per core of the machine). A small or busy
# machine gets room in proportion; only a hang runs into the bound.
# VELORIN_BOUND_FACTOR multiplies every bound (e.g. 3 under valgrind).
# VELORIN_EXTRA_LOAD counts load about to start (scripts/test's own) in.
bound() {
  local cpu=$1 fixed=$2 load online
  read -r load _ </proc/loadavg || load=0
  load=$(awk -v l="$load" -v e="${VELORIN_EXTRA_LOAD:-0}" 'BEGIN { print l + e }')
  online=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$CORES")
  awk -v cpu="$cpu" -v fixed="$fixed" -v cores="$CORES" -v load="$load" -v online="$online" \
    -v f="${VELORIN_BOUND_FACTOR:-1}" 'BEGIN { printf "%d\n", (fixed + 6 * cpu / cores * (1 + load / online)) * f }'
}

# stretched SECONDS: SECONDS stretched as a bound is by the machine's load
# (and VELORIN_EXTRA_LOAD, VELORIN_BOUND_FACTOR), for the bounds of single
# tests.
stretched() {
  local load online
  read -r load _ </proc/loadavg || load=0
  online=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$CORES")
  awk -v s="$1" -v load="$load" -v e="${VELORIN_EXTRA_LOAD:-0}" -v online="$online" -v f="${VELORIN_BOUND_FACTOR:-1}" \
    'BEGIN { printf "%d\n", s * (1 + (load + e) / online) * f }'
}

# The CPU seconds of the children this shell has waited for, into CPU_USER
# and CPU_SYS. `times` reports on the shell it runs in, so it runs here (not
# in a subshell) and its output goes through a file.
PHASE_TIMES=$(mktemp "${TMPDIR:-/tmp}/velorin-times-XXXXXX")
children_cpu() {
  times >"$PHASE_TIMES"
  read -r CPU_USER CPU_SYS < <(awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s[i] = t[1] * 60 + t[2] }
    printf "%.2f %.2f\n", s[1], s[2]
  }' "$PHASE_TIMES")
}

# phase NAME BOUND COMMAND...: runs COMMAND (a program or a function of the
# script) as the phase NAME, ended after BOUND seconds (a hang), and reports
# its time. Its status is the command's; one that ran into its bound says so.
phase() {
  local name=$1 limit=$2 rc=0
  shift 2
  phase_start
  bounded "$limit" "$@" || rc=$?
  phase_end "$name" "$limit" "$rc"
  return "$rc"
}

# bounded SECONDS COMMAND...: COMMAND, ended with all it started after
# SECONDS (status 124, as timeout(1) gives). A function of the script runs in
# a subshell that leads a process group of its own, which a timer ends.
bounded() {
  local limit=$1 pid timer rc=0
  shift
  if ! declare -F "$1" >/dev/null; then
    timeout -k 30 "$limit" "$@"
    return
  fi
  local fired=$PHASE_TIMES.fired
  rm -f "$fired"
  set -m
  "$@" &
  pid=$!
  (sleep "$limit" && : >"$fired" && kill -TERM -- -"$pid" && sleep 30 && kill -KILL -- -"$pid") >/dev/null 2>&1 &
  timer=$!
  set +m
  wait "$pid" || rc=$?
  kill -- -"$timer" 2>/dev/null || true
  if [ -e "$fired" ]; then
    rm -f "$fired"
    rc=124
  fi
  return "$rc"
}

# For a phase of several steps in this shell: phase_start, the steps, then
# phase_end NAME BOUND STATUS ("" for no bound).
phase_start() {
  children_cpu
  PHASE_USER0=$CPU_USER PHASE_SYS0=$CPU_SYS PHASE_T0=$(date +%s.%N)
}
phase_end() {
  local name=$1 limit=$2 rc=$3 line
  children_cpu
  line=$(awk -v n="$name" -v t0="$PHASE_T0" -v t1="$(date +%s.%N)" -v b="$limit" \
    -v u0="$PHASE_USER0" -v u1="$CPU_USER" -v s0="$PHASE_SYS0" -v s1="$CPU_SYS" 'BEGIN {
    printf "%-16s %6.0f s wall %6.0f s CPU (%.0f user, %.0f system)%s\n", n, t1 - t0,
      (u1 - u0) + (s1 - s0), u1 - u0, s1 - s0, (b == "" ? "" : sprintf(", bound %d s", b))
  }')
  log "phase $line"
  if [ -n "${VELORIN_PHASE_LOG:-}" ]; then printf '%-14s %s\n' "$(basename "$0")" "$line" >>"$VELORIN_PHASE_LOG"; fi
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    log "phase $name ran past its bound of $limit s and was ended"
  elif [ "$rc" -ne 0 ]; then
    log "phase $name failed (exit $rc)"
  fi
  return 0
}

# start_load N SECONDS: N busy loops beside the tests, each ended after
# SECONDS at the latest, and by stop_load or when the script exits.
LOAD_PIDS=()
start_load() {
  local i
  for ((i = 0; i < $1; i++)); do
    timeout "$2" sh -c 'while :; do :; done' &
    LOAD_PIDS+=($!)
  done
  at_exit stop_load
  log "load: $1 busy loops beside the tests (the machine has $(getconf _NPROCESSORS_ONLN) cores)"
}
stop_load() {
  [ ${#LOAD_PIDS[@]} -eq 0 ] && return 0
  kill "${LOAD_PIDS[@]}" 2>/dev/null || true
  wait "${LOAD_PIDS[@]}" 2>/dev/null || true
  LOAD_PIDS=()
}

# Starts Xvfb when there is no display; exports DISPLAY. Other programs on
# the machine may start X servers at the same time: a display counts as ours
# only once our Xvfb has written its number back (-displayfd, when it
# listens); one that cannot take the display exits, and the next is tried.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n pid ready dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velorin-x-XXXXXX")
  mkfifo "$dir/ready"
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp -displayfd 3 3>"$dir/ready" >/dev/null 2>&1 &
    pid=$!
    ready=$(timeout 60 head -n 1 "$dir/ready" || true)
    if [ "$ready" = "$n" ] && kill -0 "$pid" 2>/dev/null; then
      at_exit kill "$pid"
      rm -rf "$dir"
      export DISPLAY=":$n"
      log "no display: started Xvfb on $DISPLAY (ended when this script ends)"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
  echo "no free X display" >&2
  return 1
}

# at_exit COMMAND...: run when the script exits, last registered first
# (what a script started is ended, what it made is removed).
EXIT_HOOKS=()
at_exit() { EXIT_HOOKS=("$(printf '%q ' "$@")" ${EXIT_HOOKS[@]+"${EXIT_HOOKS[@]}"}); }
on_exit() {
  local hook
  for hook in ${EXIT_HOOKS[@]+"${EXIT_HOOKS[@]}"}; do eval "$hook" || true; done
  rm -f "$PHASE_TIMES" "$PHASE_TIMES.fired"
}
trap on_exit EXIT

# The Windows cross build (scripts/test-windows) and the source packages it
# builds from, fetched beforehand by scripts/install --windows.
WIN_BUILD_DIR=${VELORIN_WIN_BUILD_DIR:-$ROOT/build-windows}
APT_SRC=$WIN_BUILD_DIR/apt-source

# The deb-src entries of the machine's own apt sources: each deb entry of
# /etc/apt/sources.list and of sources.list.d/ (one-line .list files and
# deb822 .sources files) as a deb-src one, so that source packages come from
# whatever mirror the machine is set up with.
write_source_list() {
  local out=$1 f
  mkdir -p "$out"
  rm -f "$out"/*.list "$out"/*.sources
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$out/system.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza per paragraph; those whose Types include deb, as deb-src.
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        binary = 0; text = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (tolower(line) ~ /^types:/) {
            n = split(substr(line, 7), types, /[ \t]+/)
            for (j = 1; j <= n; j++) if (types[j] == "deb") binary = 1
            line = "Types: deb-src"
          }
          text = text line "\n"
        }
        if (binary) printf "%s\n", text
      }' "$f" >"$out/$(basename "$f")"
  done
  if ! grep -qs -e '^deb-src' -e '^Types: deb-src' "$out"/*.list "$out"/*.sources; then
    echo "no deb entry in /etc/apt/sources.list or /etc/apt/sources.list.d/" >&2
    return 1
  fi
}

APT_SRC_OPTS=(-qq -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_SRC/parts"
  -o Dir::State::Lists="$APT_SRC/lists")
apt_source_ready=""
# Downloads the source of PACKAGE, of VERSION or else of the newest version
# a mirror serves (a mirror may lack the newest files of a suite), into
# $APT_SRC, and sets FETCHED to its upstream version. apt checks each file
# against the signed archive index. The private source list leaves the
# system's alone.
fetch_source() {
  local package=$1 version
  if [ -z "$apt_source_ready" ]; then
    mkdir -p "$APT_SRC/lists/partial"
    write_source_list "$APT_SRC/parts"
    apt-get "${APT_SRC_OPTS[@]}" update
    apt_source_ready=1
  fi
  for version in ${2:-$(apt-cache "${APT_SRC_OPTS[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV)}; do
    if (cd "$APT_SRC" && apt-get "${APT_SRC_OPTS[@]}" source --download-only "$package=$version" >/dev/null 2>&1); then
      FETCHED=${version#*:}
      FETCHED=${FETCHED%-*}
      return 0
    fi
  done
  echo "no source of $package could be fetched" >&2
  return 1
}

# Unpacks into $WIN_BUILD_DIR what the cross build takes from Debian's source
# packages, fetching those not there yet: simdjson's single-file release of
# the version the Linux build uses, and for the fake service's tests
# cpp-httplib as its one header (Debian's package splits it into a library)
# and OpenSSL's source (cmake/windows_openssl.cmake).
fetch_windows_sources() {
  local version
  version=$(dpkg-query -W -f='${Version}' libsimdjson-dev)
  SIMDJSON_DIR=$WIN_BUILD_DIR/simdjson-${version%-*}/singleheader
  if [ ! -f "$SIMDJSON_DIR/simdjson.cpp" ]; then
    fetch_source simdjson "$version"
    tar -xzf "$APT_SRC/simdjson_$FETCHED.orig.tar.gz" -C "$WIN_BUILD_DIR" \
      "simdjson-$FETCHED/singleheader/simdjson.h" "simdjson-$FETCHED/singleheader/simdjson.cpp"
  fi
  HEADERS=$WIN_BUILD_DIR/win-headers
  if [ ! -f "$HEADERS/httplib.h" ]; then
    fetch_source cpp-httplib
    mkdir -p "$HEADERS"
    tar -xJf "$APT_SRC/cpp-httplib_$FETCHED.orig.tar.xz" -C "$WIN_BUILD_DIR" --wildcards '*/httplib.h'
    cp "$WIN_BUILD_DIR"/*cpp-httplib*/httplib.h "$HEADERS/httplib.h"
  fi
  OPENSSL_DIR=$(find "$WIN_BUILD_DIR" -maxdepth 1 -type d -name 'openssl-[0-9]*' | head -1)
  if [ -z "$OPENSSL_DIR" ] || [ ! -f "$OPENSSL_DIR/Configure" ]; then
    fetch_source openssl
    tar -xzf "$APT_SRC/openssl_$FETCHED.orig.tar.gz" -C "$WIN_BUILD_DIR"
    OPENSSL_DIR=$WIN_BUILD_DIR/openssl-$FETCHED
  fi
}
