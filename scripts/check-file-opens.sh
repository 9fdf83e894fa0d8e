#!/bin/sh
# Fails when code in src/ opens, changes or lists a file by path outside the platform's file
# layer. Every file is opened, removed, renamed, made and listed through a folder handle
# (src/platform/foundation/Folder.h), beneath the folder's descriptor; a call that works on a
# path directly would skip that, so it is refused here and each one is listed.
set -eu
cd "$(dirname "$0")/.."

# The file layer: the only places that open a path themselves.
allowed='^src/platform/foundation/(Folder|FolderDatabase|FileManager|SystemFile|DeviceHome)\.(h|cpp):'

# Calls and types that open a file by its path (a name preceded by a letter, digit or "_" is
# another function, as ConsoleLog::open is, and is not matched).
pattern='(^|[^[:alnum:]_])(fopen|freopen|mkstemps?|sf_open|openat)[[:space:]]*\('
# The container library opens a path unless it is given none (it then reads the caller's
# descriptor through a reader of the caller's own).
pattern="$pattern"'|avformat_open_input[[:space:]]*\([^,]*,[[:space:]]*([^n[:space:]]|n[^u]|$)'
pattern="$pattern"'|(^|[^[:alnum:]_:])::open[[:space:]]*\('
pattern="$pattern"'|(^|[^[:alnum:]_])(std::)?(basic_)?(i|o)?fstream[[:space:]]*[[:alnum:]_({]'
# The file system library's changes and listings by path (as std::filesystem:: or under the
# usual short name fs::).
pattern="$pattern"'|(^|[^[:alnum:]_])(std::filesystem|fs)::(remove|remove_all|rename|create_directory|create_directories|copy|copy_file|create_symlink|create_directory_symlink|create_hard_link|directory_iterator|recursive_directory_iterator|permissions)([^[:alnum:]_]|$)'
# The system's calls that change a path (the *at forms, given a folder's descriptor, are the
# file layer's own; "::" marks the system's call, not a member of that name).
pattern="$pattern"'|(^|[^[:alnum:]_])::(unlink|rmdir|mkdir|rename|symlink|link|chmod|truncate)[[:space:]]*\('
# A database or an archive opened by its path: databases are opened beneath their folder's
# descriptor (FolderDatabase.h), archives read through a descriptor the archive code got
# from a Folder.
pattern="$pattern"'|(^|[^[:alnum:]_])sqlite3_open(_v2|16)?[[:space:]]*\('
pattern="$pattern"'|(^|[^[:alnum:]_])unzOpen(64)?[[:space:]]*\('

hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' "$pattern" src | grep -vE "$allowed" || true)
if [ -n "$hits" ]; then
    echo "Files opened, changed or listed by path outside the platform's file layer (use a Folder):" >&2
    echo "$hits" >&2
    exit 1
fi
echo "check-file-opens: no file is opened, changed or listed by path outside the file layer"
