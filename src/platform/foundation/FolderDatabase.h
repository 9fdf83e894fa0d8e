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
// The nameless temporary files SQLite makes for a database (a sort's runs, a temporary table
// or a statement journal that outgrew its memory) are held in memory, in blocks taken from
// SQLite's allocator: no database makes a file outside its folder. A sort's runs and a
// transient table's pages are written only while the statement may go on (see
// TemporaryFileBound).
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

// Holds the statements run on the calling thread to a bound on their temporary files while it
// lives: each write of a sort's runs or of a transient table's pages first asks `goOn(context)`,
// and once it answers false the write fails with SQLITE_INTERRUPT and the statement ends (as an
// interrupted statement does: a change undone with its transaction). A sort or a transient table
// writes as it works (each sorted run, each merge ahead, pages past the cache), so a long one
// stops at its next write once the statement is past its bounds, with no check of the caller's
// in between. No file is refused a read, nor the files that undoing a change writes (a statement
// journal, the temporary database), so a statement ended this way is undone whole and the
// database is never damaged by it. One bound per thread: a bound made while another lives stands
// in for it until it ends. Made and ended on the same thread.
class TemporaryFileBound {
public:
    using GoOn = bool (*)(void* context);
    TemporaryFileBound(GoOn goOn, void* context);
    ~TemporaryFileBound();
    TemporaryFileBound(const TemporaryFileBound&) = delete;
    TemporaryFileBound& operator=(const TemporaryFileBound&) = delete;

private:
    GoOn previousGoOn_;
    void* previousContext_;
};

// A private database held in memory only, which no file backs; answers as
// openDatabaseInFolder does.
int openDatabaseInMemory(sqlite3** database);

} // namespace platform
