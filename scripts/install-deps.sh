#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev clang-format
  # libraries
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev ca-certificates libdeflate-dev zlib1g-dev
  libimgui-dev libstb-dev libsdl2-dev libgl-dev libopengl-dev libgl1 libegl1
  libfontconfig-dev libfreetype-dev libdbus-1-dev libcpp-httplib-dev
  # fonts the window and its tests use
  fonts-noto-cjk fonts-dejavu-core fonts-noto-color-emoji
  # test tools: independent minidump reader, X server, window driving, screenshots
  lldb-14 binutils xvfb xdotool x11-utils imagemagick python3 gzip procps
)
# The upload links OpenSSL itself (to keep it from tearing down at exit); its TLS test makes a
# self-signed server with the openssl tool.
packages+=(libssl-dev openssl)
# The URL parser maps international domain names with ICU (UTS #46, as URLs need it).
packages+=(libicu-dev)
# The report window writes its X11 title through Xlib.
packages+=(libx11-dev)
# The theme test runs a stand-in desktop portal on a private session bus.
packages+=(dbus-daemon)
# The scaling test sets the desktop's Xft.dpi with xrdb.
packages+=(x11-xserver-utils)
# The window's Wayland tests: a headless compositor with its IPC client (sway), screenshots
# (grim), a virtual keyboard (wtype).
packages+=(sway grim wtype)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js (for URL checks and the minidump tools from npm) may come from elsewhere.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Breakpad's prebuilt minidump readers, used by the tests as an independent check.
tools_dir="$(cd "$(dirname "$0")/.." && pwd)/.tools"
if [ ! -x "$tools_dir/node_modules/minidump/bin/linux-x64/minidump_stackwalk" ] && command -v npm >/dev/null 2>&1; then
  mkdir -p "$tools_dir"
  if ! npm_log=$(cd "$tools_dir" && npm install --ignore-scripts --no-audit --no-fund minidump@0.26.0 2>&1); then
    echo "install-deps: npm minidump@0.26.0 not installed (the minidump reader tests will fail):" >&2
    printf '%s\n' "$npm_log" | tail -n 5 >&2
  fi
fi
