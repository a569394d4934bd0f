#!/usr/bin/env bash
# Installs what building, running and testing need and is not there yet: Debian packages, then the npm
# packages of the lock file. Safe to run again; does nothing when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config make
  libboost-dev nlohmann-json3-dev libbrotli-dev libssl-dev libsqlite3-dev libfmt-dev libcurl4-openssl-dev
  libgtest-dev googletest libbenchmark-dev libicu-dev
  libsodium-dev libargon2-dev minisign libpng-dev libjpeg-dev libzxing-dev libzip-dev zip python3-dissononce ca-certificates
  chromium fonts-noto-cjk xdg-utils tzdata zenity
  libx11-dev libxrandr-dev libxtst-dev libxext-dev xvfb openbox
  # a notification area Debian packages (its status tray), for the tests of the tray item under a real panel
  xfce4-panel
  unicode-data librsvg2-dev
  # file search by name: plocate and its updatedb build and query the private index
  plocate
  # the tray item on the session bus (sd-bus)
  libsystemd-dev
  # the tests' private session bus and gdbus as an independent client of it
  dbus-daemon libglib2.0-bin
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, pinned by package-lock.json; reinstalled only when the lock file changed.
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
