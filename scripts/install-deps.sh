#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
# The eraser network's runtime test drives the real network runtime: npm's onnxruntime-node ships
# its library (--ignore-scripts: the package's install script would fetch further binaries). It is
# kept in the user's cache, where tests/editing/CMakeLists.txt looks for it; without npm or the
# registry the test skips with a message.
ort_version=1.20.1
ort_dir="${XDG_CACHE_HOME:-$HOME/.cache}/quillory/npm"
ort_have=$(node -p "require('$ort_dir/node_modules/onnxruntime-node/package.json').version" 2>/dev/null || true)
if [ "$ort_have" != "$ort_version" ]; then
  if command -v npm >/dev/null; then
    echo "Installing onnxruntime-node $ort_version into $ort_dir"
    mkdir -p "$ort_dir"
    npm install --prefix "$ort_dir" --ignore-scripts --no-audit --no-fund --loglevel=error \
      "onnxruntime-node@$ort_version" >/dev/null || echo "onnxruntime-node not installed: the eraser runtime test will skip"
  else
    echo "npm not found: the eraser runtime test will skip"
  fi
fi
