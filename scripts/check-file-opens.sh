#!/bin/sh
# Fails when code in src/ opens a file by path outside the platform's file layer. Every file
# is opened through a folder handle (src/platform/foundation/Folder.h), beneath the folder's
# descriptor; a call that opens a path directly would skip that, so it is refused here and
# each one is listed.
set -eu
cd "$(dirname "$0")/.."

# The file layer: the only places that open a path themselves.
allowed='^src/platform/foundation/(Folder|FileManager|FileLayerSupport|SystemFile|DeviceHome)\.(h|cpp):'

# Calls and types that open a file by its path (a name preceded by a letter, digit or "_" is
# another function, as ConsoleLog::open is, and is not matched).
pattern='(^|[^[:alnum:]_])(fopen|freopen|mkstemps?|sf_open|openat)[[:space:]]*\('
# The container library opens a path unless it is given none (it then reads the caller's
# descriptor through a reader of the caller's own).
pattern="$pattern"'|avformat_open_input[[:space:]]*\([^,]*,[[:space:]]*([^n[:space:]]|n[^u]|$)'
pattern="$pattern"'|(^|[^[:alnum:]_:])::open[[:space:]]*\('
pattern="$pattern"'|(^|[^[:alnum:]_])(std::)?(basic_)?(i|o)?fstream[[:space:]]*[[:alnum:]_({]'

hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' "$pattern" src | grep -vE "$allowed" || true)
if [ -n "$hits" ]; then
    echo "Files opened by path outside the platform's file layer (open them through a Folder):" >&2
    echo "$hits" >&2
    exit 1
fi
echo "check-file-opens: no file is opened by path outside the file layer"
