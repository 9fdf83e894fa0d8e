#!/bin/sh
# The file-open check (scripts/check-file-opens.sh) against compiled objects: each planted
# object under PLANTS makes one call by path in its own spelling, and the check must refuse it
# and name it; the clean one must pass. An object at a file-layer name passes; one at a name
# that only starts like one does not. Then the check must pass on the real tree BUILD.
#
# Usage: check-file-opens-test.sh CHECK BUILD PLANTS
set -u
check=$1
build=$2
plants=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs the check on a tree holding `object` at `place` (below src/) beside the clean object;
# prints pass or fail.
verdict() {
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$(dirname "$tree/src/$2")" "$tree/src/CMakeFiles/clean.dir"
    cp "$clean" "$tree/src/CMakeFiles/clean.dir/clean.cpp.o"
    cp "$1" "$tree/src/$2"
    if sh "$check" "$tree" >"$work/out" 2>&1; then echo pass; else echo fail; fi
}

objects=$(find "$plants" -name '*.o' | sort)
clean=$(echo "$objects" | grep '/clean\.cpp\.o$')
if [ -z "$clean" ]; then
    echo "FAIL no clean object under $plants"
    exit 1
fi
count=0
for object in $objects; do
    name=$(basename "$object")
    name=${name%.cpp.o}
    expected=fail
    [ "$name" = clean ] && expected=pass
    got=$(verdict "$object" "CMakeFiles/plant.dir/$name.cpp.o")
    count=$((count + 1))
    if [ "$got" != "$expected" ]; then
        echo "FAIL $name: the check should $expected, it did $got"
        cat "$work/out"
        failed=1
    elif [ "$expected" = fail ] && ! grep -q "plant.dir/$name.cpp.o " "$work/out"; then
        echo "FAIL $name: the check failed without naming the object's call"
        cat "$work/out"
        failed=1
    else
        echo "ok $name: $got"
    fi
done
if [ "$count" -lt 18 ]; then
    echo "FAIL only $count planted objects found under $plants"
    failed=1
fi

# The file layer's own objects are left out, by their exact names only.
# Places an object at each "place verdict" pair and compares the check's verdict.
expect_at_places() {
    what=$1 object=$2
    shift 2
    for place in "$@"; do
        expected=${place#* }
        got=$(verdict "$object" "${place% *}")
        if [ "$got" != "$expected" ]; then
            echo "FAIL $what at ${place% *}: the check should $expected, it did $got"
            failed=1
        else
            echo "ok $what at ${place% *}: $got"
        fi
    done
}
open=$(echo "$objects" | grep '/open\.cpp\.o$')
expect_at_places open "$open" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/Folder.cpp.o pass" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/FolderBudget.cpp.o fail" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/NotFolder.cpp.o fail"

# The raw system call is the file layer's alone: its openat2 has no other way in, and a raw
# call elsewhere could open any path under a number no symbol names.
syscall_openat=$(echo "$objects" | grep '/syscall-openat\.cpp\.o$')
expect_at_places syscall-openat "$syscall_openat" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/Folder.cpp.o pass" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/ProcessInfo.cpp.o fail" \
    "CMakeFiles/platform_web.dir/platform/web/PageProcess.cpp.o fail" \
    "CMakeFiles/platform_runloop.dir/platform/runloop/Clock.cpp.o fail"

# A socket's address may be a path: outside the file layer, binding or reaching one is refused
# in the network's and the page host's objects too.
for plant in bind-local connect-local sendto-local sendmsg-local; do
    object=$(echo "$objects" | grep "/$plant\.cpp\.o\$")
    expect_at_places "$plant" "$object" \
        "CMakeFiles/platform_foundation.dir/platform/foundation/Folder.cpp.o pass" \
        "CMakeFiles/platform_net.dir/platform/net/URLConnection.cpp.o fail" \
        "CMakeFiles/platform_web.dir/platform/web/PageProcess.cpp.o fail"
done

# A folder opened from a path is allowed to the file layer's bundle and to the command line's
# two objects only: the grants, budgets, defaults, unpacker and image reads, which once took
# paths, take held folders now, and the check refuses a path entry there.
folder_at=$(echo "$objects" | grep '/folder-at\.cpp\.o$')
expect_at_places folder-at "$folder_at" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/Bundle.cpp.o pass" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/ReadableFolder.cpp.o fail" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/FolderBudget.cpp.o fail" \
    "CMakeFiles/platform_foundation.dir/platform/foundation/UserDefaults.cpp.o fail" \
    "CMakeFiles/platform_ui.dir/platform/ui/FileSupport.cpp.o fail" \
    "CMakeFiles/archive.dir/archive/ZipUnpacker.cpp.o fail" \
    "CMakeFiles/runner.dir/Runner.cpp.o fail"

# An empty tree is no pass.
rm -rf "$work/tree" && mkdir -p "$work/tree/src"
if sh "$check" "$work/tree" >/dev/null 2>&1; then
    echo "FAIL the check passed a tree without objects"
    failed=1
fi

if sh "$check" "$build" >"$work/out" 2>&1; then
    echo "ok the real tree passes"
else
    echo "FAIL the real tree:"
    cat "$work/out"
    failed=1
fi
exit $failed
