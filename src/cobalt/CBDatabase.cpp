#include "cobalt/CBDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FolderDatabase.h"
#include "platform/foundation/Log.h"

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
// Set on every connection. After a checkpoint the log is cut back to 4 MiB.
constexpr const char* kConnectionSettings[] = {"PRAGMA temp_store=MEMORY", "PRAGMA journal_mode=WAL",
                                               "PRAGMA synchronous=NORMAL",
                                               "PRAGMA journal_size_limit=4194304"};

// The functions a statement on the store may call; any other is refused. Each one's work and
// memory are held by its inputs, which the statement's limits keep small (a value's length, a
// pattern's length, printf's widths and precisions), and an aggregate here keeps one value or a
// text held to the length limit. Left out on purpose, among others: the JSON functions (an
// aggregate's text grows past the length limit until its result is made), trim() and its kin
// (one call compares every pair of characters of its two arguments), date and time, random
// values, window functions and load_extension. The driver and display scripts call none of
// them: their statements create, fill, read and delete rows of plain columns.
//
// The list holds wherever a function is reached from: a statement's own text (the authorizer,
// at prepare time), and what the statement evaluates out of the schema (a column's default, a
// check, a generated column, an index expression, a view, a trigger), which the authorizer
// never sees. Every other function is replaced on the connection by one that fails, and printf
// by one that bounds its widths and precisions before it formats (see restrictFunctions).
constexpr const char* kScriptFunctions[] = {
    // aggregates
    "count", "min", "max", "sum", "total", "avg", "group_concat",
    // texts and blobs
    "length", "substr", "substring", "instr", "replace", "upper", "lower", "hex", "quote", "zeroblob", "like",
    "glob",
    // values and numbers
    "typeof", "coalesce", "ifnull", "nullif", "iif", "abs", "round",
    // what SQLite's own statements call for a script's ALTER TABLE; the sqlite_ ones cannot be
    // called from a statement's text
    "printf", "sqlite_rename_table", "sqlite_rename_column", "sqlite_rename_test", "sqlite_rename_quotefix",
    "sqlite_drop_column"};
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

// The tables the engine makes and writes itself. A script may read and write their rows, but
// not their shape: a default, check, index or trigger on one of them would be evaluated by
// the engine's own statements.
constexpr const char* kEngineTables[] = {"settings"};
constexpr const char* kTempSchema = "temp";

// Refuses what a script's statement may not do to the engine's database: open or close other
// database files, load code, call a function outside the allow-list, change the connection's
// settings and limits, or control transactions (a script's BEGIN or SAVEPOINT would take the
// engine's own writes made meanwhile into its ROLLBACK, or leave them uncommitted). Triggers
// and views are refused too: the engine's own statements (reading and deleting ads, writing
// settings) would run their bodies. The engine's own tables cannot be created, dropped or
// altered, nor indexed; and no temporary table may be renamed, since a temporary table of an
// engine table's name would stand in for it in the engine's statements.
int scriptAuthorizer(void*, int action, const char* first, const char* second, const char*, const char*) {
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return SQLITE_DENY;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        return inList(first, kEngineTables) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return inList(second, kEngineTables) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_ALTER_TABLE: // first: the schema, second: the table
        return inList(second, kEngineTables) || (first && sqlite3_stricmp(first, kTempSchema) == 0)
                   ? SQLITE_DENY
                   : SQLITE_OK;
    case SQLITE_FUNCTION:
        return inList(second, kScriptFunctions) ? SQLITE_OK : SQLITE_DENY;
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

// A function that is not on the list: the statement fails where it would call it. It is made
// deterministic, as the functions it stands for mostly are, so that a schema naming one (a
// generated column, an index expression) still reads, and only its use fails.
void refusedFunction(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error(context, "function not allowed on the store", -1);
}

// printf for the store: the widths and precisions are checked first, then the text is made by
// the built-in function on a connection of its own, which holds no data and keeps the store's
// length limit. It is used only from the store's statements, which hold the store's lock.
class BoundedFormatter {
public:
    BoundedFormatter() {
        if (platform::openDatabaseInMemory(&connection_) != SQLITE_OK) {
            sqlite3_close(connection_);
            connection_ = nullptr;
            return;
        }
        sqlite3_limit(connection_, SQLITE_LIMIT_LENGTH, static_cast<int>(CBDatabase::kMaxValueBytes));
    }
    ~BoundedFormatter() {
        for (sqlite3_stmt* statement : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(connection_);
    }
    BoundedFormatter(const BoundedFormatter&) = delete;
    BoundedFormatter& operator=(const BoundedFormatter&) = delete;

    static void call(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
        static_cast<BoundedFormatter*>(sqlite3_user_data(context))->format(context, argumentCount, arguments);
    }
    static void destroy(void* formatter) { delete static_cast<BoundedFormatter*>(formatter); }

private:
    void format(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
        // As the built-in function: no format, no text.
        const auto* text = argumentCount > 0 ? sqlite3_value_text(arguments[0]) : nullptr;
        if (!text) {
            sqlite3_result_null(context);
            return;
        }
        const std::string_view format(reinterpret_cast<const char*>(text),
                                      static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])));
        if (!formatWidthsBounded(format, argumentCount, arguments)) {
            sqlite3_result_error(context, "printf: widths and precisions too large", -1);
            return;
        }
        sqlite3_stmt* statement = statementFor(argumentCount);
        if (!statement) {
            sqlite3_result_error(context, "printf: cannot format", -1);
            return;
        }
        for (int i = 0; i < argumentCount; ++i)
            sqlite3_bind_value(statement, i + 1, arguments[i]);
        if (sqlite3_step(statement) == SQLITE_ROW)
            sqlite3_result_value(context, sqlite3_column_value(statement, 0));
        else
            sqlite3_result_error(context, sqlite3_errmsg(connection_), -1);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    // "SELECT printf(?1, ..., ?n)", prepared once for each count of arguments.
    sqlite3_stmt* statementFor(int argumentCount) {
        if (!connection_)
            return nullptr;
        const auto index = static_cast<std::size_t>(argumentCount);
        if (statements_.size() <= index)
            statements_.resize(index + 1, nullptr);
        if (!statements_[index]) {
            std::string sql = "SELECT printf(";
            for (int i = 1; i <= argumentCount; ++i)
                sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statements_[index], nullptr);
        }
        return statements_[index];
    }

    sqlite3* connection_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// Replaces every function of the connection that is not on the list with one that fails, and
// printf with the bounded one. A function made on the connection stands before the built-in
// one of its name for every count of arguments, in every statement the connection prepares,
// whatever it evaluates. Answers false when the functions could not be listed or replaced:
// the store is then not opened.
bool restrictFunctions(sqlite3* database) {
    std::set<std::string> names;
    sqlite3_stmt* listing = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT DISTINCT name FROM pragma_function_list", -1, &listing,
                           nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(listing) == SQLITE_ROW)
        if (const auto* name = sqlite3_column_text(listing, 0))
            names.insert(reinterpret_cast<const char*>(name));
    sqlite3_finalize(listing);
    if (!names.contains("trim") || !names.contains("printf"))
        return false; // not the full list: the replacements would miss functions
    for (const auto& name : names) {
        if (sqlite3_stricmp(name.c_str(), "printf") == 0) {
            auto* formatter = new BoundedFormatter();
            if (sqlite3_create_function_v2(database, name.c_str(), -1,
                                           SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, formatter,
                                           BoundedFormatter::call, nullptr, nullptr,
                                           BoundedFormatter::destroy) != SQLITE_OK)
                return false;
        } else if (!inList(name.c_str(), kScriptFunctions) &&
                   sqlite3_create_function_v2(database, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, refusedFunction, nullptr, nullptr,
                                              nullptr) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {
// The real-time bound of a statement, unless a test has set another.
std::atomic<double> statementSeconds{CBDatabase::kStatementSeconds};
} // namespace

void CBDatabase::setStatementSecondsForTesting(std::optional<double> seconds) {
    statementSeconds = seconds.value_or(kStatementSeconds);
}

// The progress handler's view of one statement: its step budget, its deadline, the memory
// it may take, and a flag another thread sets to cut it short.
struct CBStatementProgress {
    long stepsLeft = CBDatabase::kStatementSteps; // progress checks left
    const std::atomic<bool>* cancelled = nullptr;
    // Real time, whatever clock the run loops keep: a statement holds a worker and the store.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // The store's memory when the statement started, and what it may take beyond that.
    sqlite3_int64 memoryAtStart = 0;
    bool cut = false;

    // Starts the clock and the memory count: once the store is this statement's.
    void start() {
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(statementSeconds.load()));
        memoryAtStart = sqlite3_memory_used();
    }
    // The memory count alone, with the steps: for the store's own statements on its settings
    // table, which no script can change, so nothing there runs long. A busy machine must not
    // cut them short: a version that is not read or written makes the next opening wipe the
    // store.
    void startWithoutDeadline() { memoryAtStart = sqlite3_memory_used(); }
};

namespace {

int progressHandler(void* context) {
    auto* progress = static_cast<CBStatementProgress*>(context);
    if ((progress->cancelled && progress->cancelled->load()) || --progress->stepsLeft < 0 ||
        std::chrono::steady_clock::now() >= progress->deadline ||
        sqlite3_memory_used() - progress->memoryAtStart >
            sqlite3_int64(CBDatabase::kMaxStatementMemoryBytes)) {
        progress->cut = true;
        return 1; // makes the statement fail with SQLITE_INTERRUPT
    }
    return 0;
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
    if (!loadFromFileLocked())
        flushLocked();
    initialized_ = true;
}

bool CBDatabase::storeFileExists() {
    const auto attributes = platform::FileManager::attributesOfItem(CBPaths::cbBaseDir() / kDatabaseFileName);
    return attributes && attributes->type == platform::FileType::Regular;
}

std::optional<platform::Folder> CBDatabase::storeFolderUsable() {
    const fs::path folder = CBPaths::cbBaseDir();
    if (auto made = platform::Folder::create(folder))
        return made;
    platform::logLine("CBDatabase: " + folder.string() +
                      " is not a folder of the engine's; running without a store");
    return std::nullopt;
}

bool CBDatabase::openLocked(const platform::Folder& folder) {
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
    sqlite3_db_config(database_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Closing leaves the log for the next opening, which reads it back, so the exit does not
    // wait for a checkpoint's flushes; the log is checkpointed as it grows.
    sqlite3_db_config(database_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // No single step of any statement works on large inputs, so none runs for long:
    // zeroblob(1e9), printf('%.*c', 1e9, 'x') or a long pattern fails at once.
    sqlite3_limit(database_, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes));
    sqlite3_limit(database_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxLikePatternBytes);
    sqlite3_limit(database_, SQLITE_LIMIT_COLUMN, kMaxColumns);
    // Only the listed functions run, from a statement's text or from the schema it evaluates.
    if (!restrictFunctions(database_)) {
        platform::logLine("CBDatabase: cannot hold the store's statements to the listed functions");
        closeLocked();
        return false;
    }
    // Temporary tables and sorts stay in memory, where the statement's memory bound holds them.
    // The write-ahead log keeps each commit off the disk's flush (see the header).
    for (const char* setting : kConnectionSettings)
        executeLocked(setting, {}, false);
    // The size bound lives with the connection, not the file: set after every open.
    const auto pageSize = executeLocked("PRAGMA page_size", {}, false);
    if (pageSize && !pageSize->empty() && pageSize->front().at(0))
        pageSize_ = std::max<std::int64_t>(512, pageSize->front().at(0)->intOr(4096));
    executeLocked("PRAGMA max_page_count=" + std::to_string(kMaxStoreBytes / pageSize_), {}, false);
    return true;
}

bool CBDatabase::loadFromFileLocked() {
    const auto folder = storeFolderUsable();
    if (!folder || !openLocked(*folder))
        return false;
    const auto rows =
        executeOnSettingsLocked("SELECT data FROM settings WHERE id='version'").value_or(platform::Array{});
    if (rows.empty())
        return false;
    const auto* first = rows.front().at(0);
    return first && first->string() && *first->string() == kStoreVersion;
}

void CBDatabase::flushLocked() {
    closeLocked();
    // A person's file named "CB" is left alone: the engine runs without a store.
    const auto base = storeFolderUsable();
    if (!base)
        return;
    // Each removal goes through its folder's descriptor and follows no link: a link at a
    // name, or at Library/Cookies, is never a way out of the app's folders.
    if (auto cookies = platform::Folder::open(platform::DeviceHome::library() / "Cookies"))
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
}

bool CBDatabase::initializeLocked(const platform::Folder& folder) {
    if (!openLocked(folder)) {
        platform::logLine("CBDatabase: cannot open " + (CBPaths::cbBaseDir() / kDatabaseFileName).string());
        return false;
    }
    executeOnSettingsLocked("CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)");
    if (!executeOnSettingsLocked("INSERT OR REPLACE INTO settings(id, data) VALUES('version', ?)",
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
        const auto standing = platform::FileManager::attributesOfItem(CBPaths::cbBaseDir());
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
    // A script's statement may grow the store only to its own share; pages beyond it stay for
    // the engine's writes. (A share below the file's size leaves the size where it is.)
    if (fromScript)
        sqlite3_exec(database_,
                     ("PRAGMA max_page_count=" + std::to_string(kMaxScriptStoreBytes / pageSize_)).c_str(),
                     nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(database_, fromScript ? scriptAuthorizer : nullptr, nullptr);
    sqlite3_progress_handler(database_, kProgressInterval, progressHandler, progress);
    const auto restore = [&] {
        sqlite3_set_authorizer(database_, nullptr, nullptr);
        sqlite3_progress_handler(database_, 0, nullptr, nullptr);
        if (fromScript)
            sqlite3_exec(database_,
                         ("PRAGMA max_page_count=" + std::to_string(kMaxStoreBytes / pageSize_)).c_str(),
                         nullptr, nullptr, nullptr);
    };
    std::size_t resultBytes = 0;
    bool tooLarge = false;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(database_, text.data(), static_cast<int>(text.size()), &statement, &tail) !=
            SQLITE_OK ||
        !statement) {
        if (fromScript)
            platform::logLine(std::string("CBDatabase: statement refused: ") + sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        restore();
        return std::nullopt;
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
        sqlite3_set_authorizer(database_, nullptr, nullptr);
        sqlite3_progress_handler(database_, 0, nullptr, nullptr);
        const int result = sqlite3_exec(database_, sql, nullptr, nullptr, nullptr);
        sqlite3_set_authorizer(database_, fromScript ? scriptAuthorizer : nullptr, nullptr);
        sqlite3_progress_handler(database_, kProgressInterval, progressHandler, progress);
        return result;
    };
    if (ownTransaction && runOwn("SAVEPOINT statement") != SQLITE_OK) {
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
    if (ownTransaction) {
        if (ok && runOwn("RELEASE statement") != SQLITE_OK) {
            ok = false;
            errorCode = sqlite3_extended_errcode(database_);
            errorMessage = sqlite3_errmsg(database_);
        }
        if (!sqlite3_get_autocommit(database_))
            runOwn("ROLLBACK");
    }
    if (ran) {
        // A write that fails because the store file has gone (the person deleted it or its
        // folder) makes the store again; so does one that went into the log of a store whose
        // file is no longer there.
        if (!tooLarge && !progress->cut && (!ok || wrote) &&
            (errorCode == SQLITE_READONLY_DBMOVED || !storeFileExists()))
            moved_ = true;
        if (!ok && (fromScript || progress->cut))
            platform::logLine(tooLarge        ? std::string("CBDatabase: statement result too large")
                              : progress->cut ? std::string("CBDatabase: statement cut short")
                                              : "CBDatabase: statement failed: " + errorMessage);
    }
    restore();
    if (!ok)
        return std::nullopt;
    return rows;
}

std::optional<platform::Array>
CBDatabase::executeOnSettingsLocked(std::string_view statement,
                                    const std::vector<platform::Value>& parameters) {
    CBStatementProgress progress;
    progress.startWithoutDeadline();
    return executeLocked(statement, parameters, false, &progress);
}

platform::Array CBDatabase::sqlExecute(std::string_view statement,
                                       const std::vector<platform::Value>& parameters) {
    std::unique_lock lock(lock_);
    auto rows = executeLocked(statement, parameters, false);
    recoverFromMovedStore(lock);
    return rows.value_or(platform::Array{});
}

std::optional<platform::Array> CBDatabase::sqlExecuteFromScript(std::string_view statement,
                                                                const std::atomic<bool>* cancelled) {
    CBStatementProgress progress;
    progress.cancelled = cancelled;
    std::unique_lock lock(lock_);
    progress.start();
    auto rows = executeLocked(statement, {}, true, &progress);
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
                           std::shared_ptr<CBCallbackContext> context, bool fromScript) {
    auto query = CBDBQuery::queryWithQuery(shared_from_this(), std::move(statement), std::move(context),
                                           std::move(parameters), fromScript);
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
    sendQuery("INSERT OR REPLACE INTO " + table + " (data, id) VALUES(?, ?)", {value, id},
              std::move(context));
}

void CBDatabase::setRecordNumber(const std::string& id, const std::string& table, std::int64_t value,
                                 std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("INSERT OR REPLACE INTO " + table + " (data, id) VALUES(?, ?)",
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
    sendQuery("DELETE FROM " + table + " WHERE id=?", {id}, std::move(context));
}

void CBDatabase::createTable(const std::string& table, std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("CREATE TABLE " + table + " ('id' TEXT PRIMARY KEY, 'data' BLOB)", {}, std::move(context));
}

void CBDatabase::dropTable(const std::string& table, std::shared_ptr<CBCallbackContext> context) {
    if (refuseTable(table, context))
        return;
    sendQuery("DROP TABLE " + table, {}, std::move(context));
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
    sendQuery("SELECT data FROM " + table + " WHERE id=?", {id}, std::move(context));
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
