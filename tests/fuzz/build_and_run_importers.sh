#!/bin/sh
# Builds the SFZ and SF2 reader fuzz targets with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer), seeds their corpora with
# small instruments and runs each for SECONDS.
#
#   tests/fuzz/build_and_run_importers.sh BUILD_DIR SECONDS [extra libFuzzer options]
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [libFuzzer options...]" >&2
    exit 2
fi
build_dir=$1
seconds=$2
shift 2

root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
mkdir -p "$build_dir/corpus_sfz" "$build_dir/corpus_sf2"

common="$root/tools/common"
flags="-std=c++17 -ffp-contract=off -I$root/Source -I$common -I$root/tests/support"
fuzz="-O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"

clang++ $flags $fuzz -o "$build_dir/fuzz_sfz_reader" "$root/tests/fuzz/fuzz_sfz_reader.cpp" "$common/SfzReader.cpp"
clang++ $flags $fuzz -o "$build_dir/fuzz_sf2_reader" "$root/tests/fuzz/fuzz_sf2_reader.cpp" "$common/Sf2Reader.cpp" \
    "$common/ImportSet.cpp" "$common/ImportAudio.cpp" "$root/Source/samples/SetEncoder.cpp" -lsndfile -lsamplerate
clang++ $flags -O1 -o "$build_dir/make_import_seeds" "$root/tests/fuzz/make_import_seeds.cpp"
"$build_dir/make_import_seeds" "$build_dir/corpus_sfz" "$build_dir/corpus_sf2"

# Findings land in the build folder, not in the working directory.
cd "$build_dir"
"$build_dir/fuzz_sfz_reader" -max_len=8192 -max_total_time="$seconds" -print_final_stats=1 "$@" "$build_dir/corpus_sfz"
"$build_dir/fuzz_sf2_reader" -max_len=65536 -max_total_time="$seconds" -print_final_stats=1 "$@" "$build_dir/corpus_sf2"
