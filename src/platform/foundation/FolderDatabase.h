#pragma once
// Opening an SQLite database that lives in a Folder: the one way the app opens a database
// file. The database is named to SQLite through the folder's own descriptor
// ("/proc/self/fd/<descriptor>/<name>"), so the kernel resolves it to the very folder that was
// opened, wherever that folder has moved since and whatever link now stands at its old path;
// the journal, the write-ahead log and its shared-memory file that SQLite makes beside the
// database take the same way and land in the same folder.
//
// Every one of those files is opened beneath the folder's descriptor, following no link and
// never truncated by the open, and what the descriptor holds is known before SQLite reads or
// writes a byte through it: a file the open made itself, or a regular file whose one name is
// this one. Anything else (a link, a folder, a file with a second name: a hard link the person
// made, standing at the name for good or only while the open runs) is closed unwritten and the
// open fails, with a line in the log. This holds for each open SQLite makes, the shared
// memory's too. A store is not opened at all when such an item already stands at the
// database's name or a companion's.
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
// grants nothing, a name that is not one component, or an item not of the app's own at the
// database's name or a companion's answers SQLITE_CANTOPEN with no handle.
int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags, sqlite3** database);

// A private database held in memory only, which no file backs; answers as
// openDatabaseInFolder does.
int openDatabaseInMemory(sqlite3** database);

} // namespace platform
