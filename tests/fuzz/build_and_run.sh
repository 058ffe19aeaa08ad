#!/bin/sh
# Builds the fuzz targets of the set files and the set tools' readers with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer): the set
# decoder, the SFZ reader and the SF2 reader. Seeds their corpora with encoder
# output and small instruments, then runs each for SECONDS.
#
#   tests/fuzz/build_and_run.sh BUILD_DIR SECONDS [extra libFuzzer options]
#
# e.g. a long run to a fixed number of inputs each:
#   nice tests/fuzz/build_and_run.sh build-fuzz 100000 -runs=10000000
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
mkdir -p "$build_dir/corpus" "$build_dir/corpus_sfz" "$build_dir/corpus_sf2"

common="$root/tools/common"
samples="$root/Source/samples/SampleSet.cpp $root/Source/samples/SetEncoder.cpp $root/Source/samples/AtomicWrite.cpp"
flags="-std=c++17 -ffp-contract=off -I$root/Source -I$common -I$root/tests/support"
fuzz="-O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"

clang++ $flags $fuzz -o "$build_dir/fuzz_set_decoder" "$root/tests/fuzz/fuzz_set_decoder.cpp" $samples
clang++ $flags $fuzz -o "$build_dir/fuzz_sfz_reader" "$root/tests/fuzz/fuzz_sfz_reader.cpp" "$common/SfzReader.cpp"
clang++ $flags $fuzz -o "$build_dir/fuzz_sf2_reader" "$root/tests/fuzz/fuzz_sf2_reader.cpp" "$common/Sf2Reader.cpp" \
    "$common/ImportSet.cpp" "$common/ImportAudio.cpp" $samples -lsndfile -lsamplerate
clang++ $flags -O1 -o "$build_dir/make_seeds" "$root/tests/fuzz/make_seeds.cpp" $samples
clang++ $flags -O1 -o "$build_dir/make_import_seeds" "$root/tests/fuzz/make_import_seeds.cpp"
"$build_dir/make_seeds" "$build_dir/corpus"
"$build_dir/make_import_seeds" "$build_dir/corpus_sfz" "$build_dir/corpus_sf2"

# Findings land in the build folder, not in the working directory.
cd "$build_dir"
status=0
"$build_dir/fuzz_set_decoder" -max_len=65536 -max_total_time="$seconds" -print_final_stats=1 "$@" "$build_dir/corpus" || status=1
"$build_dir/fuzz_sfz_reader" -max_len=8192 -max_total_time="$seconds" -print_final_stats=1 "$@" "$build_dir/corpus_sfz" || status=1
"$build_dir/fuzz_sf2_reader" -max_len=65536 -max_total_time="$seconds" -print_final_stats=1 "$@" "$build_dir/corpus_sf2" || status=1
exit $status
