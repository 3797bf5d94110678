#!/usr/bin/env bash
# Installs the pages' npm packages when the lock file changed, then builds them into pages/dist.
set -euo pipefail
cd "$(dirname "$0")/../pages"
stamp=node_modules/.vornel-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
  touch "$stamp"
fi
npm run --silent build
