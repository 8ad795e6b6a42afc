#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillory: scripts/run.sh [picture]
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$QL_ROOT/scripts/install-deps.sh"
ql_build default quillory
exec "$QL_ROOT/build/quillory" "$@"
