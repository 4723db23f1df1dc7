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
