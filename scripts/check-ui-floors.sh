#!/bin/sh
# The screen code's includes run one way: each file of src/platform/ui stands on a floor, and
# includes only headers of its own floor or of a floor below it. The floors, lowest first:
#
#   geometry     points, sizes, colours, fonts and plain text helpers
#   drawing      the display list (GraphicsContext), pictures, and text set in points (faces,
#                measuring, wrapping)
#   views        views and widgets, and what they ask of the application that holds them
#                (ViewHost, which the application implements)
#   controllers  windows, view controllers and the application
#   composition  a view tree read into one display list (ScreenPicture), and the one rule of
#                what in that list can be pressed and where a touch reaches it (Pressable)
#   readers      those who read a composed list, beside each other: none includes another
#                (the painter and its PNG files, the text screen, hit testing with `tap`)
#
# A file on no floor fails the check, so a new file is placed by adding it below.
#
# Usage: check-ui-floors.sh [SOURCE_ROOT]   (the folder holding src/; default: this checkout)
set -u
root=${1:-$(dirname "$0")/..}
ui="$root/src/platform/ui"
if ! ls "$ui"/*.h >/dev/null 2>&1; then
    echo "no headers in $ui"
    exit 1
fi

floors='
geometry: Color FileSupport Font Forward Geometry Orientation TextSupport
drawing: GraphicsContext Image TextFonts TextLayout
views: Accelerometer ActionSheet ActivityIndicatorView AlertView Animation AnimationEngine BarButtonItem BarItemButton Button Control Device Event HaloBannerView ImageView Label NavigationBar Pasteboard Responder Screen ScrollView SegmentedControl Switch TableView TableViewCell TextField Toolbar View ViewHost
controllers: Application MailComposeViewController NavigationController ViewController Window
composition: Pressable ScreenPicture
readers: HitTesting Painter TextRenderer
'
readersFloor=readers

# The floor's number and name of a file's base name ("" when it stands on none).
floorOf() {
    echo "$floors" | awk -v name="$1" '
        NF > 0 { n++; for (i = 2; i <= NF; i++) if ($i == name) { print n, substr($1, 1, length($1) - 1); exit } }'
}

failed=0
for file in "$ui"/*.h "$ui"/*.cpp; do
    [ -e "$file" ] || continue
    base=$(basename "$file")
    base=${base%.*}
    set -- $(floorOf "$base")
    if [ $# -eq 0 ]; then
        echo "platform/ui/$(basename "$file") stands on no floor: add it to a floor in $0"
        failed=1
        continue
    fi
    level=$1
    floor=$2
    for included in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/ui/\([A-Za-z0-9_]*\)\.h".*|\1|p' "$file"); do
        [ "$included" = "$base" ] && continue
        set -- $(floorOf "$included")
        if [ $# -eq 0 ]; then
            echo "platform/ui/$(basename "$file") includes $included.h, which stands on no floor"
            failed=1
        elif [ "$1" -gt "$level" ]; then
            echo "platform/ui/$(basename "$file") ($floor) includes $included.h, a floor above ($2)"
            failed=1
        elif [ "$floor" = "$readersFloor" ] && [ "$2" = "$readersFloor" ]; then
            echo "platform/ui/$(basename "$file") includes $included.h: a reader includes no other reader"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] && echo "platform/ui: every include runs down the floors"
exit "$failed"
