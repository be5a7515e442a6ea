#!/usr/bin/env bash
# The module's load-order list goes stale as code changes: names it holds that the module does
# not define are skipped by the linker without a word. This prints the share of listed names
# the module lacks and fails above the limit, when the list should be written again
# (scripts/module-load-order.sh).
# Usage: load-order-share.sh MODULE LIST [LIMIT-PERCENT]
set -euo pipefail
module=$1 list=$2 limit=${3:-10}
[[ -f $module && -f $list ]] || { echo "load-order-share: no module '$module' or list '$list'" >&2; exit 2; }
defined=$(mktemp)
trap 'rm -f "$defined"' EXIT
nm --defined-only "$module" | awk 'NF >= 3 { print $3 }' | sort -u > "$defined"
[[ -s $defined ]] || { echo "load-order-share: the module has no symbol table to check against" >&2; exit 2; }
listed=$(grep -v '^#' "$list" | grep -c . || true)
missing=$(grep -v '^#' "$list" | grep . | sort -u | comm -23 - "$defined" | wc -l)
(( listed > 0 )) || { echo "load-order-share: the list names nothing" >&2; exit 1; }
share=$(( missing * 1000 / listed ))
printf '%d of %d listed names (%d.%d %%) are not in the module\n' "$missing" "$listed" $(( share / 10 )) $(( share % 10 ))
if (( missing * 100 > listed * limit )); then
  echo "more than $limit % of the list is stale: run scripts/module-load-order.sh" >&2
  exit 1
fi
