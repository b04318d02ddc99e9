# Sourced by the test scripts. longest_first DIR NAME... prints DIR's test
# files (DIR/*.test.mjs) one per line, the named ones first in the order
# given, so that a long file never starts last while the other slots idle.
# Fails, printing nothing, when a named file is missing.
longest_first() {
  local dir=$1 name file
  shift
  local files=()
  for name in "$@"; do
    file=$dir/$name.test.mjs
    [[ -f $file ]] || { echo "missing test file: $file" >&2; return 1; }
    files+=("$file")
  done
  for file in "$dir"/*.test.mjs; do
    [[ " ${files[*]} " == *" $file "* ]] || files+=("$file")
  done
  printf '%s\n' "${files[@]}"
}
