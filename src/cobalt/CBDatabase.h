#pragma once
// The Cobalt store: one SQLite database, Documents/CB/cobaltdb.sql, holding the engine's
// settings and the scripts' own tables (among them "ads").
//
// Opening checks the version row of the settings table; a store written by another engine
// version is wiped (the database with its journal files, and in Config and Content the items
// the engine recorded as made by it, see CBMadeItems; anything else in Documents/CB is the
// person's and stays, and the log names what stayed in Config and Content) and made again. When Documents/CB is not a folder (a person's own file of that name) the engine
// leaves it alone and runs without a store: every statement answers no rows. When the store
// goes away while the engine runs (the person deleted the folder or the file: a write answers
// SQLITE_READONLY_DBMOVED, or recoverIfGone() finds the file missing), it is wiped and made
// again, and the store-reset handler hears of it so the engine can carry on.
//
// A store that another program holds (locked) when it is opened is waited for, on the DB
// thread, up to kStoreBusySeconds; one still held then is left as it is, with its ads and
// settings, and the engine runs without a store for this run, as without its folder. Only a
// store that is damaged (SQLite finds it corrupt or not a database, its schema does not load
// within the bounds below, or its engine tables are not in the engine's shape) is made again,
// and so is one over kMaxStoreBytes, which the engine's own writes never grow it past.
//
// Record writes and reads go to the DB thread as queries and answer on the main thread;
// sqlExecute runs a statement at once on the calling thread.
//
// Threads: the handle is shared by the main thread and the DB thread; every use of it (open,
// each statement from prepare to finalize, close, wipe) holds the store's lock, so two
// statements never overlap. Every statement is bounded in time and memory from its first byte,
// its preparation included (see sqlExecuteFromScript), so the lock is never held for long, and
// sending a query never takes it. Values the engine puts into SQL are bound, never pasted;
// table names must be plain identifiers. Statements that scripts send run under an authorizer
// that refuses ATTACH, DETACH, transactions and savepoints, triggers and views, ALTER TABLE,
// changes to the shape of the engine's own tables, every function outside a short allow-list
// (whose work and memory the statement's limits hold), a listed aggregate used as a window
// function (OVER: told by the statement's program, since the authorizer sees the same
// function), and every pragma that is not a plain reading.
//
// The engine's own tables are "settings", which the engine makes, and "ads", which the driver
// script makes and the engine reads and deletes from. Each keeps the engine's shape (its
// definition, word for word, with no index, trigger or view of a script's on it), so the
// engine's statements on them never evaluate what a script put in a schema: a script may not
// drop, alter, index or shadow them, and makes "ads" only in the engine's shape. A store whose
// engine tables are in another shape, or whose schema does not load within the bounds below,
// is damaged: it is wiped when it is opened, as a store of another version is, with a line in
// the log.
//
// The allow-list holds for every statement on the store, wherever it reaches a function (its
// text, or a default, check, generated column, index, view or trigger it evaluates): every
// other function is replaced on the connection by one that fails, and printf's widths and
// precisions are bounded before it formats. SQLite looks at a statement's clock only between
// its own steps, and a row's expressions run as one stretch of steps with no look at all, so
// each listed function whose work grows with its arguments is replaced by one that first pays
// for the call out of the statement's time, by what its arguments cost (kStatementWorkSeconds,
// and the statement's deadline), and only then has the built-in function make the result: a
// call the statement cannot pay for fails it, cut short. The listed functions kept as they are
// cost no more than reading their arguments once. A statement that writes runs in a
// transaction of its own, so one that fails or is cut short leaves nothing written.
//
// The store keeps a write-ahead log with synchronous=NORMAL: a commit is not flushed to disk
// on its own (the log is, at each checkpoint, when it has grown), and the store stays whole
// after a crash, which may lose only the last commits. Closing leaves the log in place for
// the next opening. The log files (cobaltdb.sql-wal, cobaltdb.sql-shm) lie beside the store
// and go with it in a wipe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Folder.h"
#include "platform/foundation/Value.h"

struct sqlite3;

namespace cobalt {

class CBAsyncCommandManager;
class CBCallbackContext;
class CBStatementAccount;
struct CBStatementProgress;

class CBDatabase : public std::enable_shared_from_this<CBDatabase> {
public:
    static constexpr const char* kDatabaseFileName = "cobaltdb.sql";

    // A closed store; init() opens it.
    static std::shared_ptr<CBDatabase> create();
    ~CBDatabase();
    CBDatabase(const CBDatabase&) = delete;
    CBDatabase& operator=(const CBDatabase&) = delete;

    // Opens the store, wiping it when its version differs; a second call does nothing.
    void init();
    bool initialized() const;
    bool isOpen() const;

    // The queries of the record interface go to this manager's thread; without one they run
    // at once and still answer on the main run loop.
    void setQueryManager(std::weak_ptr<CBAsyncCommandManager> manager);

    // Runs one statement with `parameters` bound in order; answers the rows (each an array of
    // column values: integers, reals, texts, data or null), empty when there are none or the
    // statement fails.
    platform::Array sqlExecute(std::string_view statement,
                               const std::vector<platform::Value>& parameters = {});
    // The same for a statement whose answer the engine acts on: nullopt, with a line in the log,
    // when it fails or is cut short by its bounds, so that a failure is never read as no rows.
    std::optional<platform::Array> sqlExecuteChecked(std::string_view statement,
                                                     const std::vector<platform::Value>& parameters = {});
    // The store holds what the engine never keeps (as the engine finds when it reads it): it is
    // wiped and made again, as a damaged store is when it is opened, with `why` in the log.
    void remakeDamaged(const std::string& why);
    // A whole statement sent by a script: run as it is, under the authorizer. Answers nullopt
    // when the statement is refused, fails, or is cut short.
    //
    // Every statement on the store, the engine's own as much as a script's, runs under the same
    // bounds from its first byte, its preparation included: it is cut short past
    // kStatementSeconds (or the `allowance` its page's budget gives it, when that is less) on
    // either clock, its thread's processor time or real time (a statement that waits on the
    // disk or a lock holds the store and the DB thread as long as one that computes; the real
    // time its thread waits for a processor on a busy machine is left out, so that a busy
    // machine cuts no statement an idle one runs to its end),
    // function calls that cost more than kStatementWorkSeconds in all (see the class
    // comment), kStatementSteps progress checks or
    // kMaxStatementMemoryBytes of memory taken on its thread while it is prepared and run, or
    // through `cancelled` (any thread may set it; the statement stops at its next progress
    // check). SQLite's allocations are counted as they are made, and the time is looked at with
    // each of them too, so a preparation that works long or grows large is cut within the same
    // bounds as a statement that steps. Temporary tables and sorts are kept in memory, so that
    // bound holds them too, and no statement spills to files; a sort sorts its rows in short
    // runs, one step each, and merges them a row at a time, and its runs take no more writes once
    // the statement is past its bounds (platform::TemporaryFileBound), so that it too is cut
    // within the bounds however many rows and sort terms it has.
    //
    // What a real script's statement never needs is refused before it costs anything: a text
    // over kMaxStatementBytes, an expression deeper than kMaxExpressionDepth, more than
    // kMaxCompoundSelects selects in a compound, more than kMaxVariables parameters or
    // kMaxFunctionArguments arguments, a program of more than kMaxStatementOps instructions,
    // more than one WITH clause or a WITH clause naming more than one table (each use of a
    // table named by WITH is a copy of its definition, so tables naming each other grow
    // without bound before the statement runs), and a table with generated columns. The schema
    // that scripts make stays small, since every statement on the store pays for loading it:
    // each definition within kMaxStatementBytes (SQLite writes no longer one under the length
    // limit), and all of them within kMaxSchemaBytes of memory. The connection's standing
    // memory (its cached pages, temporary tables and schema) stays within
    // kMaxConnectionMemoryBytes: a script's statement that would leave it larger is undone.
    //
    // Each single step is kept short by bounding its inputs: no text or blob over
    // kMaxValueBytes, no LIKE or GLOB pattern over kMaxLikePatternBytes, no result over
    // kMaxColumns columns. The rows of a script's statement together hold at most
    // kMaxResultBytes, each value's size checked before it is copied. Disk is bounded: a script's statement
    // may grow the store to kMaxScriptStoreBytes; the engine's own writes may use the room up to
    // kMaxStoreBytes. The progress handler runs every kProgressInterval virtual-machine steps, often enough
    // that a cancel, the deadline or the memory bound is seen soon even when each step is
    // costly; kStatementSteps handler calls make 20 million steps.
    static constexpr int kProgressInterval = 16;
    // What the function calls of one statement may cost in all, as their arguments price them
    // (a machine-independent measure: the same statement is cut at the same call on any machine).
    static constexpr double kStatementWorkSeconds = 1.0;
    static constexpr long kStatementSteps = 1'250'000;
    static constexpr double kStatementSeconds = 1.0;
    static constexpr std::size_t kMaxStatementMemoryBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxValueBytes = 64 * 1024;
    static constexpr int kMaxLikePatternBytes = 256;
    static constexpr int kMaxColumns = 100;
    static constexpr std::size_t kMaxResultBytes = 4 * 1024 * 1024;
    static constexpr std::int64_t kMaxStoreBytes = 32ll * 1024 * 1024;
    // How long the opening waits for a lock another program holds on the store.
    static constexpr double kStoreBusySeconds = 2.0;
    static constexpr std::int64_t kMaxScriptStoreBytes = 24ll * 1024 * 1024;
    static constexpr int kMaxStatementBytes = 32 * 1024;
    static constexpr int kMaxExpressionDepth = 100;
    static constexpr int kMaxCompoundSelects = 16;
    static constexpr int kMaxVariables = 100;
    static constexpr int kMaxFunctionArguments = 32;
    static constexpr int kMaxStatementOps = 25'000;
    static constexpr std::int64_t kMaxSchemaBytes = 1024 * 1024;
    static constexpr std::int64_t kMaxConnectionMemoryBytes = 8 * 1024 * 1024;
    // What one script's statement took: its thread's processor time from when the store was its
    // until it ended (what its page is charged), and whether it was cut short at one of its
    // bounds, on either clock (not by `cancelled`).
    struct StatementRun {
        double seconds = 0;
        bool cut = false;
    };
    std::optional<platform::Array> sqlExecuteFromScript(std::string_view statement,
                                                        const std::atomic<bool>* cancelled = nullptr,
                                                        std::optional<double> allowance = std::nullopt,
                                                        StatementRun* run = nullptr);

    // ---- Record interface (tables of two columns, 'id' and 'data') ----
    void setRecordString(const std::string& id, const std::string& table, const std::string& value,
                         std::shared_ptr<CBCallbackContext> context = nullptr);
    void setRecordNumber(const std::string& id, const std::string& table, std::int64_t value,
                         std::shared_ptr<CBCallbackContext> context = nullptr);
    // Stored as its Base64 text.
    void setRecordData(const std::string& id, const std::string& table, const platform::Data& value,
                       std::shared_ptr<CBCallbackContext> context = nullptr);
    void removeRecordID(const std::string& id, const std::string& table,
                        std::shared_ptr<CBCallbackContext> context = nullptr);
    void createTable(const std::string& table, std::shared_ptr<CBCallbackContext> context = nullptr);
    void dropTable(const std::string& table, std::shared_ptr<CBCallbackContext> context = nullptr);

    // Reads answer on the main thread with the record's first value (for data: decoded from
    // Base64), or nullopt when there is no such record; a null callback only runs the query.
    using FetchCallback = std::function<void(std::optional<platform::Value>)>;
    void fetchStringForRecordID(const std::string& id, const std::string& table, FetchCallback callback);
    void fetchNumberForRecordID(const std::string& id, const std::string& table, FetchCallback callback);
    void fetchDataForRecordID(const std::string& id, const std::string& table, FetchCallback callback);

    // Told (on the thread that found it, holding no lock) after the store was wiped and made
    // again because it had gone away.
    void setStoreResetHandler(std::function<void()> handler);
    // When the store's folder or file has gone (or the folder is back after a launch that
    // found a person's file named "CB"), wipes and makes the store again; answers whether it
    // did. Any thread; a cheap check when the store is whole.
    bool recoverIfGone();

    // Sends a query to the DB thread (or runs it at once without a manager). A script's
    // statement is sent with the account of the page that sent it: it runs within what the
    // page's budget holds, and what it took is charged to that budget (CBStatementAccount.h).
    void sendQuery(std::string statement, std::vector<platform::Value> parameters,
                   std::shared_ptr<CBCallbackContext> context, bool fromScript = false,
                   std::shared_ptr<CBStatementAccount> account = nullptr);

    // Sets the time bound of the statements that have one (nullopt: kStatementSeconds), so
    // that a test can stand for a machine too busy to end any statement within it.
    static void setStatementSecondsForTesting(std::optional<double> seconds);

    // Runs `f` holding the store's lock, as a statement in progress does.
    void withStoreLockForTesting(const std::function<void()>& f) {
        std::lock_guard lock(lock_);
        f();
    }

    // A table name the store accepts: letters, digits and "_", not starting with a digit.
    static bool isPlainIdentifier(std::string_view name);

private:
    CBDatabase() = default;
    // What an opening found: a store to use, one to make again (new, of another version,
    // damaged, or over its bound), or one another program holds, left alone for this run.
    enum class Opening { Opened, MakeAgain, LeaveAlone };
    Opening loadFromFileLocked();
    void flushLocked();
    bool initializeLocked(const platform::Folder& folder);
    // Opens the store in `folder`, which the connection keeps until it closes. With `busy`,
    // a store that another program still holds after the wait is closed again and `*busy` set.
    bool openLocked(const platform::Folder& folder, bool* busy = nullptr);
    void closeLocked();
    // The store folder, opened when it is the engine's: a folder (made when missing, reached
    // without a link), not a person's file.
    static std::optional<platform::Folder> storeFolderUsable();
    static bool storeFileExists();
    // A write found the file gone: wipe and make the store again, then tell the handler.
    void recoverFromMovedStore(std::unique_lock<std::mutex>& lock);
    std::optional<platform::Array> executeLocked(std::string_view statement,
                                                 const std::vector<platform::Value>& parameters,
                                                 bool fromScript, CBStatementProgress* progress = nullptr);
    // One of the store's own fixed statements (on its settings table, setting up its
    // connection, reading its schema): bounded in steps and memory but not in time, since
    // none reads anything a script can make costly, and a busy machine must not cut them short.
    std::optional<platform::Array> executeOwnLocked(std::string_view statement,
                                                    const std::vector<platform::Value>& parameters = {});
    // Whether the engine's tables in the open store have the engine's shape and its schema
    // loads within the bounds; answers why not, or nullopt. `settingsMissing` is set when the
    // store has no settings table (a new file, or a store of another version).
    std::optional<std::string> engineShapeRefusalLocked(bool& settingsMissing);
    // After a script's statement changed the schema (it holds in `progress` what it made):
    // answers why the change may not stay, or nullopt.
    std::optional<std::string> schemaChangeRefusalLocked(const CBStatementProgress& progress);
    void fetch(const std::string& id, const std::string& table, bool decodeData, FetchCallback callback);

    // lock_ serialises the handle and may be held for a whole statement on the DB thread;
    // the main thread's calls that only send work (sendQuery) never take it.
    mutable std::mutex lock_;
    sqlite3* database_ = nullptr;
    platform::Folder storeFolder_; // the open store's folder, held while database_ is open
    std::atomic<bool> initialized_{false};
    std::atomic<bool> open_{false};
    bool moved_ = false;           // a write answered SQLITE_READONLY_DBMOVED; guarded by lock_
    bool leftAlone_ = false;       // another program held the store at the opening; guarded by lock_
    int lastFailure_ = 0;          // SQLite's result for the last statement that failed; guarded by lock_
    std::int64_t pageSize_ = 4096; // guarded by lock_
    mutable std::mutex handlerLock_;
    std::function<void()> storeResetHandler_; // guarded by handlerLock_
    mutable std::mutex managerLock_;
    std::weak_ptr<CBAsyncCommandManager> queryManager_; // guarded by managerLock_
};

} // namespace cobalt
