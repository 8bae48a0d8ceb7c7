# qor_wine_reg ARGS...: `wine reg ARGS...` that says what failed instead of failing silently.
# Sourced by the scripts that set up Wine prefixes.
qor_wine_reg() {
  local log rc=0
  log=$(mktemp)
  # Into a file, not a pipe: a wineserver this starts would hold a pipe open.
  wine reg "$@" </dev/null >"$log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || echo "wine reg $* failed (exit $rc): $(cat "$log")" >&2
  rm -f "$log"
  return "$rc"
}
