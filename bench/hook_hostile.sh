#!/usr/bin/env bash
# Hostile hook scripts against the runner's limits: for each shape, the wall
# time of the call, the peak resident memory of a process that ran only that
# shape, and the error it ended with.  A call should end within its time
# limit plus 0.5 s, and the peak should stay within the heap limit plus 25%
# (plus the process's own baseline, printed first).
#
#   bench/hook_hostile.sh [BUILD] [TIME_MS] [HEAP_MIB]     (defaults: build 1000 256)
set -uo pipefail
build=$(realpath "${1:-build}")
time_ms=${2:-1000}
heap_mib=${3:-256}
bin="$build/bench/hook_hostile"
[ -x "$bin" ] || { echo "build hook_hostile first: cmake --build $build --target hook_hostile" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# name|script: one line each.
shapes=$(cat <<'JS'
baseline|function hookAction(c) { return true; }
H1 keys of a 2^22 array|function hookAction() { Object.keys(new Array(2**22).fill(0)); }
H1 keys of a 2^23 array|function hookAction() { Object.keys(new Array(2**23).fill(0)); }
H1 for-in over a 2^22 array|function hookAction() { var a = new Array(2**22).fill(0); for (var k in a) break; }
H1 for-in over a 2^22 host list|function hookAction(c) { c.our_attack = {}; c.our_attack.status.length = 2**22; for (var k in c.our_attack.status) break; }
H2 sparse array into a host list|function hookAction(c) { c.our_attack = {}; c.our_attack.status = new Array(2**28); }
H2 sparse array into the skills|function hookAction(c) { c.skills = new Array(20000000); }
H3 huge string into action|function hookAction(c) { c.action = "x".repeat(2**29); }
H3 normalize|function hookAction() { return "\u00e9".repeat(2**27).normalize("NFD").length; }
H3 nested labels through eval|function hookAction() { eval("a:".repeat(5e4) + "0"); }
H3 deep JSON.parse|function hookAction() { JSON.parse("[".repeat(1e6) + "]".repeat(1e6)); }
H3 long eval|function hookAction() { eval("0,".repeat(1e7) + "0"); }
H3 split|function hookAction() { return "a".repeat(1e8).split("").length; }
H3 BigInt toString|function hookAction() { return (3n ** 600000n).toString().length; }
H3 localeCompare|function hookAction() { var a = "a".repeat(2**27), b = a + "b"; return a.localeCompare(b); }
H3 toUpperCase|function hookAction() { return "\u00df".repeat(2**27).toUpperCase().length; }
R2 indexOf of a 100,001-character pattern|function hookAction() { return "a".repeat(4 << 20).indexOf("a".repeat(100000) + "b"); }
R2 split by a 100,001-character pattern|function hookAction() { return "a".repeat(4 << 20).split("a".repeat(100000) + "b").length; }
R3 BigInt of 300,000 decimal digits|function hookAction() { return BigInt("9".repeat(300000)) > 0n; }
R3 300,000 digits compared with a BigInt|function hookAction() { return "9".repeat(300000) == 1n; }
R3 300,000 digits into a BigInt64Array|function hookAction() { new BigInt64Array(1)[0] = "9".repeat(300000); }
R3 BigInt of a million bits in decimal|function hookAction() { return (2n ** 1000000n - 1n).toString().length; }
R4 RegExp of 32,000 optional groups|function hookAction() { return new RegExp("(a)?".repeat(32000)).test("a"); }
R4 match with a pattern of 32,000 groups|function hookAction() { return "a".match("(a)?".repeat(32000)); }
R4 RegExp literal of 16,000 groups by eval|function hookAction() { return eval("/" + "(a)?".repeat(16000) + "/.test(1)"); }
R6 50,000 defaulted parameters by eval|function hookAction() { var s = "p0=0"; for (var i = 1; i < 50000; i++) s += ",p" + i + "=p0"; eval("(function(" + s + ") {})"); }
R1 backtracking over 160 M characters|function hookAction() { /(a)+$/.exec("a".repeat(1.6e8)); return true; }
R1 backtracking beside 200 MiB held|function hookAction() { var keep = new Array(25e6).fill(0); /(a)+$/.exec("a".repeat(1e7)); return keep.length; }
M1 WebAssembly memory|function hookAction(c) { var ms = []; for (;;) { var m = new WebAssembly.Memory({initial: 65535}); ms.push(m); } }
M2 four host lists|function hookAction(c) { c.our_attack = {}; c.opp_attack = {}; c.our_attack.status.length = 2**28 - 1; c.opp_attack.status.length = 2**28 - 1; c.our_attack.prop.length = 2**28 - 1; c.opp_attack.prop.length = 2**28 - 1; return true; }
M3 recursion|function f(n) { return f(n + 1) + 1; } function hookAction(c) { return f(0); }
S1 promise jobs at the heap limit|function hookAction() { for (;;) { var o = [{}, {}, {}, {}, {}, {}, {}, {}]; Promise.resolve().then(() => o); } }
W2 looping hookAction getter|Object.defineProperty(globalThis, "hookAction", { get() { for (;;) {} } });
JS
)

run() {  # name, extra options...
  local name=$1; shift
  local out
  out=$("$bin" --time-ms "$time_ms" --heap-mib "$heap_mib" "$@" "$dir/script.js" 2>&1)
  local peak=$(sed -n 's/^peak rss //p' <<<"$out")
  local calls=$(grep '^call ' <<<"$out" | sed 's/^call [0-9]*: //' | paste -sd ';' -)
  printf '%-40s | peak %-8s | %s\n' "$name" "$peak" "${calls:-$out}"
}

# The allocator the runs use: the C library's, or one preloaded as game
# servers commonly do (LD_PRELOAD=libjemalloc.so.2 bench/hook_hostile.sh).
allocator=${LD_PRELOAD:-"the C library's malloc"}
echo "allocator: $allocator"
echo "limits: $time_ms ms, $heap_mib MiB; per call: wall time, rss after, error"
while IFS='|' read -r name script; do
  printf '%s\n' "$script" > "$dir/script.js"
  run "$name"
done <<<"$shapes"

echo "== M3: recursion by thread stack size, 3 calls each"
printf '%s\n' 'function f(n) { return f(n + 1) + 1; } function hookAction(c) { return f(0); }' > "$dir/script.js"
for kib in 128 256 512 8192; do run "thread stack $kib KiB" --stack-kib "$kib" --calls 3; done
( ulimit -s 256 && run "main thread, ulimit -s 256" --calls 3 )
( ulimit -s unlimited && run "main thread, ulimit -s unlimited" --calls 3 )

echo "== S1: benign calls after a promise flood, same thread and limits (300 ms, 32 MiB)"
printf '%s\n' 'function hookAction() { for (;;) { var o = [{}, {}, {}, {}, {}, {}, {}, {}]; Promise.resolve().then(() => o); } }' > "$dir/flood.js"
printf '%s\n' 'function hookAction(c) { return c.hookaction; }' > "$dir/benign.js"
"$bin" --time-ms 300 --heap-mib 32 "$dir/flood.js" "$dir/benign.js" "$dir/benign.js"
