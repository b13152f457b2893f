#!/bin/sh
# Draws the page's art into ui/public/ from the drawings in this folder.
# Needs (Debian): python3 python3-numpy python3-scipy python3-pil librsvg2-bin
# woff2 ffmpeg optipng pngquant npm. The Cinzel font (OFL) comes from the npm package
# @fontsource/cinzel, unpacked into a cache outside the tree.
# Runs in about two minutes; the output is the same on every run.
set -eu

ART=$(cd "$(dirname "$0")" && pwd)
UI=$(dirname "$ART")
OUT="$UI/public"
CACHE=${B2_ART_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brimholt-art}
FONT_PKG="@fontsource/cinzel@5.3.0"
PY=/usr/bin/python3

for tool in "$PY" rsvg-convert woff2_decompress ffmpeg optipng pngquant npm; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make-art: missing $tool" >&2; exit 1; }
done

mkdir -p "$CACHE/font"
if [ ! -f "$CACHE/font/cinzel-latin-700-normal.ttf" ]; then
    src="$UI/node_modules/@fontsource/cinzel/files"
    if [ ! -d "$src" ]; then
        (cd "$CACHE" && npm pack --silent "$FONT_PKG" >/dev/null && tar xzf fontsource-cinzel-5.3.0.tgz)
        src="$CACHE/package/files"
    fi
    for w in 600 700; do
        cp "$src/cinzel-latin-$w-normal.woff2" "$CACHE/font/"
        woff2_decompress "$CACHE/font/cinzel-latin-$w-normal.woff2"
    done
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM

cd "$ART"
"$PY" make_art.py "$CACHE/font" "$OUT" "$WORK/frames.rgb"

for png in "$OUT"/logo_design.png "$OUT"/brimholt/logo.png; do
    pngquant --quality 85-99 --speed 1 --strip --force --output "$png" "$png"
done
for png in "$OUT"/logo_design.png "$OUT"/brimholt/logo.png "$OUT"/brimholt/flags/*.png; do
    optipng -quiet -o5 -strip all "$png"
done

# Hero loop: 8 s at 25 fps, no audio, two-pass to land near 330 kB each.
RAW="-f rawvideo -pix_fmt rgb24 -s 1280x720 -r 25 -i $WORK/frames.rgb"
COMMON="-an -map_metadata -1 -fflags +bitexact -flags +bitexact -pix_fmt yuv420p"
cd "$WORK"
# shellcheck disable=SC2086
{
    ffmpeg -hide_banner -loglevel error -y $RAW $COMMON -c:v libvpx-vp9 -b:v 330k -g 200 \
        -deadline good -cpu-used 1 -row-mt 1 -threads 4 -auto-alt-ref 1 -lag-in-frames 25 \
        -pass 1 -passlogfile vp9 -f webm /dev/null
    ffmpeg -hide_banner -loglevel error -y $RAW $COMMON -c:v libvpx-vp9 -b:v 330k -g 200 \
        -deadline good -cpu-used 1 -row-mt 1 -threads 4 -auto-alt-ref 1 -lag-in-frames 25 \
        -pass 2 -passlogfile vp9 "$OUT/brimholt/hero.webm"
    ffmpeg -hide_banner -loglevel error -y $RAW $COMMON -c:v libx264 -preset slow -profile:v high \
        -b:v 330k -threads 4 -x264-params keyint=200:min-keyint=200:scenecut=0:ipratio=1.15 -pass 1 -passlogfile x264 -f mp4 /dev/null
    ffmpeg -hide_banner -loglevel error -y $RAW $COMMON -c:v libx264 -preset slow -profile:v high \
        -b:v 330k -threads 4 -x264-params keyint=200:min-keyint=200:scenecut=0:ipratio=1.15 -pass 2 -passlogfile x264 -movflags +faststart \
        "$OUT/brimholt/hero.mp4"
}
ls -l "$OUT"/favicon.svg "$OUT"/logo_design.png "$OUT"/brimholt
