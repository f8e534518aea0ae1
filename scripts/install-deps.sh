#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Used by both README commands and by CI, so this list is the one source of truth.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config
  # libraries the program links
  libicu-dev nlohmann-json3-dev libgtk-4-dev libwebkitgtk-6.0-dev libbrotli-dev libpng-dev
  # build-time tools: Brotli compression of the embedded content
  brotli
  # unit tests, sanitizers and fuzzing
  libgtest-dev libgmock-dev clang-16 libclang-rt-16-dev
  # end-to-end harness and the offline demo
  python3 xvfb xauth xdotool x11-utils imagemagick openssl ca-certificates
  dbus dbus-bin iproute2 util-linux glib-networking libglib2.0-bin
  # e2e: stops the program inside start-up to look at its threads
  gdb
  fonts-dejavu-core
  # a stand-in for the desktop's notification service in the end-to-end tests
  python3-gi
  # e2e under Wayland (a headless compositor, keys and screenshots there) and through the
  # accessibility bus (its launcher, and role names for the tree reader)
  sway wtype grim at-spi2-core gir1.2-atspi-2.0
  # e2e: the American English spelling dictionary, for the spell-checking test
  hunspell-en-us
  # benchmarks (built with -DTESSALY_BUILD_BENCHMARKS=ON)
  libbenchmark-dev
  # the Windows build (mingw-w64, posix threads) and its tests under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3-pefile
  # icon artwork, for scripts/make-icons.sh only (its results are committed)
  librsvg2-bin icnsutils
  # the Debian package (cpack, dpkg-shlibdeps) and its checks
  dpkg-dev lintian desktop-file-utils appstream
  # hardening-check, for the package tests
  devscripts
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
