#!/usr/bin/env bash
# Per-call cost of a boss hook call against Node's vm module doing the same
# work (a new context, a new vm.Script and one call per iteration).
#
# The two sides run in alternating rounds (ours, Node, ours, Node, ...), so a
# change in machine load during the run touches both; each side's figure is
# the median of its rounds, and the ratio is the ratio of the medians.
#
#   bench/hook_vs_node.sh [build-dir] [rounds]      (rounds: at least 7)
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
((rounds >= 7)) || rounds=7
bench="$build/bench/hook_bench"
[ -x "$bench" ] || { echo "build hook_bench first: cmake --build $build --target hook_bench" >&2; exit 1; }

node_script=$(mktemp)
trap 'rm -f "$node_script"' EXIT
cat >"$node_script" <<'JS'
const vm = require('vm');
const script = "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tif (hookaction.round >= 2) {\n\t\t\t\t\tuseSkill(5001);\n\t\t\t\t}\n\t\t\t\treturn true;\n\t\t\t}\n\t\t";
function once() {
  const ctx = { HookAction: true, Round: 2, Action: 'auto', SkillID: 0 };
  const sandbox = vm.createContext({
    useSkill: (id) => { ctx.Action = 'skill'; ctx.SkillID = id >>> 0; },
    switchPet: () => {},
  });
  new vm.Script(script, { filename: 'boss_hook_action.js' }).runInContext(sandbox);
  const view = { hookaction: ctx.HookAction, round: ctx.Round, action: ctx.Action };
  return !!sandbox.hookAction(view);
}
for (let i = 0; i < 200; i++) once();
const n = 2000;
const t0 = process.hrtime.bigint();
for (let i = 0; i < n; i++) once();
console.log(Number(process.hrtime.bigint() - t0) / n);
JS

ours_round() {
  "$bench" --benchmark_filter='BM_HookCall/1$' --benchmark_min_time=0.5 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_HookCall/ { print $3 }'
}
node_round() { node "$node_script"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=()
node=()
for ((i = 1; i <= rounds; i++)); do
  ours+=("$(ours_round)")
  node+=("$(node_round)")
  printf 'round %d: velmora %.1f us, node %.1f us\n' "$i" \
    "$(awk -v n="${ours[-1]}" 'BEGIN { print n / 1000 }')" \
    "$(awk -v n="${node[-1]}" 'BEGIN { print n / 1000 }')"
done

ours_ns=$(printf '%s\n' "${ours[@]}" | median)
node_ns=$(printf '%s\n' "${node[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v ours="$ours_ns" -v node="$node_ns" -v r="$rounds" 'BEGIN {
  printf "velmora hook call: %.1f us (median of %d rounds)\n", ours / 1000, r
  printf "node vm call:      %.1f us (median of %d rounds)\n", node / 1000, r
  printf "ratio (node/ours): %.1fx\n", node / ours
}'
