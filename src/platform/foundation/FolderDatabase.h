#pragma once
// Opening an SQLite database that lives in a Folder: the one way the app opens a database
// file. The database is named to SQLite through the folder's own descriptor
// ("/proc/self/fd/<descriptor>/<name>"), so the kernel resolves it to the very folder that was
// opened, wherever that folder has moved since and whatever link now stands at its old path;
// the journal, the write-ahead log and its shared-memory file that SQLite makes beside the
// database take the same way and land in the same folder. A link at the database's own name
// (or at any of those files' names) is never followed, and a store whose database or companion
// file is not the app's own (a link, a folder, or a file with a second name: a hard link the
// person made) is refused with a line in the log, never written.
//
// The caller keeps the Folder (or a copy: copies share the descriptor) for as long as the
// connection is open, since SQLite opens its side files by that name again later. Any thread.
#include <string>

#include "platform/foundation/Folder.h"

struct sqlite3;

namespace platform {

// sqlite3_open_v2 of `name` (one plain file-name component) in `folder`, with `flags`
// (SQLITE_OPEN_*; SQLITE_OPEN_NOFOLLOW is always added). Answers SQLite's result code; as
// with sqlite3_open_v2, `*database` may hold a handle to close even on failure. A folder that
// grants nothing or a name that is not one component answers SQLITE_CANTOPEN with no handle.
int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags, sqlite3** database);

// A private database held in memory only, which no file backs; answers as
// openDatabaseInFolder does.
int openDatabaseInMemory(sqlite3** database);

} // namespace platform
