# Shared by the project's scripts: sourced, not run.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${VELORIN_BUILD_DIR:-$ROOT/build}

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libsimdjson-dev libgtest-dev
  libcurl4-openssl-dev libbrotli-dev libidn2-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev
  libayatana-appindicator3-dev libcpp-httplib-dev
  libicu-dev locales
  # the page's account badge is an emoji ("🦊"); a minimal system has no font for it
  fonts-noto-color-emoji
  xvfb webkit2gtk-driver dbus gnome-keyring libsecret-tools
  # end-to-end: clicks on native widgets the web driver cannot reach
  xdotool
  # end-to-end: an X11 program owning the clipboard with text targets only
  xclip
  # end-to-end: the focus read as a screen reader reads it (AT-SPI)
  at-spi2-core python3-gi gir1.2-atspi-2.0
  openssl util-linux nodejs npm
  clang-16 libclang-rt-16-dev
  # bench only: the reference side of bench/state
  jq
  zenity
  # the Debian package (scripts/package) and its checkers
  debhelper python3 lintian desktop-file-utils appstream
)

log() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }

install_debian_packages() {
  local missing=()
  for p in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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

build_project() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # pipefail keeps ninja's status; the filter only hides the idle message.
  ninja -C "$BUILD_DIR" --quiet 2>&1 | { grep -v '^ninja: no work to do' || true; }
}

# Starts Xvfb when there is no display; exports DISPLAY.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 110); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
    return 0
  done
  echo "no free X display" >&2
  return 1
}
