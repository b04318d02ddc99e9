#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine, and
# only what is missing. Run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git nodejs npm ccache
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev nlohmann-json3-dev libfmt-dev libssl-dev
  libpng-dev libdeflate-dev libx11-dev libxext-dev libxrandr-dev libpulse-dev ca-certificates
  # tests
  libgtest-dev libgmock-dev xvfb xauth xdotool x11-utils webkit2gtk-driver pulseaudio pulseaudio-utils espeak-ng sox
  dbus-x11 openssl imagemagick chromium nftables
  # ip and tc (the outage test's namespace and its shaped loopback; tc's tbf
  # scheduler is the kernel's own)
  iproute2
  # fuzzing (scripts/run-fuzz.sh)
  clang libclang-rt-14-dev
)
# Extra packages other scripts ask for (space separated).
if [[ -n "${EXTRA_DEBIAN_PACKAGES:-}" ]]; then
  read -r -a extra <<< "$EXTRA_DEBIAN_PACKAGES"
  DEBIAN_PACKAGES+=("${extra[@]}")
fi

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# nodejs/npm may already come from elsewhere on the machine; keep what works.
if ((${#missing[@]})) && command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do [[ $pkg == nodejs || $pkg == npm ]] || filtered+=("$pkg"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end and stand-in service packages, from their lockfiles.
for dir in webapp devservice e2e; do
  [[ -f $dir/package-lock.json ]] || continue
  if [[ ! -d $dir/node_modules ]] || [[ $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    echo "install-deps: npm ci in $dir"
    # npm's own cache first; only what it lacks is fetched.
    (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
  fi
done
