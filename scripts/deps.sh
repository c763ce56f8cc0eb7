#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# With --clang, also clang and its sanitizer and libFuzzer runtimes, which the
# sanitizer tree and the fuzz targets build with.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config tar gzip unzip acl
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
  libfmt-dev libyaml-cpp-dev libre2-dev libgtest-dev libcpp-httplib-dev libicu-dev
)
if [ "${1:-}" = --clang ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >&2
fi
