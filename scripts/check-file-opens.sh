#!/bin/sh
# Fails when compiled code outside the platform's file layer calls a function that opens,
# makes, changes, removes, lists or looks at (the stat family, extended attributes) a file by
# its path, loads a library or runs a program, reaches a local socket by its path, or makes a
# raw system call (which can do any of these under a number no symbol names). A name looked at by path and then acted on may be another file by
# the time of the act: the question is asked of the folder that does the work.
# Every file is reached through a folder handle (src/platform/foundation/Folder.h), beneath the
# folder's descriptor; a call that works on a path directly would skip that.
#
# The check reads what the objects built from src/ call (their undefined symbols), not how the
# source spells it: an unqualified call, a namespace alias, a using-directive, a macro or a
# wrapper template all end in the same symbol. C functions are matched by name; C++ ones by
# their demangled names, with or without the library's __cxx11 ABI tag.
#
# Usage: check-file-opens.sh [build folder]   (default: build/test, built; its src/ objects
# are read)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/test}

# The file layer: the only objects that make these calls themselves.
layer='/platform/foundation/(Folder|FolderDatabase|FileManager|SystemFile|DeviceHome)\.cpp\.o$'
# The build's own tools, built from resources/ to write generated sources and sample media;
# they are no part of the app.
tools='/resources/[^/]*\.cpp\.o$'

# Calls allowed to one object only ("object symbol"), each for its reason:
# - the demuxer module opens its containers with no path (a reader of the caller's
#   descriptor), refuses every nested open and allows no protocol;
# - the media module loads the demuxer and sound decoder modules the build made;
# - the zip unpacker hands the zip library hooks that read the descriptor it opened beneath
#   the archive's folder (the name is never opened);
# - the web view starts the page host the build made, the process its pages run in, with no
#   descriptor of the app's but its socket.
allowed='/platform/demuxer/DemuxerModule\.cpp\.o avformat_open_input
/platform/media/Module\.cpp\.o dlopen
/platform/web/PageProcess\.cpp\.o posix_spawn
/archive/ZipUnpacker\.cpp\.o unzOpen2_64'

# A socket's address may be a path: a local socket is a file, made at its path by bind and
# reached by it through connect, sendto and sendmsg. An object's symbols cannot tell a path
# from an IP address, so these calls are refused like the rest, and allowed only to the
# objects named here ("object symbol"), each of which may use IP sockets or an unnamed pair and
# never a path: a local socket at a path belongs to the file layer, through a folder it holds.
# None is named today: the app's HTTP binds and connects inside the transfer library and the
# loopback server's library, and the page host's channel is a socket pair, made with no name.
socket_calls='bind connect sendto sendmsg'
socket_allowed=''

# A folder is opened from a path only by the file layer: every other object works below a
# folder it holds (the device home's own and standard folders, or one handed to it), so a
# link on the way is judged where the folder is held. Grants, budgets, defaults, unpackings
# and image reads take a held folder (and a name below it). From a path there is one way in
# (Folder::openPath, its link policy stated by its caller), and the file layer's path entries
# reach a folder with no link followed (DeviceHome::folderAt). Of the file layer's other
# objects only the bundle opens a folder from a path: its resources, which the process names
# (FW_BUNDLE_DIR, the folder beside the program, or a test's), a root as the home is, and
# the kernel's own link to the process, to find the program. The exceptions elsewhere, each
# for its reason ("object function"):
# - the runner reads the script, and the painter writes the snapshot, at the path the
#   person named on the command line, links and all.
# (Tests and fuzz targets name their scratch folders by path; they are no part of the app,
# and their objects are not read here.)
folder_opens='platform::(Folder::openPath|DeviceHome::folderAt)\('
folder_layer='/platform/foundation/Bundle\.cpp\.o '
folder_allowed='/runner\.dir/Runner\.cpp\.o platform::Folder::openPath
/platform/ui/Painter\.cpp\.o platform::Folder::openPath'

# The system's and the libraries' calls that take a path (or run or load one), by symbol:
# every call of the C library that takes a path, and the few of the libraries the build links
# that open a file by its name. `syscall` is here too: the raw system call takes any number,
# openat and the rest among them, so only the file layer (whose openat2 has no other way in)
# makes one.
c_calls='
syscall
open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 creat creat64
fopen fopen64 freopen freopen64 opendir scandir scandir64 scandirat nftw nftw64 ftw ftw64
glob glob64 remove rename renameat renameat2 link linkat symlink symlinkat unlink unlinkat
rmdir mkdir mkdirat mkfifo mkfifoat mknod mknodat __xmknod __xmknodat chmod fchmodat lchmod
chown lchown fchownat truncate truncate64 utime utimes lutimes futimesat utimensat
getxattr lgetxattr setxattr lsetxattr listxattr llistxattr removexattr lremovexattr
mkstemp mkstemp64 mkstemps mkstemps64 mkostemp mkostemp64 mkostemps mkostemps64 mkdtemp
tmpfile tmpfile64 tmpnam tmpnam_r tempnam
chdir chroot name_to_handle_at open_by_handle_at inotify_add_watch fanotify_mark fts_open
mount umount umount2 swapon swapoff acct quotactl ftok setmntent catopen
shm_open shm_unlink sem_open sem_unlink mq_open mq_unlink
realpath __realpath_chk canonicalize_file_name
stat stat64 lstat lstat64 __xstat __xstat64 __lxstat __lxstat64 fstatat fstatat64 __fxstatat
__fxstatat64 statx access faccessat faccessat2 euidaccess eaccess statvfs statvfs64 statfs
statfs64 readlink readlinkat __readlink_chk __readlinkat_chk pathconf
dlopen dlmopen popen system execl execle execlp execv execve execveat execvp execvpe posix_spawn
posix_spawnp
sqlite3_open sqlite3_open16 sqlite3_open_v2 sqlite3_load_extension
MD2File MD2FileChunk MD4File MD4FileChunk MD5File MD5FileChunk RMD160File RMD160FileChunk SHA1File
SHA1FileChunk SHA256File SHA256FileChunk SHA384File SHA384FileChunk SHA512File SHA512FileChunk
curl_mime_filedata
unzOpen unzOpen64 unzOpen2 unzOpen2_64 zipOpen zipOpen64 zipOpen2 zipOpen2_64 zipOpen3
gzopen gzopen64 gzopen_w
sf_open sf_wchar_open
avformat_open_input avio_open avio_open2 avio_open_dir avpriv_io_move avpriv_io_delete avio_check
av_file_map
cairo_image_surface_create_from_png cairo_surface_write_to_png cairo_pdf_surface_create
cairo_ps_surface_create cairo_svg_surface_create
FcConfigAppFontAddFile FcConfigAppFontAddDir FcConfigParseAndLoad FcFileScan FcDirScan
'

# The C++ library's: the file system library's changes, listings and looks by path (a time
# or the working folder set, an item's status, size, time or link text read, a path resolved
# through the links on the disk), and file streams opened by name.
fs='std::(experimental::)?filesystem::((v1|__cxx11)::)*'
cxx_calls="${fs}(remove|remove_all|rename|copy|copy_file|copy_symlink|create_directory|create_directories"
cxx_calls="$cxx_calls|create_directory_symlink|create_symlink|create_hard_link|resize_file|permissions)\\("
cxx_calls="$cxx_calls|${fs}(status|symlink_status|file_size|hard_link_count|is_empty|space|equivalent"
cxx_calls="$cxx_calls|read_symlink|last_write_time)\\([^,)]*path const&"
cxx_calls="$cxx_calls|${fs}current_path\\([^,)]*path const&"
cxx_calls="$cxx_calls|${fs}(weakly_)?canonical\\("
cxx_calls="$cxx_calls|${fs}(recursive_)?directory_iterator::"
cxx_calls="$cxx_calls|std::(__cxx11::)?basic_(i|o)?fstream<.*>::(basic_(i|o)?fstream|open)\\((char const\\*|wchar_t const\\*|std::)"
cxx_calls="$cxx_calls|std::basic_filebuf<.*>::open\\(|std::__basic_file<.*>::open\\("
# The XML library's documents read and written by a file's name.
cxx_calls="$cxx_calls|pugi::xml_document::(load_file|save_file)\\("

if [ ! -d "$build/src" ]; then
    echo "check-file-opens: no objects: build $build first" >&2
    exit 2
fi
objects=$(find "$build/src" -name '*.o' | grep -vE "$layer|$tools" | sort || true)
if [ -z "$objects" ]; then
    echo "check-file-opens: no objects under $build/src: build it first" >&2
    exit 2
fi

# "object symbol" for every undefined symbol, then the demangled names.
undefined=$(echo "$objects" | xargs nm -A -u 2>/dev/null | sed -E 's/^([^:]+):[[:space:]]*U[[:space:]]+/\1 /')
demangled=$(echo "$objects" | xargs nm -A -u -C 2>/dev/null | sed -E 's/^([^:]+):[[:space:]]*U[[:space:]]+/\1 /')

hits=$(
    echo "$undefined" | awk -v calls="$(echo $c_calls $socket_calls)" '
        BEGIN { n = split(calls, list, /[[:space:]]+/); for (i = 1; i <= n; i++) if (list[i] != "") deny[list[i]] = 1 }
        { symbol = $2; sub(/@.*/, "", symbol); if (symbol in deny) print $1 " " symbol }'
    echo "$demangled" | grep -E "^[^ ]+ ($cxx_calls)" || true
)
allowed=$(printf '%s\n%s\n' "$allowed" "$socket_allowed" | grep -v '^$' | sed 's/^/^[^ ]*/; s/$/$/')
hits=$(printf '%s\n' "$hits" | grep -v '^$' | grep -vE "$allowed" | sort -u || true)
if [ -n "$hits" ]; then
    echo "Files opened, changed, listed or looked at by path, or raw system calls or socket addresses (a local socket's is a path), outside the platform's file layer (use a Folder):" >&2
    printf '%s\n' "$hits" | sed "s|^$build/||" >&2
    exit 1
fi
folder_allowed=$(printf '%s\n' "$folder_allowed" | sed 's/^/^[^ ]*/; s/$/\\(/')
folder_hits=$(echo "$demangled" | grep -E "^[^ ]+ $folder_opens" | grep -vE "$folder_layer" |
    grep -vE "$folder_allowed" | sort -u || true)
if [ -n "$folder_hits" ]; then
    echo "Folders opened from a path outside the platform's file layer (work below a Folder you hold):" >&2
    printf '%s\n' "$folder_hits" | sed "s|^$build/||" >&2
    exit 1
fi
echo "check-file-opens: no object outside the file layer opens, changes, lists or looks at a file, or opens a folder, by path"
