#!/usr/bin/env bash
# Whole start-up time of the self-test executable in memory mode with a
# generated lexicon of 57,000 words in the nine word lists.
#
#   bench/startup.sh [BINARY] [RUNS]
#
# BINARY defaults to build/modules/config/model/model_selftest; it runs with
# no test selected (--gtest_filter=-*), so the time is start-up plus exit.
# Prints the median and the fastest of RUNS runs (default 21).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/modules/config/model/model_selftest}")
runs=${2:-21}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The nine lists in load order with the sizes of a full lexicon.
files=(covid other reactionary violence livelihood porn supplement corruption temp)
sizes=(76 158 557 178 571 929 1064 244 53308)
mkdir -p "$work/words"
n=0
for i in "${!files[@]}"; do
  # Mixed CJK and ASCII words, all distinct.
  awk -v start="$n" -v count="${sizes[$i]}" 'BEGIN {
    for (k = start; k < start + count; k++) {
      if (k % 2) printf "词%d语\n", k; else printf "word%05d\n", k
    }
  }' > "$work/words/${files[$i]}.txt"
  n=$((n + sizes[i]))
done
echo "lexicon: $n words in ${#files[@]} files"

mkdir -p "$work/conf"
printf '[server]\nname = "startup-bench"\n' > "$work/conf/config.toml"

times=()
for _ in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  (cd "$work" && ZOVI_CONFIG_DIR="$work/conf" VELMORA_WORDS_DIR="$work/words" \
     "$binary" --gtest_filter=-* >/dev/null 2>&1)
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
printf 'start-up of %s: median %d.%03d ms, fastest %d.%03d ms (%d runs)\n' "$(basename "$binary")" \
  $((median / 1000)) $((median % 1000)) $((sorted[0] / 1000)) $((sorted[0] % 1000)) "$runs"
