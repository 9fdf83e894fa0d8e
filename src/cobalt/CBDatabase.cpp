#include "cobalt/CBDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <limits>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"

#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FolderDatabase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RealTimeDeadline.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreVersion = "3.1.2";
// What one value of a result row counts for besides its bytes.
constexpr std::size_t kValueOverheadBytes = 16;
// What a wipe removes from the store folder: the engine's own names only.
constexpr const char* kStoreFileSuffixes[] = {"", "-journal", "-wal", "-shm"};
constexpr std::pair<const char*, CBMadeItems::Area> kStoreFolders[] = {{"Config", CBMadeItems::Area::Config},
                                                                      {"Content", CBMadeItems::Area::Content}};
// The names of the items a wipe left, as many as a log line shows.
constexpr std::size_t kMaxNamesLogged = 20;
// The web view's cookies, which a wipe removes with the store (in Library/Cookies).
constexpr const char* kCookiesFileName = "Cookies.plist";
// Set on every connection. After a checkpoint the log is cut back to 4 MiB. SQLite's temporary
// files are files to it ("FILE"), which the folder layer holds in memory: a sort then sorts its
// rows in runs of at most the page cache's size (256 KiB), each run within one step, and
// merges the runs a row at a time, step by step; held "MEMORY", it would sort all its rows in one
// step, where neither the progress handler nor an allocation looks at the statement's bounds.
// A run of 256 KiB is short to sort (a few milliseconds with many sort terms), and costs no more
// in all than longer ones. More runs than SQLite merges at once (16: the memory bound holds 32)
// are merged a level ahead, half a run at a time, in one step; that step writes as it merges,
// and the folder layer refuses those writes once the statement is past its bounds.
constexpr const char* kConnectionSettings[] = {"PRAGMA temp_store=FILE", "PRAGMA cache_size=-256",
                                               "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                               "PRAGMA journal_size_limit=4194304"};

// How the work of one call of a listed function grows with its arguments.
enum class CallCost {
    // Kept as the built-in function: a call costs no more than reading its arguments once (a
    // comparison, a copy, a number), and an aggregate's call comes once per row, between steps
    // where the statement's clock is looked at.
    Kept,
    // One pass over its arguments, making a result of a few times their size at most.
    Linear,
    // Looks for its second argument at every place of its first: each place compares up to the
    // whole second argument (instr, and replace, whose result also grows by its third argument
    // at each place found).
    Search,
    // Matches a pattern (its first argument) against a text (its second): each character of the
    // text may be tried against each of the pattern.
    Pattern,
    // Makes as many bytes as its argument's value says (zeroblob).
    Made,
    // printf: its arguments, each written at most twice over (quoted), and the widths and
    // precisions of its format, bounded before (kMaxFormatWidths).
    Format,
};

// A function a statement on the store may call, with the counts of arguments it is called with.
struct ScriptFunction {
    const char* name;
    int leastArguments;
    int mostArguments;
    CallCost cost;
};

// The functions a statement on the store may call; any other is refused. Each one's work and
// memory are held by its inputs, which the statement's limits keep small (a value's length, a
// pattern's length, printf's widths and precisions), and an aggregate here keeps one value or a
// text held to the length limit. Left out on purpose, among others: the JSON functions (an
// aggregate's text grows past the length limit until its result is made), trim() and its kin
// (one call compares every pair of characters of its two arguments), date and time, random
// values, window functions, load_extension, and the functions SQLite's own statements call for
// ALTER TABLE, which no statement on the store runs. The driver and display scripts call none
// of them: their statements create, fill, read and delete rows of plain columns.
//
// The list holds wherever a function is reached from: a statement's own text (the authorizer,
// at prepare time), and what the statement evaluates out of the schema (a column's default, a
// check, a generated column, an index expression, a view, a trigger), which the authorizer
// never sees. Every other function is replaced on the connection by one that fails; every
// function not kept as it is, by one that pays for each call before the built-in function runs
// (see restrictFunctions), and for any other count of arguments by one that fails.
constexpr int kAnyCount = 0;
constexpr ScriptFunction kScriptFunctions[] = {
    // aggregates
    {"count", kAnyCount, kAnyCount, CallCost::Kept},
    {"min", kAnyCount, kAnyCount, CallCost::Kept},
    {"max", kAnyCount, kAnyCount, CallCost::Kept},
    {"sum", kAnyCount, kAnyCount, CallCost::Kept},
    {"total", kAnyCount, kAnyCount, CallCost::Kept},
    {"avg", kAnyCount, kAnyCount, CallCost::Kept},
    {"group_concat", kAnyCount, kAnyCount, CallCost::Kept},
    // texts and blobs
    {"length", 1, 1, CallCost::Linear},
    {"substr", 2, 3, CallCost::Linear},
    {"substring", 2, 3, CallCost::Linear},
    {"instr", 2, 2, CallCost::Search},
    {"replace", 3, 3, CallCost::Search},
    {"upper", 1, 1, CallCost::Linear},
    {"lower", 1, 1, CallCost::Linear},
    {"hex", 1, 1, CallCost::Linear},
    {"quote", 1, 1, CallCost::Linear},
    {"zeroblob", 1, 1, CallCost::Made},
    {"like", 2, 3, CallCost::Pattern},
    {"glob", 2, 2, CallCost::Pattern},
    {"printf", 0, CBDatabase::kMaxFunctionArguments, CallCost::Format},
    // values and numbers
    {"typeof", kAnyCount, kAnyCount, CallCost::Kept},
    {"coalesce", kAnyCount, kAnyCount, CallCost::Kept},
    {"ifnull", kAnyCount, kAnyCount, CallCost::Kept},
    {"nullif", kAnyCount, kAnyCount, CallCost::Kept},
    {"iif", kAnyCount, kAnyCount, CallCost::Kept},
    {"abs", kAnyCount, kAnyCount, CallCost::Kept},
    {"round", kAnyCount, kAnyCount, CallCost::Kept},
};

const ScriptFunction* scriptFunction(const char* name) {
    if (!name)
        return nullptr;
    for (const auto& function : kScriptFunctions)
        if (sqlite3_stricmp(name, function.name) == 0)
            return &function;
    return nullptr;
}

// Pragmas a script may run: readings of the schema that change nothing. Every other pragma
// (page limits, cache and memory sizes, journal and locking modes, ...) is refused.
constexpr const char* kReadingPragmas[] = {"table_info", "table_xinfo", "index_list",
                                           "index_info", "index_xinfo", "foreign_key_list"};

bool inList(const char* name, const auto& list) {
    if (!name)
        return false;
    for (const char* entry : list)
        if (sqlite3_stricmp(name, entry) == 0)
            return true;
    return false;
}

// The tables the engine reads and writes itself, each with the one shape it may have: its
// definition as SQLite keeps it, word for word. A script may read and write their rows, but
// not their shape: a default, check, generated column, index or trigger on one of them would be
// evaluated by the engine's own statements. The engine makes "settings"; the driver script
// makes "ads" (and may make it only in this shape).
struct EngineTable {
    const char* name;
    const char* definition;
    bool madeByScripts;
};
constexpr EngineTable kEngineTables[] = {
    {"settings", "CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)", false},
    {"ads",
     "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
     "PRIMARY KEY (slotName, dlTime))",
     true},
};
constexpr const char* kMainSchema = "main";

// Whether the schema an authorizer call names is the store's main one.
bool inMainSchema(const char* database) {
    return database && std::string_view(database) == kMainSchema;
}

// Whether a statement failed because another connection holds the store: the store is busy,
// not damaged.
bool heldByAnother(int result) {
    const int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

const EngineTable* engineTable(const char* name) {
    if (!name)
        return nullptr;
    for (const auto& table : kEngineTables)
        if (sqlite3_stricmp(name, table.name) == 0)
            return &table;
    return nullptr;
}

} // namespace

// One statement's bounds and what it did, as the progress handler, the allocator and the
// authorizer see it: its step budget, its deadline, the memory it has taken on its thread, a
// flag another thread sets to cut it short, and the tables it makes.
struct CBStatementProgress {
    long stepsLeft = CBDatabase::kStatementSteps; // progress checks left
    const std::atomic<bool>* cancelled = nullptr;
    // The statement's allowance holds on both clocks: it is cut once its thread's processor
    // time or the real time since it began passes the allowance, whichever comes first. While
    // it runs it holds the store and the DB thread, which every other page and the engine wait
    // for: a statement that waits on the disk or a lock takes that time from them as surely as
    // one that computes, though it takes little of the processor. The real time its thread is
    // ready to run but waits for a processor is not counted (the deadline moves on by it): a
    // busy machine makes every statement late alike, and a statement it cut would change what
    // a script on the manual clock shows. Its page is charged the processor time it took (see
    // sqlExecuteFromScript).
    platform::RealTimeDeadline deadline;
    double processorDeadline = std::numeric_limits<double>::infinity();
    double processorAtStart = 0;
    // What SQLite has allocated on the statement's thread since it began, less what it freed.
    std::int64_t allocated = 0;
    bool cut = false;
    // The tables a script's statement makes (schema and name), and whether it changes the
    // schema at all; looked at once it has run.
    std::vector<std::pair<std::string, std::string>> made;
    bool schemaChanged = false;

    // What the statement's function calls have cost so far, as their arguments price them.
    double work = 0;
    // Cut because a function call would cost more than the statement has left.
    bool cutByCost = false;

    // Starts the clock: once the store is this statement's. The statement may run
    // kStatementSeconds, or its `allowance` when that is less.
    void start(std::optional<double> allowance = std::nullopt);
    // No deadline, for the store's own fixed statements: a busy machine must not cut them
    // short (a version that is not read or written makes the next opening wipe the store).
    void startWithoutDeadline() {}

    // Whether the statement may go on, and take `bytes` more: past a bound, it is cut.
    // The clocks are read at every 16th call, so that counting costs little.
    bool allows(std::int64_t bytes) {
        if (!cut && (allocated + bytes > std::int64_t(CBDatabase::kMaxStatementMemoryBytes) ||
                     ((++calls & 15) == 0 && ((cancelled && cancelled->load()) || pastDeadline(0))))) {
            cut = true;
        }
        return !cut;
    }
    unsigned calls = 0;

    // The processor time the statement's thread has taken since it began, at most: read from the
    // thread's clock (a system call) at most every kProcessorReadSeconds of real time, and in
    // between counted as if the thread had the processor all the time, which it cannot exceed.
    // A reading that would decide a cut is taken afresh.
    static constexpr double kProcessorReadSeconds = 0.002;
    double processorUsed(std::chrono::steady_clock::time_point now, bool fresh) {
        const double sinceRead = std::chrono::duration<double>(now - processorReadAt).count();
        if (fresh || sinceRead >= kProcessorReadSeconds) {
            processorRead = platform::ProcessInfo::threadProcessorSeconds() - processorAtStart;
            processorReadAt = now;
            return processorRead;
        }
        return processorRead + sinceRead;
    }
    double processorRead = 0;
    std::chrono::steady_clock::time_point processorReadAt{};

    // Whether running on for `seconds` more (of processor time, and at least as much real
    // time) would take the statement past either of its deadlines.
    bool pastDeadline(double seconds) {
        const auto now = std::chrono::steady_clock::now();
        if (deadline.within(now, seconds))
            return true;
        if (processorDeadline == std::numeric_limits<double>::infinity())
            return false;
        return processorUsed(now, false) + seconds >= processorDeadline &&
               processorUsed(now, true) + seconds >= processorDeadline;
    }

    // Pays for a function call that may cost `seconds` before it runs: the statement's calls
    // together stay within kStatementWorkSeconds, and none starts that could run past the
    // deadline. Past either, the statement is cut.
    bool payFor(double seconds) {
        work += seconds;
        if (!cut && (work > CBDatabase::kStatementWorkSeconds || pastDeadline(seconds))) {
            cut = true;
            cutByCost = true;
        }
        return allows(0);
    }
};

namespace {

// Refuses what a script's statement may not do to the engine's database: open or close other
// database files, load code, call a function outside the allow-list, change the connection's
// settings and limits, or control transactions (a script's BEGIN or SAVEPOINT would take the
// engine's own writes made meanwhile into its ROLLBACK, or leave them uncommitted). Triggers
// and views are refused too: the engine's own statements (reading and deleting ads, writing
// settings) would run their bodies. ALTER TABLE is refused: a rename parses every definition
// that names the table or column, and matches each name in it against every other, which takes
// seconds on one long check. The engine's own tables cannot be dropped, indexed or stood in for
// by a temporary table; "ads" may be made, and what a statement makes is looked at once it has
// run (see schemaChangeRefusalLocked).
int scriptAuthorizer(void* context, int action, const char* first, const char* second, const char* database,
                     const char*) {
    auto* statement = static_cast<CBStatementProgress*>(context);
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_ALTER_TABLE:
        return SQLITE_DENY;
    // Nothing is made outside the store's main schema: a table of the temporary schema (however
    // it is spelled: TEMP, or a name qualified "temp.") would stand before a main table of its
    // name in every statement that names the table unqualified.
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
        return SQLITE_DENY;
    case SQLITE_CREATE_TABLE: { // first: the table, database: its schema
        const auto* engine = engineTable(first);
        if ((engine && !engine->madeByScripts) || !first || !inMainSchema(database))
            return SQLITE_DENY;
        statement->made.emplace_back(kMainSchema, first);
        statement->schemaChanged = true;
        return SQLITE_OK;
    }
    case SQLITE_CREATE_VTABLE:
        statement->schemaChanged = true;
        return engineTable(first) || !inMainSchema(database) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        return engineTable(first) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_CREATE_INDEX: // first: the index, second: its table
        if (!inMainSchema(database))
            return SQLITE_DENY;
        // The index SQLite makes for a primary key of a table being made has a name no script
        // may give ("sqlite_" is reserved); the table's whole shape is looked at once it is made.
        statement->schemaChanged = true;
        return engineTable(second) && !(first && std::string_view(first).starts_with("sqlite_autoindex_"))
                   ? SQLITE_DENY
                   : SQLITE_OK;
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return engineTable(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
        return scriptFunction(second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
        return inList(first, kReadingPragmas) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// The most one printf call may pad or repeat: its widths and precisions together. The length
// limit holds only once the text is made: a precision of 2^31 on %c repeats the character for
// seconds before it fails, and a character repeated one at a time grows the text by one byte
// per copy of it once the text is past half the limit, so even a precision within the limit
// costs a good part of a second. Real formats pad a number or cut a text to a few places.
constexpr std::int64_t kMaxFormatWidths = 1024;

// Answers whether the widths and precisions of `format`, given in its text or taken from
// `arguments` by '*', add up to kMaxFormatWidths at most. Every conversion but "%%" and "%n"
// takes the next argument, and each '*' one before it; an argument past the last counts 0.
// Every run of digits in a conversion counts, flags and all, so nothing is counted short.
bool formatWidthsBounded(std::string_view format, int argumentCount, sqlite3_value** arguments) {
    std::int64_t total = 0;
    int next = 1; // arguments[0] is the format itself
    const auto add = [&total](std::int64_t amount) {
        total += amount;
        return total <= kMaxFormatWidths;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (++i >= format.size())
            break;
        char conversion = 0;
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c >= '0' && c <= '9') {
                std::int64_t value = 0;
                for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
                    value = std::min<std::int64_t>(value * 10 + (format[i] - '0'), kMaxFormatWidths + 1);
                --i;
                if (!add(value))
                    return false;
            } else if (c == '*') {
                // The argument's own value: one past the int range is never narrowed to a small one.
                const std::int64_t value = next < argumentCount ? sqlite3_value_int64(arguments[next]) : 0;
                ++next;
                if (value < -kMaxFormatWidths || value > kMaxFormatWidths || !add(value < 0 ? -value : value))
                    return false;
            } else if (c == '-' || c == '+' || c == ' ' || c == '#' || c == '!' || c == ',' || c == '.' ||
                       c == 'l') {
                continue;
            } else {
                conversion = c;
                break;
            }
        }
        if (conversion != '%' && conversion != 'n')
            ++next;
    }
    return true;
}

} // namespace

namespace {
// The time bound of a statement, unless a test has set another.
std::atomic<double> statementSeconds{CBDatabase::kStatementSeconds};
} // namespace

void CBDatabase::setStatementSecondsForTesting(std::optional<double> seconds) {
    statementSeconds = seconds.value_or(kStatementSeconds);
}

void CBStatementProgress::start(std::optional<double> allowance) {
    const double seconds = std::min(statementSeconds.load(), std::max(allowance.value_or(statementSeconds.load()), 0.0));
    const auto now = std::chrono::steady_clock::now();
    deadline = platform::RealTimeDeadline(seconds, &platform::ProcessInfo::threadProcessorWaitSeconds);
    processorAtStart = platform::ProcessInfo::threadProcessorSeconds();
    processorRead = 0;
    processorReadAt = now;
    processorDeadline = seconds;
}

namespace {

int progressHandler(void* context) {
    auto* progress = static_cast<CBStatementProgress*>(context);
    if (--progress->stepsLeft < 0)
        progress->cut = true;
    progress->calls |= 15; // the next look reads the clock
    return progress->allows(0) ? 0 : 1; // 1 makes the statement fail with SQLITE_INTERRUPT
}

// ---- The store's memory, counted as SQLite allocates it ----
//
// SQLite allocates through these functions, which hand each call on to its own allocator. While
// a statement on the store is prepared or run, its thread counts what SQLite takes and gives
// back, and an allocation that would take the statement past its memory bound, or that comes
// after its deadline, fails: SQLite then ends the statement as out of memory. This bounds the
// parts of a statement that no progress check reaches (its preparation above all), since they
// all allocate as they work. Other threads, and the store's thread between statements,
// allocate as before.
sqlite3_mem_methods systemAllocator{};
thread_local CBStatementProgress* countedStatement = nullptr;

void* countedMalloc(int bytes) {
    CBStatementProgress* statement = countedStatement;
    if (statement && !statement->allows(bytes))
        return nullptr;
    void* memory = systemAllocator.xMalloc(bytes);
    if (memory && statement)
        statement->allocated += systemAllocator.xSize(memory);
    return memory;
}

void countedFree(void* memory) {
    if (CBStatementProgress* statement = countedStatement; statement && memory)
        statement->allocated -= systemAllocator.xSize(memory);
    systemAllocator.xFree(memory);
}

void* countedRealloc(void* memory, int bytes) {
    CBStatementProgress* statement = countedStatement;
    if (!statement)
        return systemAllocator.xRealloc(memory, bytes);
    const std::int64_t before = memory ? systemAllocator.xSize(memory) : 0;
    if (!statement->allows(std::max<std::int64_t>(0, bytes - before)))
        return nullptr;
    void* moved = systemAllocator.xRealloc(memory, bytes);
    if (moved)
        statement->allocated += systemAllocator.xSize(moved) - before;
    return moved;
}

// Put in place before SQLite starts (it cannot be changed after), when the program loads.
bool installCountedAllocator() {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemAllocator) != SQLITE_OK || !systemAllocator.xMalloc)
        return false;
    sqlite3_mem_methods counted = systemAllocator;
    counted.xMalloc = countedMalloc;
    counted.xFree = countedFree;
    counted.xRealloc = countedRealloc;
    // A sort's runs may be as short as the store's page cache makes them (see
    // kConnectionSettings), not SQLite's usual least of 250 pages.
    sqlite3_config(SQLITE_CONFIG_PMASZ, 16u);
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &counted) == SQLITE_OK;
}
const bool countedAllocatorInstalled = installCountedAllocator();

// Whether the statement counted on this thread may write on to its sort's runs and transient
// tables (none counted: the store's own transaction statements, which are never cut). Each
// write looks at the clocks afresh: a sort writes only between its long stretches of work.
bool countedStatementGoesOn(void*) {
    CBStatementProgress* statement = countedStatement;
    if (!statement)
        return true;
    statement->calls |= 15;
    return statement->allows(0);
}

// Counts this thread's allocations against `statement`, and holds the writes of its temporary
// files to its bounds, from now until it is destroyed or paused (the store's own transaction
// statements around a script's are not the script's).
class CountedAllocations {
public:
    explicit CountedAllocations(CBStatementProgress* statement)
        : statement_(statement), previous_(countedStatement) {
        countedStatement = statement_;
    }
    ~CountedAllocations() { countedStatement = previous_; }
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
    void pause() { countedStatement = nullptr; }
    void resume() { countedStatement = statement_; }

private:
    CBStatementProgress* statement_;
    CBStatementProgress* previous_;
    platform::TemporaryFileBound temporaryFiles_{countedStatementGoesOn, nullptr};
};

// The connection's watch over one statement while it lives: the script authorizer (for a
// script's statement; none for the store's own) and the progress handler that keeps the
// statement to its bounds. disarm() ends the watch early and arm() puts it back, around what
// the store runs of its own in the middle of a script's statement and before what it runs
// afterwards outside any watch.
class StatementWatch {
public:
    StatementWatch(sqlite3* database, CBStatementProgress* progress, bool fromScript)
        : database_(database), progress_(progress), fromScript_(fromScript) {
        arm();
    }
    ~StatementWatch() { disarm(); }
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

    void arm() {
        sqlite3_set_authorizer(database_, fromScript_ ? scriptAuthorizer : nullptr, progress_);
        sqlite3_progress_handler(database_, CBDatabase::kProgressInterval, progressHandler, progress_);
        armed_ = true;
    }
    void disarm() {
        if (!std::exchange(armed_, false))
            return;
        sqlite3_set_authorizer(database_, nullptr, nullptr);
        sqlite3_progress_handler(database_, 0, nullptr, nullptr);
    }

private:
    sqlite3* database_;
    CBStatementProgress* progress_;
    bool fromScript_;
    bool armed_ = false;
};

// ---- Function calls, paid for by what their arguments cost ----

// What a call's work is priced at, on the slow side of what it takes: the fixed part of a call
// (its arguments bound and its result made on the connection of the built-in functions), one byte
// of linear work (read, made or copied), and one byte compared in the inner loop of a search or a
// pattern's match.
constexpr double kCallSeconds = 5e-6;
constexpr double kByteSeconds = 40e-9;
constexpr double kCompareSeconds = 0.1e-9;
// What a number counts for as an argument: its text at most.
constexpr double kNumberBytes = 32;

double argumentBytes(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return sqlite3_value_bytes(value); // a zero-filled blob's whole size, without making it
    case SQLITE_NULL:
        return 0;
    default:
        return kNumberBytes;
    }
}

// What one call of `function` with `arguments` may cost, in seconds, before it runs.
double callSeconds(const ScriptFunction& function, int count, sqlite3_value** arguments) {
    const auto bytes = [&](int i) { return i < count ? argumentBytes(arguments[i]) : 0.0; };
    double all = 0;
    for (int i = 0; i < count; ++i)
        all += bytes(i);
    const double limit = double(CBDatabase::kMaxValueBytes);
    switch (function.cost) {
    case CallCost::Kept:
        return 0;
    case CallCost::Linear:
        return kCallSeconds + kByteSeconds * 3 * all;
    case CallCost::Search: {
        const double text = bytes(0), sought = bytes(1);
        // replace's result: the text with each place found grown by the replacement.
        const double made = count > 2 ? std::min(limit, text + (sought > 0 ? text / sought : 0) * bytes(2)) : 0;
        return kCallSeconds + kByteSeconds * (all + made) + kCompareSeconds * text * std::min(sought, text);
    }
    case CallCost::Pattern:
        return kCallSeconds + kByteSeconds * all + kCompareSeconds * bytes(0) * bytes(1);
    case CallCost::Made: {
        const double made =
            count > 0 ? std::clamp(double(sqlite3_value_int64(arguments[0])), 0.0, limit + 1) : 0.0;
        return kCallSeconds + kByteSeconds * made;
    }
    case CallCost::Format:
        return kCallSeconds + kByteSeconds * (2 * all + double(kMaxFormatWidths));
    }
    return kCallSeconds;
}

// A function that is not on the list: the statement fails where it would call it. It is made
// deterministic, as the functions it stands for mostly are, so that a schema naming one (a
// generated column, an index expression) still reads, and only its use fails.
void refusedFunction(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error(context, "function not allowed on the store", -1);
}

// The built-in functions, called on a connection of their own that holds no data and keeps the
// store's length limits: the store's connection has a function of each listed name that pays
// for the call and then has its result made here. Used only from the store's statements, which
// hold the store's lock; what it allocates counts against the statement that called it.
class BuiltinFunctions {
public:
    BuiltinFunctions() {
        if (platform::openDatabaseInMemory(&connection_) != SQLITE_OK) {
            sqlite3_close(connection_);
            connection_ = nullptr;
            return;
        }
        sqlite3_limit(connection_, SQLITE_LIMIT_LENGTH, static_cast<int>(CBDatabase::kMaxValueBytes));
        sqlite3_limit(connection_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, CBDatabase::kMaxLikePatternBytes);
    }
    ~BuiltinFunctions() {
        for (auto& [key, statement] : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(connection_);
    }
    BuiltinFunctions(const BuiltinFunctions&) = delete;
    BuiltinFunctions& operator=(const BuiltinFunctions&) = delete;
    bool usable() const { return connection_ != nullptr; }

    // Sets the result of `function` on `arguments` (or its error) as the built-in one would.
    void call(sqlite3_context* context, const ScriptFunction& function, int count, sqlite3_value** arguments) {
        sqlite3_stmt* statement = statementFor(function, count);
        if (!statement) {
            sqlite3_result_error(context, "function cannot be called on the store", -1);
            return;
        }
        for (int i = 0; i < count; ++i)
            sqlite3_bind_value(statement, i + 1, arguments[i]);
        if (sqlite3_step(statement) == SQLITE_ROW)
            sqlite3_result_value(context, sqlite3_column_value(statement, 0));
        else if (sqlite3_errcode(connection_) == SQLITE_NOMEM)
            sqlite3_result_error_nomem(context);
        else if (sqlite3_errcode(connection_) == SQLITE_TOOBIG)
            sqlite3_result_error_toobig(context);
        else
            sqlite3_result_error(context, sqlite3_errmsg(connection_), -1);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

private:
    // "SELECT name(?1, ..., ?n)", prepared once for each function and count of arguments.
    sqlite3_stmt* statementFor(const ScriptFunction& function, int count) {
        if (!connection_)
            return nullptr;
        auto& statement = statements_[{&function, count}];
        if (!statement) {
            std::string sql = std::string("SELECT ") + function.name + "(";
            for (int i = 1; i <= count; ++i)
                sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            if (sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
                sqlite3_finalize(statement);
                statement = nullptr;
            }
        }
        return statement;
    }

    sqlite3* connection_ = nullptr;
    std::map<std::pair<const ScriptFunction*, int>, sqlite3_stmt*> statements_;
};

// One listed function on the store's connection: it pays for each call out of the statement that
// makes it (CBStatementProgress::payFor) before the built-in function runs.
struct PaidFunction {
    std::shared_ptr<BuiltinFunctions> builtins;
    const ScriptFunction* function;

    static void call(sqlite3_context* context, int count, sqlite3_value** arguments) {
        const auto& self = *static_cast<PaidFunction*>(sqlite3_user_data(context));
        if (self.function->cost == CallCost::Format) {
            // As the built-in function: no format, no text.
            const auto* text = count > 0 ? sqlite3_value_text(arguments[0]) : nullptr;
            if (!text) {
                sqlite3_result_null(context);
                return;
            }
            const std::string_view format(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])));
            if (!formatWidthsBounded(format, count, arguments)) {
                sqlite3_result_error(context, "printf: widths and precisions too large", -1);
                return;
            }
        }
        // Every call on the store comes from a statement that is counted; one that is not would
        // pay out of a statement's bound of its own.
        CBStatementProgress* statement = countedStatement;
        CBStatementProgress alone;
        if (!statement) {
            alone.start();
            statement = &alone;
        }
        if (!statement->payFor(callSeconds(*self.function, count, arguments))) {
            sqlite3_result_error(context, "function call costs more than the statement has left", -1);
            return;
        }
        self.builtins->call(context, *self.function, count, arguments);
    }
    static void destroy(void* function) { delete static_cast<PaidFunction*>(function); }
};

// Replaces every function of the connection that is not on the list with one that fails, and
// each listed one that is not kept as it is with one that pays for its calls (for the counts of
// arguments it takes; for any other count, with one that fails). A function made on the
// connection stands before the built-in one of its name, in every statement the connection
// prepares, whatever it evaluates. Answers false when the functions could not be listed or
// replaced: the store is then not opened.
bool restrictFunctions(sqlite3* database) {
    // The functions are listed on a connection of their own, which has the same ones and no
    // schema: reading anything on the store loads its schema, which waits until the store's
    // bounds are in place and its shape is looked at.
    std::set<std::string> names;
    sqlite3* lister = nullptr;
    sqlite3_stmt* listing = nullptr;
    if (platform::openDatabaseInMemory(&lister) == SQLITE_OK &&
        sqlite3_prepare_v2(lister, "SELECT DISTINCT name FROM pragma_function_list", -1, &listing, nullptr) ==
            SQLITE_OK)
        while (sqlite3_step(listing) == SQLITE_ROW)
            if (const auto* name = sqlite3_column_text(listing, 0))
                names.insert(reinterpret_cast<const char*>(name));
    sqlite3_finalize(listing);
    sqlite3_close(lister);
    if (!names.contains("trim") || !names.contains("printf"))
        return false; // not the full list: the replacements would miss functions
    const auto builtins = std::make_shared<BuiltinFunctions>();
    if (!builtins->usable())
        return false;
    const auto refuse = [database](const std::string& name) {
        return sqlite3_create_function_v2(database, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                          refusedFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    for (const auto& name : names) {
        const ScriptFunction* function = scriptFunction(name.c_str());
        if (function && function->cost == CallCost::Kept)
            continue;
        if (!refuse(name))
            return false;
        if (!function)
            continue;
        for (int count = function->leastArguments; count <= function->mostArguments; ++count)
            if (sqlite3_create_function_v2(database, name.c_str(), count,
                                           SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                           new PaidFunction{builtins, function}, PaidFunction::call, nullptr,
                                           nullptr, PaidFunction::destroy) != SQLITE_OK)
                return false;
    }
    return true;
}

// ---- WITH clauses ----
//
// Answers whether `text` holds at most one WITH clause, naming at most one table. Each use of a
// table named by WITH is a copy of its definition, made before the statement runs: tables that
// each name the one before a few times make copies without bound, and so do WITH clauses
// nested in each other's tables. One table, used any number of times or by itself
// (recursively), makes as many copies as the text names it. The text is read as SQLite reads
// it: strings, quoted names and comments hold no keyword; a word is letters, digits, "_", "$"
// and any byte past ASCII. A word "with" that SQLite would read as a name counts too, which
// only refuses a statement that no script sends.
bool withClausesBounded(std::string_view text) {
    const auto wordByte = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
    };
    const auto isWord = [](std::string_view word, std::string_view keyword) {
        return word.size() == keyword.size() &&
               std::equal(word.begin(), word.end(), keyword.begin(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    };
    int depth = 0;
    int withs = 0;
    int listDepth = -1; // the depth of the WITH clause whose list of tables is being read
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            for (++i; i < text.size(); ++i)
                if (text[i] == close) {
                    // A doubled quote stands for itself, inside the quotes; brackets have none.
                    if (close != ']' && i + 1 < text.size() && text[i + 1] == close)
                        ++i;
                    else
                        break;
                }
            ++i;
        } else if (c == '-' && next == '-') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '/' && next == '*') {
            const auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (wordByte(c)) {
            const std::size_t start = i;
            while (i < text.size() && wordByte(text[i]))
                ++i;
            const auto word = text.substr(start, i - start);
            if (isWord(word, "WITH")) {
                if (++withs > 1)
                    return false;
                listDepth = depth;
            } else if (depth == listDepth &&
                       (isWord(word, "SELECT") || isWord(word, "VALUES") || isWord(word, "INSERT") ||
                        isWord(word, "UPDATE") || isWord(word, "DELETE") || isWord(word, "REPLACE"))) {
                listDepth = -1; // the statement the clause is for begins
            }
        } else {
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth < listDepth)
                listDepth = -1;
            else if (c == ',' && depth == listDepth)
                return false; // a second table in the clause
            ++i;
        }
    }
    return true;
}

// The instructions only a window function's program holds: its frame's rows are kept in a
// sorter it empties for each partition, and its value is read (and rows taken out of it)
// between rows.
constexpr const char* kWindowInstructions[] = {"ResetSorter", "AggValue", "AggInverse"};

// Why the statement `text` (one statement, as prepared) may not run: it holds a window
// function, as its program shows (compiled again as EXPLAIN, under the same authorizer and
// bounds, which the caller has in place). nullopt when it holds none.
std::optional<std::string> windowRefusal(sqlite3* database, std::string_view text) {
    const std::string explained = "EXPLAIN " + std::string(text);
    sqlite3_stmt* program = nullptr;
    if (sqlite3_prepare_v2(database, explained.c_str(), static_cast<int>(explained.size()), &program, nullptr) !=
            SQLITE_OK ||
        !program) {
        sqlite3_finalize(program);
        return std::string("its program cannot be read: ") + sqlite3_errmsg(database);
    }
    std::optional<std::string> refusal;
    int step = SQLITE_ROW;
    while (!refusal && (step = sqlite3_step(program)) == SQLITE_ROW) {
        const auto* opcode = reinterpret_cast<const char*>(sqlite3_column_text(program, 1));
        if (opcode && inList(opcode, kWindowInstructions))
            refusal = "a window function (OVER)";
    }
    if (!refusal && step != SQLITE_DONE)
        refusal = std::string("its program cannot be read: ") + sqlite3_errmsg(database);
    sqlite3_finalize(program);
    return refusal;
}

platform::Value columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return platform::Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return platform::Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return platform::Value(
            std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        return platform::Value(platform::Data(bytes, bytes + n));
    }
    default:
        return platform::Value();
    }
}

bool bind(sqlite3_stmt* statement, int index, const platform::Value& value) {
    using Type = platform::Value::Type;
    switch (value.type()) {
    case Type::Null:
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case Type::Bool:
    case Type::Integer:
        return sqlite3_bind_int64(statement, index, value.intOr(0)) == SQLITE_OK;
    case Type::Real:
        return sqlite3_bind_double(statement, index, value.doubleOr(0)) == SQLITE_OK;
    case Type::String:
        return sqlite3_bind_text(statement, index, value.string()->data(),
                                 static_cast<int>(value.string()->size()), SQLITE_TRANSIENT) == SQLITE_OK;
    case Type::Data:
        return sqlite3_bind_blob(statement, index, value.data()->data(),
                                 static_cast<int>(value.data()->size()), SQLITE_TRANSIENT) == SQLITE_OK;
    default:
        return false;
    }
}

} // namespace

std::shared_ptr<CBDatabase> CBDatabase::create() {
    return std::shared_ptr<CBDatabase>(new CBDatabase());
}

CBDatabase::~CBDatabase() {
    std::lock_guard lock(lock_);
    closeLocked();
}

void CBDatabase::closeLocked() {
    if (!database_)
        return;
    if (sqlite3_close(database_) != SQLITE_OK)
        platform::logLine(std::string("ERROR: failed to close database with message '") +
                          sqlite3_errmsg(database_) + "'.");
    database_ = nullptr;
    storeFolder_ = platform::Folder();
    open_ = false;
}

bool CBDatabase::initialized() const {
    return initialized_;
}

bool CBDatabase::isOpen() const {
    return open_;
}

void CBDatabase::setQueryManager(std::weak_ptr<CBAsyncCommandManager> manager) {
    std::lock_guard lock(managerLock_);
    queryManager_ = std::move(manager);
}

void CBDatabase::init() {
    std::lock_guard lock(lock_);
    if (initialized_)
        return;
    switch (loadFromFileLocked()) {
    case Opening::Opened:
        break;
    case Opening::MakeAgain:
        flushLocked();
        break;
    case Opening::LeaveAlone:
        closeLocked();
        leftAlone_ = true;
        break;
    }
    // From here on a statement that meets another program's lock fails at once: the main
    // thread's statements never wait for another program.
    if (database_)
        sqlite3_busy_timeout(database_, 0);
    initialized_ = true;
}

bool CBDatabase::storeFileExists() {
    // Asked of the store folder at its name now (the one the connection holds may have been
    // moved away): a real folder of the engine's holding the store as a file, no link followed.
    auto folder = CBPaths::engineFolder(CBPaths::cbBaseDir());
    return folder && folder->isFile(kDatabaseFileName);
}

std::optional<platform::Folder> CBDatabase::storeFolderUsable() {
    const fs::path folder = CBPaths::cbBaseDir();
    if (auto made = CBPaths::engineFolder(folder, true))
        return made;
    platform::logLine("CBDatabase: " + folder.string() +
                      " is not a folder of the engine's; running without a store");
    return std::nullopt;
}

bool CBDatabase::openLocked(const platform::Folder& folder, bool* busy) {
    // Opened through the folder's descriptor, which the connection keeps for its life: the
    // log and its shared memory land beside the store in that very folder. The store file is
    // the engine's own: a link at its name is never followed.
    if (platform::openDatabaseInFolder(folder, kDatabaseFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       &database_) != SQLITE_OK) {
        closeLocked();
        return false;
    }
    storeFolder_ = folder;
    open_ = true;
    moved_ = false;
    // While the store is opened (on the DB thread), a lock another program holds is waited for
    // up to kStoreBusySeconds; init() sets the wait back to none once the store is open.
    sqlite3_busy_timeout(database_, static_cast<int>(kStoreBusySeconds * 1000));
    sqlite3_db_config(database_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Closing leaves the log for the next opening, which reads it back, so the exit does not
    // wait for a checkpoint's flushes; the log is checkpointed as it grows.
    sqlite3_db_config(database_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A statement's memory is counted as SQLite allocates it; without that count, preparing a
    // statement would have no bound, and the store is not opened. Every allocation of the
    // connection but the few small ones its own buffer holds goes to the allocator.
    if (!countedAllocatorInstalled) {
        platform::logLine("CBDatabase: cannot count the store's memory; running without a store");
        closeLocked();
        return false;
    }
    // No single step of any statement works on large inputs, so none runs for long:
    // zeroblob(1e9), printf('%.*c', 1e9, 'x') or a long pattern fails at once.
    sqlite3_limit(database_, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes));
    sqlite3_limit(database_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxLikePatternBytes);
    sqlite3_limit(database_, SQLITE_LIMIT_COLUMN, kMaxColumns);
    // No statement, nor any definition in the schema (each is read under the same limits when
    // the schema loads), is large enough to cost much while it is prepared. Sorts run on the
    // statement's own thread, where its memory is counted.
    sqlite3_limit(database_, SQLITE_LIMIT_SQL_LENGTH, kMaxStatementBytes);
    sqlite3_limit(database_, SQLITE_LIMIT_EXPR_DEPTH, kMaxExpressionDepth);
    sqlite3_limit(database_, SQLITE_LIMIT_COMPOUND_SELECT, kMaxCompoundSelects);
    sqlite3_limit(database_, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxVariables);
    sqlite3_limit(database_, SQLITE_LIMIT_FUNCTION_ARG, kMaxFunctionArguments);
    sqlite3_limit(database_, SQLITE_LIMIT_VDBE_OP, kMaxStatementOps);
    sqlite3_limit(database_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(database_, SQLITE_LIMIT_WORKER_THREADS, 0);
    // Only the listed functions run, from a statement's text or from the schema it evaluates.
    if (!restrictFunctions(database_)) {
        platform::logLine("CBDatabase: cannot hold the store's statements to the listed functions");
        closeLocked();
        return false;
    }
    // Temporary tables and sorts stay in memory (the folder layer holds SQLite's temporary files
    // there), where the statement's memory bound holds them, and a sort goes in short steps.
    // The write-ahead log keeps each commit off the disk's flush (see the header).
    // A store that another program holds still after the wait goes no further (see init()).
    for (const char* setting : kConnectionSettings)
        if (!executeOwnLocked(setting) && busy && heldByAnother(lastFailure_)) {
            *busy = true;
            closeLocked();
            return false;
        }
    // The size bound lives with the connection, not the file: set after every open.
    const auto pageSize = executeOwnLocked("PRAGMA page_size");
    if (pageSize && !pageSize->empty() && pageSize->front().at(0))
        pageSize_ = std::max<std::int64_t>(512, pageSize->front().at(0)->intOr(4096));
    executeOwnLocked("PRAGMA max_page_count=" + std::to_string(kMaxStoreBytes / pageSize_));
    return true;
}

CBDatabase::Opening CBDatabase::loadFromFileLocked() {
    const auto folder = storeFolderUsable();
    if (!folder)
        return Opening::MakeAgain; // the wipe, too, finds no folder of the engine's and leaves it
    // Another program holding the store is waited for, as long as the opening may wait (see
    // openLocked); a store still held then is left as it is, with what it keeps, and the engine
    // runs without it this run. Only what the store holds can make it damaged.
    lastFailure_ = SQLITE_OK;
    const auto held = [this] {
        if (!heldByAnother(lastFailure_))
            return false;
        platform::logLine("CBDatabase: the store is busy: another program holds it (" +
                          std::string(sqlite3_errstr(lastFailure_)) +
                          "); running without a store, and leaving it as it is, this run");
        return true;
    };
    // The engine's tables are read only once they are known to be the engine's: a store whose
    // tables are not (a script of an earlier run, or a file made to look like the store) is
    // damaged, and made again as a store of another version is.
    bool busy = false;
    if (!openLocked(*folder, &busy))
        return busy && held() ? Opening::LeaveAlone : Opening::MakeAgain;
    bool settingsMissing = false;
    if (const auto refusal = engineShapeRefusalLocked(settingsMissing)) {
        if (held())
            return Opening::LeaveAlone;
        platform::logLine("CBDatabase: the store is damaged (" + *refusal + "); making it again");
        return Opening::MakeAgain;
    }
    if (settingsMissing)
        return Opening::MakeAgain; // a new file, or a store of another version
    const auto rows = executeOwnLocked("SELECT data FROM main.settings WHERE id='version'");
    if (!rows)
        return held() ? Opening::LeaveAlone : Opening::MakeAgain;
    const auto* first = rows->empty() ? nullptr : rows->front().at(0);
    if (!first || !first->string() || *first->string() != kStoreVersion)
        return Opening::MakeAgain;
    // The engine's writes keep the store within kMaxStoreBytes (max_page_count, set at every
    // opening), but SQLite keeps a file that is already larger as it is, and a store that large
    // was grown outside the engine: it is the engine's own file, and it is made again, as a
    // damaged one is, so that the bound holds for the whole store from this opening on.
    const auto pages = executeOwnLocked("PRAGMA page_count");
    if (!pages)
        return held() ? Opening::LeaveAlone : Opening::MakeAgain;
    const std::int64_t bytes =
        (pages->empty() || !pages->front().at(0) ? 0 : pages->front().at(0)->intOr(0)) * pageSize_;
    if (bytes > kMaxStoreBytes) {
        platform::logLine("CBDatabase: the store holds " + std::to_string(bytes) + " bytes, over its bound of " +
                          std::to_string(kMaxStoreBytes) + "; making it again");
        return Opening::MakeAgain;
    }
    return Opening::Opened;
}

void CBDatabase::flushLocked() {
    closeLocked();
    // A person's file named "CB" is left alone: the engine runs without a store.
    const auto base = storeFolderUsable();
    if (!base)
        return;
    // Each removal goes through its folder's descriptor and follows no link: a link at a
    // name, or at Library/Cookies, is never a way out of the app's folders.
    auto library = platform::DeviceHome::libraryFolder();
    if (auto cookies = library ? library->subfolder("Cookies") : std::nullopt)
        cookies->remove(kCookiesFileName);
    // Only the engine's own names go: the person may keep files of their own in the folder.
    // The journal files go with the database, or a stale journal would be rolled into it.
    for (const char* suffix : kStoreFileSuffixes)
        base->remove(std::string(kDatabaseFileName) + suffix);
    // In the content and client folders only the items the engine recorded as its own go: the
    // drive lists Documents/CB among the person's files, so a person may keep files there too.
    // What is left is said in the log. A link at a folder's name is not the engine's: no
    // folder is opened through it.
    for (const auto& [name, area] : kStoreFolders) {
        const auto folder = base->subfolder(name);
        if (!folder)
            continue;
        const auto left = CBMadeItems::removeMadeItems(*folder, area);
        if (left.empty())
            continue;
        std::string names;
        for (std::size_t i = 0; i < left.size() && i < kMaxNamesLogged; ++i)
            names += (i ? ", " : "") + left[i];
        if (left.size() > kMaxNamesLogged)
            names += " and " + std::to_string(left.size() - kMaxNamesLogged) + " more";
        platform::logLine("CBDatabase: the store is made afresh; the engine removed only what it made and left " +
                          std::to_string(left.size()) + " item(s) in " + folder->folderPath().string() + ": " +
                          names);
    }
    // What lies in the engine's folders is counted afresh once they are as the wipe left them.
    CBPaths::measureEngineFiles();
    initializeLocked(*base);
    if (database_)
        sqlite3_busy_timeout(database_, 0);
}

bool CBDatabase::initializeLocked(const platform::Folder& folder) {
    if (!openLocked(folder)) {
        platform::logLine("CBDatabase: cannot open " + (CBPaths::cbBaseDir() / kDatabaseFileName).string());
        return false;
    }
    executeOwnLocked(kEngineTables[0].definition);
    if (!executeOwnLocked("INSERT OR REPLACE INTO main.settings(id, data) VALUES('version', ?)",
                          {platform::Value(kStoreVersion)})) {
        platform::logLine("CBDatabase: cannot write the store's version");
        return false;
    }
    return true;
}

void CBDatabase::setStoreResetHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerLock_);
    storeResetHandler_ = std::move(handler);
}

bool CBDatabase::recoverIfGone() {
    if (!initialized_)
        return false;
    if (open_ && storeFileExists())
        return false;
    std::unique_lock lock(lock_);
    if (database_ && storeFileExists())
        return false;
    // Without a handle, only a store folder that has become usable again is worth a wipe.
    if (!database_) {
        // A store another program held at the opening is left as it is for this run.
        if (leftAlone_)
            return false;
        const fs::path base = CBPaths::cbBaseDir();
        auto parent = platform::DeviceHome::documentsFolder();
        const auto standing = parent ? parent->attributes(base.filename()) : std::nullopt;
        if (standing && standing->type != platform::FileType::Directory)
            return false;
    }
    moved_ = true;
    recoverFromMovedStore(lock);
    return true;
}

void CBDatabase::recoverFromMovedStore(std::unique_lock<std::mutex>& lock) {
    if (!moved_)
        return;
    platform::logLine("CBDatabase: the store has gone; making it again");
    flushLocked();
    moved_ = false;
    lock.unlock();
    std::function<void()> handler;
    {
        std::lock_guard handlerLock(handlerLock_);
        handler = storeResetHandler_;
    }
    if (handler)
        handler();
}

std::optional<platform::Array> CBDatabase::executeLocked(std::string_view text,
                                                         const std::vector<platform::Value>& parameters,
                                                         bool fromScript, CBStatementProgress* given) {
    platform::Array rows;
    if (!database_)
        return std::nullopt;
    // Every statement is bounded: one the caller did not set up starts its bounds here.
    CBStatementProgress own;
    CBStatementProgress* progress = given;
    if (!progress) {
        own.start();
        progress = &own;
    }
    // What would cost without bound while it is prepared, and no real script sends, is refused
    // before SQLite reads a byte of it.
    if (fromScript) {
        std::optional<std::string> refusal;
        if (text.size() > std::size_t(kMaxStatementBytes))
            refusal = "longer than " + std::to_string(kMaxStatementBytes) + " bytes";
        else if (!withClausesBounded(text))
            refusal = "a WITH clause naming more than one table, or more than one WITH clause";
        if (refusal) {
            platform::logLine("CBDatabase: statement refused: " + *refusal);
            return std::nullopt;
        }
    }
    // A script's statement may grow the store only to its own share; pages beyond it stay for
    // the engine's writes. (A share below the file's size leaves the size where it is.)
    if (fromScript)
        sqlite3_exec(database_,
                     ("PRAGMA max_page_count=" + std::to_string(kMaxScriptStoreBytes / pageSize_)).c_str(),
                     nullptr, nullptr, nullptr);
    StatementWatch watch(database_, progress, fromScript);
    const auto restore = [&] {
        watch.disarm();
        if (fromScript)
            sqlite3_exec(database_,
                         ("PRAGMA max_page_count=" + std::to_string(kMaxStoreBytes / pageSize_)).c_str(),
                         nullptr, nullptr, nullptr);
    };
    const auto standingMemory = [this] {
        int cache = 0, schema = 0, high = 0;
        sqlite3_db_status(database_, SQLITE_DBSTATUS_CACHE_USED, &cache, &high, 0);
        sqlite3_db_status(database_, SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0);
        return std::int64_t(cache) + schema;
    };
    const std::int64_t standingBefore = fromScript ? standingMemory() : 0;
    // From here until the statement is finalized, what SQLite allocates on this thread is the
    // statement's: its preparation is held to the statement's memory and deadline too.
    CountedAllocations counting(progress);
    std::size_t resultBytes = 0;
    bool tooLarge = false;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(database_, text.data(),
                           static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)), &statement,
                           &tail) != SQLITE_OK ||
        !statement) {
        counting.pause();
        lastFailure_ = progress->cut ? SQLITE_INTERRUPT : sqlite3_extended_errcode(database_);
        if (progress->cut)
            platform::logLine("CBDatabase: statement cut short while it was prepared");
        else if (fromScript)
            platform::logLine(std::string("CBDatabase: statement refused: ") + sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        restore();
        return std::nullopt;
    }
    // The listed aggregates are the built-in ones, which SQLite also runs as window functions
    // (with OVER), and the authorizer sees the same function either way: a script's statement
    // whose program holds a window is refused before it runs.
    if (fromScript && !sqlite3_stmt_isexplain(statement)) {
        const std::size_t length = tail ? static_cast<std::size_t>(tail - text.data()) : text.size();
        if (const auto refusal = windowRefusal(database_, text.substr(0, length))) {
            counting.pause();
            lastFailure_ = progress->cut ? SQLITE_INTERRUPT : SQLITE_AUTH;
            platform::logLine(progress->cut ? std::string("CBDatabase: statement cut short while it was prepared")
                                            : "CBDatabase: statement refused: " + *refusal);
            sqlite3_finalize(statement);
            restore();
            return std::nullopt;
        }
    }
    bool ok = true;
    for (std::size_t i = 0; i < parameters.size() && ok; ++i)
        ok = bind(statement, static_cast<int>(i + 1), parameters[i]);
    // A statement that writes runs in a transaction of its own, committed only once it has run
    // whole: one that fails or is cut short leaves nothing written, even when it is cut at its
    // very end (the progress check after its last step comes after an autocommit's commit).
    // The connection's settings are pragmas that no transaction may hold.
    const bool wrote = !sqlite3_stmt_readonly(statement);
    const bool setting = !fromScript && text.starts_with("PRAGMA");
    const bool ownTransaction = ok && wrote && !setting && sqlite3_get_autocommit(database_);
    // The store's own transaction statements, outside the script's authorizer and bounds.
    const auto runOwn = [&](const char* sql) {
        counting.pause();
        watch.disarm();
        const int result = sqlite3_exec(database_, sql, nullptr, nullptr, nullptr);
        watch.arm();
        counting.resume();
        return result;
    };
    if (ownTransaction && runOwn("SAVEPOINT statement") != SQLITE_OK) {
        counting.pause();
        platform::logLine(std::string("CBDatabase: cannot begin a statement: ") + sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        restore();
        return std::nullopt;
    }
    bool ran = false;
    if (ok) {
        ran = true;
        int step = SQLITE_ROW;
        while (!tooLarge && (step = sqlite3_step(statement)) == SQLITE_ROW) {
            platform::Array row;
            const int count = sqlite3_data_count(statement);
            row.reserve(static_cast<std::size_t>(count));
            for (int c = 0; c < count; ++c) {
                // A value's size is known before it is copied (or a zero-filled blob made whole).
                const int type = sqlite3_column_type(statement, c);
                const auto bytes = type == SQLITE_TEXT || type == SQLITE_BLOB
                                       ? static_cast<std::size_t>(sqlite3_column_bytes(statement, c))
                                       : 0;
                resultBytes += kValueOverheadBytes + bytes;
                if (fromScript && resultBytes > kMaxResultBytes) {
                    tooLarge = true;
                    break;
                }
                row.push_back(columnValue(statement, c));
            }
            if (!tooLarge)
                rows.emplace_back(std::move(row));
        }
        ok = step == SQLITE_DONE && !tooLarge;
    }
    int errorCode = sqlite3_extended_errcode(database_);
    std::string errorMessage = sqlite3_errmsg(database_);
    sqlite3_finalize(statement);
    counting.pause();
    // What a script's statement leaves behind stays only within the store's bounds: the shape
    // of the engine's tables and the size of the schema, and the connection's standing memory.
    std::optional<std::string> refusal;
    if (ok && fromScript && ownTransaction) {
        if (progress->schemaChanged)
            refusal = schemaChangeRefusalLocked(*progress);
        // A statement that leaves it no larger (a deletion, whose pages stay for reuse) is kept.
        if (const auto standing = standingMemory();
            !refusal && standing > kMaxConnectionMemoryBytes && standing > standingBefore)
            refusal = "the store's connection would hold " + std::to_string(standing) + " bytes";
        ok = !refusal;
    }
    if (ownTransaction) {
        if (ok && runOwn("RELEASE statement") != SQLITE_OK) {
            ok = false;
            errorCode = sqlite3_extended_errcode(database_);
            errorMessage = sqlite3_errmsg(database_);
        }
        if (!sqlite3_get_autocommit(database_))
            runOwn("ROLLBACK");
        counting.pause();
    }
    if (ran) {
        // A write that fails because the store file has gone (the person deleted it or its
        // folder) makes the store again; so does one that went into the log of a store whose
        // file is no longer there.
        if (!tooLarge && !progress->cut && !refusal && (!ok || wrote) &&
            (errorCode == SQLITE_READONLY_DBMOVED || !storeFileExists()))
            moved_ = true;
        if (!ok && (fromScript || progress->cut))
            platform::logLine(tooLarge        ? std::string("CBDatabase: statement result too large")
                              : progress->cutByCost
                                  ? std::string("CBDatabase: statement cut short: its function calls cost more "
                                                "than it has time for")
                              : progress->cut ? std::string("CBDatabase: statement cut short")
                              : refusal       ? "CBDatabase: statement refused: " + *refusal
                                              : "CBDatabase: statement failed: " + errorMessage);
    }
    restore();
    if (!ok) {
        lastFailure_ = progress->cut ? SQLITE_INTERRUPT : errorCode;
        return std::nullopt;
    }
    return rows;
}

std::optional<platform::Array> CBDatabase::executeOwnLocked(std::string_view statement,
                                                            const std::vector<platform::Value>& parameters) {
    CBStatementProgress progress;
    progress.startWithoutDeadline();
    return executeLocked(statement, parameters, false, &progress);
}

namespace {

// Runs one of the store's own readings outside any script's authorizer, bounded in steps and
// memory as every statement is; calls `row` for each row. Answers false when it fails.
bool readOwn(sqlite3* database, const char* sql, const std::vector<std::string>& texts,
             const std::function<void(sqlite3_stmt*)>& row) {
    CBStatementProgress bounds;
    bounds.startWithoutDeadline();
    bool ok = false;
    {
        StatementWatch watch(database, &bounds, false);
        CountedAllocations counting(&bounds);
        sqlite3_stmt* statement = nullptr;
        ok = sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK && statement;
        for (std::size_t i = 0; i < texts.size() && ok; ++i)
            ok = sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].data(),
                                   static_cast<int>(texts[i].size()), SQLITE_TRANSIENT) == SQLITE_OK;
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW)
            row(statement);
        ok = ok && step == SQLITE_DONE;
        sqlite3_finalize(statement);
    }
    return ok;
}

std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace

std::optional<std::string> CBDatabase::engineShapeRefusalLocked(bool& settingsMissing) {
    std::string names;
    for (const auto& table : kEngineTables)
        names += std::string(names.empty() ? "'" : ", '") + table.name + "'";
    const std::string reading =
        "SELECT type, name, sql FROM main.sqlite_schema WHERE lower(tbl_name) IN (" + names + ")";
    std::set<const EngineTable*> present;
    std::optional<std::string> refusal;
    const bool read = readOwn(database_, reading.c_str(), {}, [&](sqlite3_stmt* statement) {
        const auto type = columnText(statement, 0).value_or("");
        const auto name = columnText(statement, 1).value_or("");
        const auto definition = columnText(statement, 2);
        if (type == "table") {
            if (const auto* engine = engineTable(name.c_str()); engine && definition == engine->definition) {
                present.insert(engine);
                return;
            }
        } else if (type == "index" && !definition) {
            return; // the index SQLite makes for a table's primary key
        }
        if (!refusal)
            refusal = "the " + type + " " + name + " is not in the engine's shape";
    });
    if (!read) {
        lastFailure_ = sqlite3_extended_errcode(database_);
        return std::string("its schema does not load within the store's bounds: ") +
               sqlite3_errmsg(database_);
    }
    if (refusal)
        return refusal;
    int schema = 0, high = 0;
    sqlite3_db_status(database_, SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0);
    if (schema > kMaxSchemaBytes)
        return "its schema takes " + std::to_string(schema) + " bytes of memory";
    settingsMissing = !present.contains(&kEngineTables[0]);
    return std::nullopt;
}

std::optional<std::string> CBDatabase::schemaChangeRefusalLocked(const CBStatementProgress& progress) {
    bool settingsMissing = false;
    if (auto refusal = engineShapeRefusalLocked(settingsMissing))
        return refusal;
    for (const auto& [schema, table] : progress.made) {
        std::int64_t generated = 0;
        if (!readOwn(database_, "SELECT count(*) FROM pragma_table_xinfo(?1, ?2) WHERE hidden IN (2, 3)",
                     {table, schema}, [&](sqlite3_stmt* s) { generated = sqlite3_column_int64(s, 0); }))
            return "the table " + table + " cannot be read";
        if (generated > 0)
            return "the table " + table + " has generated columns";
    }
    return std::nullopt;
}

platform::Array CBDatabase::sqlExecute(std::string_view statement,
                                       const std::vector<platform::Value>& parameters) {
    std::unique_lock lock(lock_);
    auto rows = executeLocked(statement, parameters, false);
    recoverFromMovedStore(lock);
    return rows.value_or(platform::Array{});
}

std::optional<platform::Array> CBDatabase::sqlExecuteChecked(std::string_view statement,
                                                             const std::vector<platform::Value>& parameters) {
    std::unique_lock lock(lock_);
    auto rows = executeLocked(statement, parameters, false);
    if (!rows)
        platform::logLine("CBDatabase: the engine's statement failed: " + std::string(statement));
    recoverFromMovedStore(lock);
    return rows;
}

void CBDatabase::remakeDamaged(const std::string& why) {
    std::lock_guard lock(lock_);
    platform::logLine("CBDatabase: the store is damaged (" + why + "); making it again");
    flushLocked();
}

std::optional<platform::Array> CBDatabase::sqlExecuteFromScript(std::string_view statement,
                                                                const std::atomic<bool>* cancelled,
                                                                std::optional<double> allowance,
                                                                StatementRun* run) {
    CBStatementProgress progress;
    progress.cancelled = cancelled;
    std::unique_lock lock(lock_);
    progress.start(allowance);
    auto rows = executeLocked(statement, {}, true, &progress);
    if (run) {
        // The page is charged the processor time its statement took, as its scripts are.
        run->seconds = platform::ProcessInfo::threadProcessorSeconds() - progress.processorAtStart;
        run->cut = progress.cut && !(cancelled && cancelled->load());
    }
    recoverFromMovedStore(lock);
    return rows;
}

bool CBDatabase::isPlainIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

void CBDatabase::sendQuery(std::string statement, std::vector<platform::Value> parameters,
                           std::shared_ptr<CBCallbackContext> context, bool fromScript,
                           std::shared_ptr<CBStatementAccount> account) {
    auto query = CBDBQuery::queryWithQuery(shared_from_this(), std::move(statement), std::move(context),
                                           std::move(parameters), fromScript, std::move(account));
    std::shared_ptr<CBAsyncCommandManager> manager;
    {
        std::lock_guard lock(managerLock_);
        manager = queryManager_.lock();
    }
    if (manager)
        manager->sendAsyncCommand(std::move(query));
    else
        query->execute();
}

namespace {

// A write to a table whose name is not a plain identifier is refused; the callback still
// hears of it, as for a statement that fails.
bool refuseTable(const std::string& table, const std::shared_ptr<CBCallbackContext>& context) {
    if (CBDatabase::isPlainIdentifier(table))
        return false;
    platform::logLine("CBDatabase: refused table name " + table);
    if (context)
        context->deliver(platform::Value(platform::Array{}));
    return true;
}

} // namespace

void CBDatabase::setRecordString(const std::string& id, const std::string& table, const std::string& value,
                                 std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("INSERT OR REPLACE INTO main." + table + " (data, id) VALUES(?, ?)", {value, id},
              std::move(context));
}

void CBDatabase::setRecordNumber(const std::string& id, const std::string& table, std::int64_t value,
                                 std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("INSERT OR REPLACE INTO main." + table + " (data, id) VALUES(?, ?)",
              {platform::Value(static_cast<long long>(value)), id}, std::move(context));
}

void CBDatabase::setRecordData(const std::string& id, const std::string& table, const platform::Data& value,
                               std::shared_ptr<CBCallbackContext> context) {
    setRecordString(id, table, CBBase64::base64StringWithData(value), std::move(context));
}

void CBDatabase::removeRecordID(const std::string& id, const std::string& table,
                                std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("DELETE FROM main." + table + " WHERE id=?", {id}, std::move(context));
}

void CBDatabase::createTable(const std::string& table, std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("CREATE TABLE main." + table + " ('id' TEXT PRIMARY KEY, 'data' BLOB)", {}, std::move(context));
}

void CBDatabase::dropTable(const std::string& table, std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("DROP TABLE main." + table, {}, std::move(context));
}

void CBDatabase::fetch(const std::string& id, const std::string& table, bool decodeData,
                       FetchCallback callback) {
    if (!isPlainIdentifier(table)) {
        if (callback)
            platform::performOnMain([callback] { callback(std::nullopt); });
        return;
    }
    std::shared_ptr<CBCallbackContext> context;
    if (callback)
        context = CBCallbackContext::contextWithCallbackInvocation(
            [callback = std::move(callback), decodeData](const platform::Value& rows) {
                const platform::Value* first = rows.at(0) ? rows.at(0)->at(0) : nullptr;
                if (!first) {
                    callback(std::nullopt);
                    return;
                }
                if (decodeData && first->string())
                    callback(platform::Value(CBBase64::dataWithBase64String(*first->string())));
                else
                    callback(*first);
            },
            true);
    sendQuery("SELECT data FROM main." + table + " WHERE id=?", {id}, std::move(context));
}

void CBDatabase::fetchStringForRecordID(const std::string& id, const std::string& table,
                                        FetchCallback callback) {
    fetch(id, table, false, std::move(callback));
}

void CBDatabase::fetchNumberForRecordID(const std::string& id, const std::string& table,
                                        FetchCallback callback) {
    fetch(id, table, false, std::move(callback));
}

void CBDatabase::fetchDataForRecordID(const std::string& id, const std::string& table,
                                      FetchCallback callback) {
    fetch(id, table, true, std::move(callback));
}

} // namespace cobalt
