#!/usr/bin/env bash
# Delete-and-rewrite of one document's full-text rows in a generated library of 10,000 documents
# (7 pages each), with the indexed delete and the plain one side by side.
# Target: under 10 ms per document.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_search_delete" "$ORVANE_BENCH_WORK" "${SEARCH_DELETE_DOCUMENTS:-10000}"
