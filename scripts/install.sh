#!/usr/bin/env bash
# Installs Tolvek from build/ (building it first when needed).
#
#   bash scripts/install.sh                     for the current user, no root needed:
#                                               ~/.vst3, ~/.lv2, ~/.local/bin (the app and the tools
#                                               tolvek-pack, tolvek-info, tolvek-render, tolvek-sample-folder,
#                                               tolvek-voice), ~/.local/share/tolvek/samples, the VST3 presets in
#                                               ~/.vst3/presets/Quarmbeck/Tolvek (the LV2 presets are in
#                                               the bundle), the app's menu entry and icon in
#                                               ~/.local/share/applications and ~/.local/share/icons,
#                                               and the path file when there is none yet
#   sudo bash scripts/install.sh --system [PREFIX]
#                                               system-wide (PREFIX defaults to /usr/local):
#                                               PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin,
#                                               PREFIX/share/tolvek/samples, PREFIX/share/vst3/presets/Quarmbeck/Tolvek,
#                                               PREFIX/share/applications, PREFIX/share/icons;
#                                               no path file is written
#   bash scripts/install.sh --uninstall [--system [PREFIX]]
#                                               removes what the install put there; the path file, any
#                                               sets and presets of your own stay
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=user
action=install
prefix=/usr/local
while [ $# -gt 0 ]; do
    case "$1" in
        --system) mode=system
                  if [ $# -gt 1 ] && [ "${2#--}" = "$2" ]; then prefix=$2; shift; fi ;;
        --uninstall) action=uninstall ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "install.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

if [ "$mode" = user ]; then
    vst3_dir="$HOME/.vst3"
    lv2_dir="$HOME/.lv2"
    bin_dir="$HOME/.local/bin"
    share_dir="$HOME/.local/share/tolvek"
    vst3_preset_dir="$HOME/.vst3/presets/Quarmbeck/Tolvek"
    desktop_share="$HOME/.local/share"
else
    vst3_dir="$prefix/lib/vst3"
    lv2_dir="$prefix/lib/lv2"
    bin_dir="$prefix/bin"
    share_dir="$prefix/share/tolvek"
    vst3_preset_dir="$prefix/share/vst3/presets/Quarmbeck/Tolvek"
    desktop_share="$prefix/share"
fi
applications_dir="$desktop_share/applications"
icons_dir="$desktop_share/icons/hicolor"
sample_dir="$share_dir/samples"
manifest="$share_dir/installed-files.txt"

if [ "$action" = uninstall ]; then
    if [ ! -f "$manifest" ]; then
        echo "Tolvek is not installed in $share_dir (no $manifest)"
        exit 0
    fi
    while IFS= read -r path; do
        [ -n "$path" ] && rm -rf -- "$path"
    done < "$manifest"
    rm -f -- "$manifest"
    # Hosts save a player's own presets beside ours: only empty folders go.
    rmdir -- "$vst3_preset_dir" 2>/dev/null && rmdir -- "$(dirname "$vst3_preset_dir")" 2>/dev/null || true
    rmdir -- "$sample_dir" 2>/dev/null || true
    rmdir -- "$share_dir" 2>/dev/null || true
    echo "Removed Tolvek from $vst3_dir, $lv2_dir, $bin_dir, $share_dir, $applications_dir and $icons_dir (the path file and your own sets are kept)"
    exit 0
fi

artefacts="$root/build/Tolvek_artefacts/Release"
tools=(tolvek-render tolvek-sample-folder tolvek-pack tolvek-info tolvek-voice)
missing=0
for tool in "${tools[@]}"; do [ -x "$root/build/bin/$tool" ] || missing=1; done
vst3_presets=("$root"/build/presets/vst3/*.vstpreset)
if [ ! -d "$artefacts/VST3/Tolvek.vst3" ] || [ "$missing" = 1 ] || [ ! -f "$root/build/samples/tines.tin" ] \
    || [ ! -f "${vst3_presets[0]}" ]; then
    scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$(nproc)" --target Tolvek_VST3 Tolvek_LV2 Tolvek_Standalone tolvek_default_sets tolvek_factory_presets "${tools[@]}"
    vst3_presets=("$root"/build/presets/vst3/*.vstpreset)
fi

mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir" "$sample_dir" "$vst3_preset_dir"
installed=()

# Replace bundles whole, so an upgrade leaves nothing of the old one behind.
copy_tree() {
    rm -rf -- "$2.new"
    cp -R -- "$1" "$2.new"
    rm -rf -- "$2"
    mv -- "$2.new" "$2"
    installed+=("$2")
}
copy_file() {
    install -m "$3" -- "$1" "$2.new"
    mv -f -- "$2.new" "$2"
    installed+=("$2")
}

copy_tree "$artefacts/VST3/Tolvek.vst3" "$vst3_dir/Tolvek.vst3"
copy_tree "$artefacts/LV2/Tolvek.lv2" "$lv2_dir/Tolvek.lv2"
copy_file "$artefacts/Standalone/Tolvek" "$bin_dir/Tolvek" 755
for tool in "${tools[@]}"; do
    copy_file "$root/build/bin/$tool" "$bin_dir/$tool" 755
done
for set in "$root"/build/samples/*.rks "$root/build/samples/tines.tin"; do
    copy_file "$set" "$sample_dir/$(basename "$set")" 644
done
for preset in "${vst3_presets[@]}"; do
    copy_file "$preset" "$vst3_preset_dir/$(basename "$preset")" 644
done

# The app in the desktop's menu. The entry names the app by its full path, quoted
# as desktop entries quote: the desktop session need not have bin_dir on its PATH.
app_path=$(printf '%s' "$bin_dir/Tolvek" | sed 's/[\\"`$]/\\&/g; s/\\/\\\\/g')
mkdir -p "$applications_dir"
while IFS= read -r line; do
    case "$line" in
        Exec=*) printf 'Exec="%s"\n' "$app_path" ;;
        *) printf '%s\n' "$line" ;;
    esac
done < "$root/Resources/tolvek.desktop" > "$applications_dir/tolvek.desktop.new"
chmod 644 "$applications_dir/tolvek.desktop.new"
mv -f -- "$applications_dir/tolvek.desktop.new" "$applications_dir/tolvek.desktop"
installed+=("$applications_dir/tolvek.desktop")
for icon in "$root"/Resources/icons/tolvek-*.png; do
    size=$(basename "$icon" .png)
    size=${size#tolvek-}
    mkdir -p "$icons_dir/${size}x${size}/apps"
    copy_file "$icon" "$icons_dir/${size}x${size}/apps/tolvek.png" 644
done
printf '%s\n' "${installed[@]}" > "$manifest"

echo "Installed the VST3 bundle in $vst3_dir, the LV2 bundle in $lv2_dir, Tolvek (standalone) and ${tools[*]} in $bin_dir"
echo "Installed the default sample sets in $sample_dir"
echo "Installed the factory presets: LV2 in the bundle, VST3 in $vst3_preset_dir"
echo "Installed the app's menu entry in $applications_dir and its icon in $icons_dir"
if [ "$mode" = user ]; then
    # The plug-in finds its sets only through the path file; seed it once, never overwrite a choice.
    "$root/build/bin/tolvek-sample-folder" --init "$sample_dir"
fi
