#!/usr/bin/env bash
# Installs the peer libraries into bench/peers/node_modules (npm registry only) and measures
# them on the mail corpus: median MB/s of sanitize-html, html-to-text and linkify-it.
# Compare with: build/bench/velmorin_bench --benchmark_filter='Corpus'
set -euo pipefail
cd "$(dirname "$0")"
npm install --no-audit --no-fund --silent
corpora=${VELMORIN_CORPORA_DIR:-$(cd ../../.. && pwd)/shared/corpora}
node measure.mjs "$corpora" "$@"
