# Shared by the bench scripts: builds one benchmark program and names it.
bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build_dir="${QUEVRA_BUILD_DIR:-$bench_root/build}"

# bench_run NAME [ARGS...]: builds bench_NAME and runs it.
bench_run() {
  local name="$1"
  shift
  [ -d "$bench_build_dir" ] || "$bench_root/scripts/bootstrap" "$bench_build_dir" >/dev/null
  cmake --build "$bench_build_dir" --target "bench_$name" >/dev/null
  "$bench_build_dir/bench/programs/$name/bench_$name" "$@"
}
