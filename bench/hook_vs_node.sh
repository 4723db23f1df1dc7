#!/usr/bin/env bash
# Per-call cost of a boss hook call against Node's vm module doing the same
# work (a new context, a new vm.Script and one call per iteration), measured
# in the same run.  Usage: bench/hook_vs_node.sh [build-dir]
set -euo pipefail
build=${1:-build}
bench="$build/bench/hook_bench"
[ -x "$bench" ] || { echo "build hook_bench first: cmake --build $build --target hook_bench" >&2; exit 1; }

ours_ns=$("$bench" --benchmark_filter='BM_HookCall/1$' --benchmark_min_time=2 \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_HookCall/ { print $3 }')

node_ns=$(node - <<'JS'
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
)

awk -v ours="$ours_ns" -v node="$node_ns" 'BEGIN {
  printf "velmora hook call: %.1f us\nnode vm call:      %.1f us\nratio (node/ours): %.1fx\n",
         ours / 1000, node / 1000, node / ours
}'
