#!/usr/bin/env bash
# The fuzz build and its runs. Configures build-fuzz/ with clang-16 and VAMU_FUZZ (every fuzz
# target linked against the real library targets, all instrumented, under ASan and UBSan),
# runs each target for SECONDS, then merges.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 300 s, every target)
#
# Inputs of TARGET live in testdata/fuzz/TARGET/, and the ordinary tests replay all of them:
#   corpus/       the kept corpus, named by content hash. After each run it is replaced by
#                 the minimal set (libFuzzer -merge=1 into an empty directory) that covers the
#                 old corpus and the run's new finds: it never keeps redundant inputs.
#   regressions/  inputs that once failed, named after what broke. Seeds every run; never
#                 merged, pruned or rewritten.
# A failing input stops the script and stays in build-fuzz/artifacts/TARGET/. Fix the fault,
# then copy the input into regressions/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
shift || true
build="$root/build-fuzz"

CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVAMU_FUZZ=ON -DVAMU_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vamu_fuzzers -j 8

mapfile -t known <"$build/fuzz/targets.txt"
targets=("$@")
((${#targets[@]})) || targets=("${known[@]}")

# Small inputs, no large allocation anywhere (a trusted length field could ask for GiBs), few
# descriptors so that a leaked one soon fails a case.
limits=(-max_len=4096 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=64)
ulimit -n 256

for target in "${targets[@]}"; do
  if [[ ! " ${known[*]} " == *" $target "* ]]; then
    echo "fuzz.sh: no fuzz target '$target' (known: ${known[*]})" >&2
    exit 2
  fi
  fuzzer="$build/fuzz/${target}_fuzzer"
  data="$root/testdata/fuzz/$target"
  work="$build/work/$target" fresh="$build/merged/$target" artifacts="$build/artifacts/$target"
  rm -rf "$work" "$fresh"
  mkdir -p "$work" "$fresh" "$artifacts"

  echo "== $target: fuzzing for $seconds s"
  # New inputs go to the first directory only; the kept ones are read.
  if ! "$fuzzer" "$work" "$data/corpus" "$data/regressions" -max_total_time="$seconds" \
    "${limits[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1; then
    echo "fuzz.sh: $target failed; the input is in $artifacts/" >&2
    exit 1
  fi

  echo "== $target: merging"
  "$fuzzer" -merge=1 "$fresh" "$data/corpus" "$work" "${limits[@]}" \
    -artifact_prefix="$artifacts/"
  if [[ -z "$(ls -A "$fresh")" ]]; then
    echo "fuzz.sh: $target: the merge kept nothing; corpus left as it was" >&2
    exit 1
  fi
  before=$(find "$data/corpus" -type f | wc -l)
  rm -rf "$data/corpus"
  mv "$fresh" "$data/corpus"
  echo "== $target: corpus $before -> $(find "$data/corpus" -type f | wc -l) inputs"
done
