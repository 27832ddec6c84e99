#!/usr/bin/env bash
# The layers run one way: fails when a file includes a header of a higher layer, or when
# modules (a header with its .cpp) include each other in a cycle. The layers from the top:
# main.cpp, interface/, actions/, ui/, query/, state/, index/, sys/; a file may include
# headers of its own layer and of those below it. It also fails on a file-scope `static`
# function or variable: file-local things go in an unnamed namespace. Run on the sources
# given (default: src/ beside this script), then on small trees that must fail: one
# including upward, one with a cycle inside a layer, one with a file-scope static.

layer_rank() {
  case $1 in
    main) echo 0 ;; interface) echo 1 ;; actions) echo 2 ;; ui) echo 3 ;;
    query) echo 4 ;; state) echo 5 ;; index) echo 6 ;; sys) echo 7 ;; *) echo -1 ;;
  esac
}

# check_layers SRC: prints every fault; false when there is one.
check_layers() {
  local src=$1 file rel layer module from inc inc_layer to faults=0 edges
  edges=$(mktemp)
  while IFS= read -r file; do
    rel=${file#"$src"/}
    layer=main
    [[ $rel == */* ]] && layer=${rel%%/*}
    module=${rel%.*}
    from=$(layer_rank "$layer")
    if [ "$from" = -1 ]; then
      echo "$rel: in no layer"; faults=1; continue
    fi
    while IFS= read -r inc; do
      [[ $inc == */* ]] || inc=$layer/$inc   # a header beside the file
      inc_layer=${inc%%/*}
      to=$(layer_rank "$inc_layer")
      if [ "$to" = -1 ]; then
        echo "$rel includes $inc, which is in no layer"; faults=1
      elif ((to < from)); then
        echo "$rel includes $inc from the higher layer $inc_layer/"; faults=1
      fi
      [ "${inc%.*}" != "$module" ] && echo "$module ${inc%.*}" >> "$edges"
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
  done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
  if grep -nE '^(\[\[[a-z_]+\]\] )?(inline )?static [^_]' -r "$src" --include='*.cpp' \
       --include='*.hpp' > "$edges.static"; then
    echo "file-scope static (use an unnamed namespace):"
    sed "s|^$src/|  |" "$edges.static"
    faults=1
  fi
  # tsort orders the module graph, and names the modules of a cycle when there is one.
  if ! sort -u "$edges" | tsort > /dev/null 2> "$edges.err"; then
    echo "include cycle between modules:"
    grep -v 'input contains a loop' "$edges.err" | sed 's/^tsort: /  /'
    faults=1
  fi
  rm -f "$edges" "$edges.err" "$edges.static"
  return "$faults"
}

src=${1:-$(dirname "$0")/../src}
check_layers "$src" || { echo "FAIL: the layers of $src do not run one way"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/up/state" "$tmp/up/ui" "$tmp/cycle/index" "$tmp/static/sys"
printf '#pragma once\n' > "$tmp/up/ui/text.hpp"
printf '#include "ui/text.hpp"\n' > "$tmp/up/state/history.cpp"
printf '#include "index/b.hpp"\n' > "$tmp/cycle/index/a.hpp"
printf '#include "index/a.hpp"\n' > "$tmp/cycle/index/b.cpp"
printf '#pragma once\n' > "$tmp/cycle/index/b.hpp"
printf 'namespace {\nint kept;\n}  // namespace\nstatic int count;\n' > "$tmp/static/sys/fd.cpp"
for tree in up cycle static; do
  if check_layers "$tmp/$tree" > "$tmp/$tree.out"; then
    echo "FAIL: the check passed the tree \"$tree\""; exit 1
  fi
done
echo "1 passed, 0 failed"
