#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer.  The layers,
# bottom to top (README.md, "Layers"):
#   0 utils      common/utils/
#   1 platform   platform/
#   2 framework  common/zovi/, common/contrib/, common/data/
#   3 model      modules/
#   4 tool       tools/
# A file, its tests included, may include its own layer and those below it.
# The helpers in testing/ are for test code only: tests (*_test.cc,
# */test_support.h, tools/velmora/e2e/), tests/, bench/, fuzz/ and testing/
# itself; those four directories stand outside the layers and may include
# any of them.
#
#   scripts/check-layers.sh   (from anywhere; checks the files of the git
#                              work tree, new ones included)
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z --cached --others --exclude-standard -- '*.cc' '*.h' | xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk '
    function layer(path) {
      if (path ~ /^common\/utils\//) return 0
      if (path ~ /^platform\//) return 1
      if (path ~ /^common\/(zovi|contrib|data)\//) return 2
      if (path ~ /^modules\//) return 3
      if (path ~ /^tools\//) return 4
      if (path ~ /^testing\//) return -2
      return -1  # outside the layers: a system or library header, or test code
    }
    function is_test(path) {
      return path ~ /_test\.cc$/ || path ~ /\/test_support\.h$/ || path ~ /\/e2e\// ||
             path ~ /^(tests|bench|fuzz|testing)\//
    }
    BEGIN {
      split("utils platform framework model tool", name, " ")
    }
    {
      colon = index($0, ":")
      file = substr($0, 1, colon - 1)
      included = substr($0, colon + 1)
      sub(/^[^"]*"/, "", included)
      sub(/".*$/, "", included)
      from = layer(file)
      to = layer(included)
      if (to == -2 && !is_test(file)) {
        printf "%s: includes \"%s\": the test helpers are for test code only\n", file, included
        bad = 1
      } else if (from >= 0 && to >= 0 && to > from) {
        printf "%s: includes \"%s\": the %s layer is above the %s layer\n",
               file, included, name[to + 1], name[from + 1]
        bad = 1
      }
    }
    END { exit bad }
  ' >&2 || { echo "check-layers: an include climbs a layer (see the layers in README.md)" >&2; exit 1; }

# The model's public headers stay free of the script engine's headers, so
# that a program using the model never compiles against the engine (whose
# headers refuse some builds).  Binding code keeps its engine types in
# headers named *_internal.h, which only the code that runs scripts
# includes.  A public header fails when any header it includes, directly or
# through others of this tree, includes one of the engine's.
git ls-files -z --cached --others --exclude-standard -- '*.h' | xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include' |
  awk '
    {
      colon = index($0, ":")
      file = substr($0, 1, colon - 1)
      line = substr($0, colon + 1)
      headers[file] = 1
      if (line ~ /<(jsapi\.h|jsfriendapi\.h|js\/|mozilla\/)/) engine[file] = 1
      if (line ~ /"/) {
        sub(/^[^"]*"/, "", line)
        sub(/".*$/, "", line)
        edges[file] = edges[file] " " line
      }
    }
    # The chain from `h` to a header that includes the engine; "" when none.
    function chain(h,    n, parts, i, c) {
      if (h in memo) return memo[h]
      memo[h] = ""  # a cycle ends here
      if (h in engine) return memo[h] = h
      n = split(edges[h], parts, " ")
      for (i = 1; i <= n; i++) {
        if (!(parts[i] in headers)) continue
        c = chain(parts[i])
        if (c != "") return memo[h] = h " -> " c
      }
      return ""
    }
    END {
      for (h in headers) {
        if (h !~ /^modules\// || h ~ /_internal\.h$/ || h ~ /\/test_support\.h$/) continue
        c = chain(h)
        if (c != "") {
          printf "%s: reaches an engine header (%s); keep engine types in a *_internal.h\n", h, c
          bad = 1
        }
      }
      exit bad
    }
  ' >&2 || { echo "check-layers: a public model header includes the script engine" >&2; exit 1; }
