#!/bin/sh
# The include-floor check (scripts/check-ui-floors.sh) against small trees: a floor that
# includes the floor above it (a view the application or its window), a reader that includes
# another reader and a file on no floor
# must each fail and be named; a tree whose includes run down must pass. Then the check must
# pass on the real tree SOURCE.
#
# Usage: check-ui-floors-test.sh CHECK SOURCE
set -u
check=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A tree of the clean files, plus `name` holding `text` when given; prints pass or fail.
verdict() {
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree/src/platform/ui"
    printf '#pragma once\n' >"$tree/src/platform/ui/Geometry.h"
    printf '#pragma once\n#include "platform/ui/Geometry.h"\n' >"$tree/src/platform/ui/View.h"
    printf '#include "platform/ui/View.h"\n#include "platform/ui/Geometry.h"\n' >"$tree/src/platform/ui/ScreenPicture.cpp"
    printf '#include "platform/ui/ScreenPicture.h"\n' >"$tree/src/platform/ui/Painter.cpp"
    [ $# -gt 0 ] && printf '%s\n' "$2" >"$tree/src/platform/ui/$1"
    if sh "$check" "$tree" >"$work/out" 2>&1; then echo pass; else echo fail; fi
}

expect() {
    want=$1
    shift
    got=$(verdict "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL ${1:-the clean tree}: the check answered $got, not $want"
        cat "$work/out"
        failed=1
    elif [ "$want" = fail ] && ! grep -q "$1" "$work/out"; then
        echo "FAIL $1: the check failed without naming the file"
        cat "$work/out"
        failed=1
    fi
}

expect pass
expect pass Image.h '#include "platform/ui/GraphicsContext.h"'
expect fail GraphicsContext.cpp '#include "platform/ui/Label.h"'
expect fail View.cpp '#  include "platform/ui/ScreenPicture.h"'
expect fail Geometry.cpp '#include "platform/ui/Image.h"'
expect fail TextRenderer.cpp '#include "platform/ui/Painter.h"'
expect fail Button.cpp '#include "platform/ui/Application.h"'
expect fail View.cpp '#include "platform/ui/Window.h"'
expect fail ScreenPicture.cpp '#include "platform/ui/TextRenderer.h"'
expect fail TextRenderer.cpp '#include "platform/ui/HitTesting.h"'
expect fail HitTesting.cpp '#include "platform/ui/Painter.h"'
expect pass HitTesting.cpp '#include "platform/ui/Pressable.h"'
expect fail Widget.h '#include "platform/ui/View.h"'
expect fail Label.h '#include "platform/ui/Gadget.h"'

if ! sh "$check" "$source" >"$work/out" 2>&1; then
    echo "FAIL the tree's includes do not run down the floors:"
    cat "$work/out"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "the include-floor check refuses every upward include and passes the tree"
exit "$failed"
