#!/bin/sh
# Renders the program's pictures from their drawings in pictures/:
#   vortane.png      the application's icon, 32x32 in the 16 standard colours
#   aboutbox.png     the About box's icon, 32x32 in the 16 standard colours
#   programicon.png  the About box's picture, 100x93, 24-bit
#   icons/vortane-N.png  the application's icon at the sizes a desktop uses
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The 16 standard colours, as a palette to map the small icons onto.
convert -size 1x1 xc:'#000000' xc:'#800000' xc:'#008000' xc:'#808000' \
    xc:'#000080' xc:'#800080' xc:'#008080' xc:'#c0c0c0' \
    xc:'#808080' xc:'#ff0000' xc:'#00ff00' xc:'#ffff00' \
    xc:'#0000ff' xc:'#ff00ff' xc:'#00ffff' xc:'#ffffff' +append "$tmp/palette.png"

icon16() { # drawing, output
    rsvg-convert -w 32 -h 32 "pictures/$1" -o "$tmp/$1.png"
    # Colours mapped onto the palette; edges either opaque or transparent.
    convert "$tmp/$1.png" -alpha extract -threshold 50% "$tmp/$1.mask.png"
    convert "$tmp/$1.png" -background white -alpha remove -alpha off -dither None \
        -remap "$tmp/palette.png" "$tmp/$1.mask.png" -compose CopyOpacity -composite \
        -define png:exclude-chunks=date,time PNG8:"$2"
}
icon16 vortane.svg vortane.png
icon16 aboutbox.svg aboutbox.png

rsvg-convert -w 100 -h 93 pictures/programicon.svg -o "$tmp/programicon.png"
convert "$tmp/programicon.png" -background white -alpha remove -alpha off \
    -define png:exclude-chunks=date,time PNG24:programicon.png

mkdir -p icons
for size in 16 24 48 64 128 256; do
    rsvg-convert -w $size -h $size pictures/vortane.svg -o "$tmp/v.png"
    convert "$tmp/v.png" -define png:exclude-chunks=date,time PNG32:"icons/vortane-$size.png"
done
cp vortane.png icons/vortane-32.png
