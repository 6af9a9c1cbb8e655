# Sourced by the benchmarks: sets `unfrag` to the binary they measure, UNFRAG
# when it names one, otherwise a release build of its own in build-bench
# (built here when missing). Needs `root`, the repository.
unfrag=${UNFRAG:-$root/build-bench/bin/unfrag}
if [ ! -x "$unfrag" ]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" --target unfrag
  unfrag=$root/build-bench/bin/unfrag
fi
