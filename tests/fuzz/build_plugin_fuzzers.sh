#!/bin/sh
# Builds the fuzz targets for the state block (through the processor), the
# MIDI stream (through the instrument alone) and tolvek-render's MIDI-file path
# (parsing, placing and planning, with the framework's MIDI parser) with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   tests/fuzz/build_plugin_fuzzers.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR is a finished gcc build with JUCE (the main build folder): its
# compiled JUCE modules and artwork library are linked as they are, so JUCE is
# not compiled again. Only Tolvek's own sources (processor, editor, engine) are
# compiled with clang and instrumented. Targets land in OUT_DIR, by default
# BUILD_DIR/plugin-fuzz.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "$1" && pwd)
out_dir=${2:-$build_dir/plugin-fuzz}
mkdir -p "$out_dir/obj"
out_dir=$(cd "$out_dir" && pwd)

flags_make="$build_dir/CMakeFiles/Tolvek.dir/flags.make"
modules="$build_dir/CMakeFiles/Tolvek.dir/usr/share/juce/modules"
artwork="$build_dir/libTolvekArtwork.a"
for needed in "$flags_make" "$modules" "$artwork"; do
    if [ ! -e "$needed" ]; then
        echo "$0: $needed is missing: build the plug-in in $build_dir first" >&2
        exit 1
    fi
done

# The shared code's own definitions and include paths, so the processor's
# classes have the same layout as in the JUCE objects they are linked with.
defines=$(sed -n 's/^CXX_DEFINES = //p' "$flags_make")
includes=$(sed -n 's/^CXX_INCLUDES = //p' "$flags_make")

launcher=
if command -v ccache > /dev/null 2>&1; then
    launcher=ccache
fi
cxx="$launcher clang++"
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
common="-std=gnu++17 -O1 -g -fPIC -ffp-contract=off -w $sanitize"
# Tracing the comparisons of the per-sample loops (voice engine, filters,
# effect stages) took most of a run's time and guides little: their branches
# are loop counters and voice states, which edge coverage tells apart.
dsp_coverage="-fno-sanitize-coverage=trace-cmp"

objects=
compile() {
    source=$1
    extra=${2:-}
    object="$out_dir/obj/$(echo "$source" | sed "s|^$root/||; s|/|_|g").o"
    # Every source compiles with clang today; should one use a gcc-only
    # extension, it is built with gcc, uninstrumented, with the flags of the
    # normal build, and named here.
    if ! eval "$cxx $common $extra $defines $includes -I$root/Source -c '$source' -o '$object'" 2> "$object.log"; then
        echo "note: $(echo "$source" | sed "s|^$root/||") is gcc-only C++, built uninstrumented with g++" >&2
        eval "$launcher g++ -std=gnu++17 -O3 -fPIC -ffp-contract=off -w $defines $includes -I$root/Source -c '$source' -o '$object'"
    fi
    objects="$objects $object"
}

# The instrument (engine, filters, set format) and the plug-in's own sources.
for source in "$root"/Source/engine/*.cpp "$root"/Source/samples/*.cpp; do
    case $source in
        *Stage.cpp | */engine/Voice*.cpp) compile "$source" "$dsp_coverage" ;;
        *) compile "$source" ;;
    esac
done
for source in "$root"/Source/dsp/*.cpp; do
    compile "$source" "$dsp_coverage"
done
engine_objects=$objects
objects=
for source in "$root"/Source/*.cpp "$root"/Source/lv2/Lv2Hook.cpp; do
    compile "$source"
done
plugin_objects=$objects

juce_objects=$(echo "$modules"/*/*.o)
libs="$(pkg-config --libs flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib) -lasound -lfreetype -lrt -ldl -lpthread"

# The state block needs the processor; the MIDI stream drives the instrument alone.
objects=
compile "$root/tests/fuzz/fuzz_state.cpp"
eval "clang++ -fsanitize=fuzzer,address,undefined -o '$out_dir/fuzz_state' $objects $plugin_objects $engine_objects $juce_objects '$artwork' $libs"
echo "built $out_dir/fuzz_state"
objects=
compile "$root/tests/fuzz/fuzz_midi.cpp"
eval "clang++ -fsanitize=fuzzer,address,undefined -o '$out_dir/fuzz_midi' $objects $engine_objects"
echo "built $out_dir/fuzz_midi"
objects=
compile "$root/tests/fuzz/fuzz_midi_file.cpp" "-I$root/tools/tolvek-render -I$root/tests/fuzz"
compile "$root/tools/tolvek-render/RenderPlan.cpp"
juce_midi_objects=$(echo "$modules"/juce_core/*.o "$modules"/juce_audio_basics/*.o)
eval "clang++ -fsanitize=fuzzer,address,undefined -o '$out_dir/fuzz_midi_file' $objects $engine_objects $juce_midi_objects $libs"
echo "built $out_dir/fuzz_midi_file"
