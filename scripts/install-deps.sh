#!/usr/bin/env bash
# Installs the Debian packages the project needs, in three groups:
#   run    what the program needs to run, and the offline demo around it
#   build  what building the program needs (toolchain, libraries' headers, tools)
#   test   what the tests need on top: unit, sanitized and fuzz builds, the end-to-end
#          harness's extras, the Windows cross-build under Wine, packaging checks
# With no group named, all three: what CI and scripts/test.sh install. scripts/run.sh
# installs "build run". This file is the one list of packages.
#
# Usage: install-deps.sh [--list] [run] [build] [test]
#   --list  prints the packages of the named groups, one a line, and installs nothing
set -euo pipefail

run_packages=(
  # libraries the program loads (the build's -dev packages pull these in too)
  libgtk-4-1 libwebkitgtk-6.0-4 libicu72 libbrotli1 libpng16-16
  # TLS for the engine's network session
  glib-networking
  # the offline demo: the end-to-end harness's namespace, stand-in server, virtual screen,
  # private D-Bus and screenshots
  python3 xvfb xauth xdotool x11-utils imagemagick openssl ca-certificates
  dbus dbus-bin iproute2 util-linux libglib2.0-bin fonts-dejavu-core
)

build_packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config
  # libraries the program links
  libicu-dev nlohmann-json3-dev libgtk-4-dev libwebkitgtk-6.0-dev libbrotli-dev libpng-dev
  # build-time tools: Brotli compression of the embedded content
  brotli
)

test_packages=(
  # unit tests, sanitizers and fuzzing
  libgtest-dev libgmock-dev clang-16 libclang-rt-16-dev
  # e2e: stops the program inside start-up to look at its threads
  gdb
  # a stand-in for the desktop's notification service in the end-to-end tests
  python3-gi
  # e2e under Wayland (a headless compositor, keys and screenshots there) and through the
  # accessibility bus (its launcher, and role names for the tree reader)
  sway wtype grim at-spi2-core gir1.2-atspi-2.0
  # e2e: the American English spelling dictionary, for the spell-checking test
  hunspell-en-us
  # benchmarks (built with -DTESSALY_BUILD_BENCHMARKS=ON)
  libbenchmark-dev
  # the Windows build (mingw-w64, posix threads) and its tests under Wine; GoogleTest's
  # source, built for Windows with the unit tests
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3-pefile googletest
  # the Windows key holder's script, run outside the engine in a script context of its own
  nodejs
  # the Windows Installer package (wixl; msibuild and msiinfo) made at a fixed time
  wixl msitools faketime
  # icon artwork, for scripts/make-icons.sh only (its results are committed)
  librsvg2-bin icnsutils
  # the Debian package (cpack, dpkg-shlibdeps) and its checks
  dpkg-dev lintian desktop-file-utils appstream
  # hardening-check, for the package tests
  devscripts
)

list_only=false
groups=()
for argument in "$@"; do
  case $argument in
    --list) list_only=true ;;
    run | build | test) groups+=("$argument") ;;
    *)
      echo "usage: install-deps.sh [--list] [run] [build] [test]" >&2
      exit 2
      ;;
  esac
done
((${#groups[@]} > 0)) || groups=(run build test)

packages=()
for group in "${groups[@]}"; do
  declare -n group_packages="${group}_packages"
  packages+=("${group_packages[@]}")
  unset -n group_packages
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
