/*
 * Opens each database file at <subfolder>/<name>.sql under the analytics Library folder, after
 * checking that neither the name nor the subfolder can reach outside it, and keeps the opened
 * folder alongside the connection until close(). Statements go through prepare(), which accepts
 * exactly one statement whose parameter count matches the bound values. query() steps that
 * statement and hands each row to a callback as a Row, execute() is query() without a callback,
 * and runInTransaction() wraps a body in a named savepoint. Every failure stores a message in
 * lastError_, which errorMessage() returns and the log lines quote.
 */
#include "vellum/tracking/MRSQLite3DB.h"

#include <memory>
#include <system_error>

#include <sqlite3.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FolderDatabase.h"
#include "vellum/tracking/AnalyticsSeam.h"

namespace vellum {

namespace {

constexpr const char* kFileExtension = ".sql";
// Set as lastError_ by prepare() and executeScript() when no connection is open, so statements on
// a store that failed to open fail with a readable reason.
constexpr const char* kNotOpenMessage = "database is not open";
constexpr const char* kInvalidDefinitionMessage = "invalid column definition";
constexpr const char* kParameterCountMessage =
    "the number of values does not match the statement's parameters";
constexpr const char* kSeveralStatementsMessage = "only one statement can run at a time";
// One fixed savepoint name serves every runInTransaction() call; nested calls reuse it, and
// SQLite's ROLLBACK TO and RELEASE act on the most recent savepoint of that name.
constexpr const char* kSavepoint = "mrsqlite3db_transaction";

// A relative folder path (it may hold "/") that cannot climb out of its root.
bool isContainedSubfolder(std::string_view subfolder) {
    // Empty and absolute paths, and paths holding a NUL byte, are refused before the segment scan.
    if (subfolder.empty() || subfolder.front() == '/' || subfolder.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // Walks the segments between slashes; "<=" lets the segment after the last slash be checked
    // too. For "logs/db": "logs" (0–4), then "db" (5–7), then start 8 ends the loop. "a/../b"
    // stops at ".." and answers false, while "a//b" only has an empty segment and passes.
    while (start <= subfolder.size()) {
        const std::size_t end = std::min(subfolder.find('/', start), subfolder.size());
        if (subfolder.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool isIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

// "name TYPE(ARGS)": a column name, then only type words. Nothing that could end the
// statement, open a string or a comment, or add another clause.
bool isColumnDefinition(std::string_view definition) {
    // The first character must be a letter or "_". After that, any quote, semicolon, "-" or "/" is
    // rejected: "eventID INTEGER" passes, "x TEXT DEFAULT 'a'" fails on the quote, and "x INTEGER;
    // DROP" fails on the semicolon.
    if (definition.empty() || !isIdentifierStart(definition.front()))
        return false;
    for (char c : definition)
        if (!isIdentifierChar(c) && c != ' ' && c != '(' && c != ')' && c != ',')
            return false;
    return true;
}

// Wraps the name in double quotes and doubles any quote inside it, so my"t becomes "my""t" and any
// table name stays a single identifier.
std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// <folder>/<name>.sql, built as "%@/%@.sql".
std::filesystem::path filePath(const std::filesystem::path& folder, std::string_view name) {
    // Joined as text with "/": folder "/L/logs" and name "events" give "/L/logs/events.sql". In
    // openDBNamed this path only names the file in the failure log; the file itself is opened by
    // name through the folder.
    return std::filesystem::path(folder.string() + "/" + std::string(name) + kFileExtension);
}

// Deleter that finalizes a prepared statement when its StatementPtr goes out of scope, including
// on every early return.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool bindValue(sqlite3_stmt* statement, int index, const SQLValue& value) {
    struct Binder {
        sqlite3_stmt* s;
        int i;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(s, i); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(s, i, v); }
        int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
        int operator()(const std::string& v) const {
            // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the SQLValue need not
            // outlive the call. The explicit size keeps embedded NUL bytes in text.
            return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        int operator()(const std::vector<std::uint8_t>& v) const {
            return sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_TRANSIENT);
        }
    };
    // std::visit calls the overload that matches the variant's current alternative; the result is
    // true only when the bind answers SQLITE_OK.
    return std::visit(Binder{statement, index}, value) == SQLITE_OK;
}

bool onlyWhitespace(const char* text) {
    // Semicolons count as blanks, so "SELECT 1;;  " is still one statement; a null pointer counts
    // as empty text.
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\n' && *text != '\t' && *text != '\r' && *text != ';')
            return false;
    return true;
}

} // namespace

// ---- Row ----

int MRSQLite3DB::Row::columnCount() const {
    return sqlite3_column_count(statement_);
}

bool MRSQLite3DB::Row::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t MRSQLite3DB::Row::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double MRSQLite3DB::Row::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::optional<std::string> MRSQLite3DB::Row::text(int column) const {
    // The length is read after sqlite3_column_text, so it matches the converted text and keeps
    // embedded NUL bytes; a NULL column gives a null pointer and therefore nullopt.
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (!bytes)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::vector<std::uint8_t> MRSQLite3DB::Row::blob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // A NULL column and a zero-length blob both give an empty vector; isNull() tells them apart.
    if (!bytes || size <= 0)
        return {};
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// ---- Opening and closing ----

MRSQLite3DB::MRSQLite3DB(std::string_view name, std::string_view subfolder) {
    // With an empty subfolder nothing is opened and no file is touched, and dbOK() stays false
    // until openDBNamed succeeds.
    if (!subfolder.empty())
        openDBNamed(name, subfolder);
}

MRSQLite3DB::~MRSQLite3DB() {
    close();
}

bool MRSQLite3DB::openDBNamed(std::string_view name, std::string_view subfolder) {
    // Closing first means a failed open leaves dbOK() false instead of keeping the previous
    // connection.
    close();
    if (!platform::isPlainName(name) || !isContainedSubfolder(subfolder)) {
        analyticsLog("refusing database '" + std::string(name) + "' in '" + std::string(subfolder) +
                     "': the file must stay inside the Library folder.");
        return false;
    }
    // Opened through the folder's descriptor, reached without a link and held for as long as
    // the connection is open; a link at the file's name is never followed.
    auto opened = makeDBFolder(subfolder);
    if (!opened)
        return false;
    const auto file = filePath(opened->folderPath(), name);
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int result =
        opened ? platform::openDatabaseInFolder(*opened, std::string(name) + kFileExtension, flags, &handle)
               : SQLITE_CANTOPEN;
    if (result != SQLITE_OK) {
        // A handle that SQLite returned along with the failure carries the detailed message;
        // without a handle, the result code's generic text is used. The handle is then closed
        // (sqlite3_close does nothing for a null handle), so a failed open keeps no connection.
        const char* message = handle   ? sqlite3_errmsg(handle)
                              : opened ? sqlite3_errstr(result)
                                       : "no folder of the app's own";
        lastError_ = message;
        analyticsLogInternal("failed to open database '" + file.string() + "' with message '" + message +
                             "'.");
        sqlite3_close(handle);
        return false;
    }
    // database_ and folder_ are set only once the open has succeeded.
    database_ = handle;
    folder_ = std::move(*opened);
    return true;
}

std::optional<platform::Folder> MRSQLite3DB::makeDBFolder(std::string_view subfolder) const {
    // The store's folder is used only as a real folder of the app's: a link or a file at its
    // name (or at a parent's below the Library folder) is left alone and the store stays closed.
    auto library = analyticsLibraryFolder();
    // makeSubfolder creates the folder when it is missing; a missing Library folder or a failed
    // creation gives nullopt and one log line.
    auto folder = library ? library->makeSubfolder(std::string(subfolder)) : std::nullopt;
    if (!folder)
        analyticsLog("Failed to create DB path.");
    return folder;
}

void MRSQLite3DB::close() {
    if (!database_)
        return;
    if (sqlite3_close(database_) != SQLITE_OK) {
        analyticsLogInternal(std::string("error: failed to close database with message '") +
                             sqlite3_errmsg(database_) + "'.");
        // Release the connection as soon as its last statement is finalized.
        sqlite3_close_v2(database_);
    }
    // Cleared whatever the close result was, so dbOK() turns false and a later close() (the
    // destructor's, say) returns at once.
    database_ = nullptr;
    folder_ = platform::Folder();
}

bool MRSQLite3DB::databaseExistsInDocumentsSubdir(std::string_view name, std::string_view subfolder) {
    // The same name checks as openDBNamed, so a path that openDBNamed would refuse is reported as
    // missing. It looks the folder up with subfolder() instead of makeSubfolder(), so no folder is
    // created.
    if (!platform::isPlainName(name) || !isContainedSubfolder(subfolder))
        return false;
    // The store as the app's own file: a link at its name is no store.
    auto library = analyticsLibraryFolder();
    auto folder = library ? library->subfolder(std::string(subfolder)) : std::nullopt;
    return folder && folder->isFile(std::string(name) + kFileExtension);
}

std::optional<std::string> MRSQLite3DB::stringWithUTF8String(const char* text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

// ---- Columns ----

std::optional<std::vector<std::string>> MRSQLite3DB::columnsFromTable(std::string_view table) {
    // The statement is prepared but never stepped: SQLite reports result column names from a
    // prepared statement, so an empty table still yields its columns and no rows are read.
    StatementPtr statement(prepare("SELECT * FROM " + quoteIdentifier(table) + ";", {}));
    if (!statement) {
        analyticsLogInternal("columnsFromTable select failed: '" + lastError_ + "'");
        return std::nullopt;
    }
    std::vector<std::string> columns;
    const int count = sqlite3_column_count(statement.get());
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement.get(), i);
        // A null name becomes "", so each position in the list still matches its column index.
        columns.emplace_back(name ? name : "");
    }
    return columns;
}

bool MRSQLite3DB::columnNamed(std::string_view column, std::string_view table) {
    // A table that cannot be read answers false, the same as a missing column.
    const auto columns = columnsFromTable(table);
    if (!columns)
        return false;
    for (const auto& name : *columns)
        if (name == column)
            return true;
    return false;
}

bool MRSQLite3DB::addColumn(std::string_view definition, std::string_view table) {
    const std::string text(definition);
    bool added = false;
    // The table name is quoted but the definition goes into the SQL as written, which is why it
    // must pass the check first. A rejected definition sets lastError_, so the log line below
    // gives the reason.
    if (!isColumnDefinition(definition))
        lastError_ = kInvalidDefinitionMessage;
    else
        added = execute("ALTER TABLE " + quoteIdentifier(table) + " ADD COLUMN " + text + ";");
    if (added)
        analyticsLogInternal("added a column (" + text + ") to the " + std::string(table) + " table.");
    else
        analyticsLogInternal("error adding column (" + text + "): '" + lastError_ + "'");
    return added;
}

// ---- Statements ----

sqlite3_stmt* MRSQLite3DB::prepare(std::string_view sql, const std::vector<SQLValue>& values) {
    if (!database_) {
        lastError_ = kNotOpenMessage;
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The length is passed, so sql need not end in a NUL byte; tail is set to the text after the
    // first statement.
    if (sqlite3_prepare_v2(database_, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK ||
        !raw) {
        // SQLITE_OK with a null statement means the text held no statement (blank, or a comment
        // only), which is reported as "empty statement".
        lastError_ =
            raw ? sqlite3_errmsg(database_)
                : (sqlite3_errcode(database_) == SQLITE_OK ? "empty statement" : sqlite3_errmsg(database_));
        sqlite3_finalize(raw);
        return nullptr;
    }
    // From here StatementPtr owns the statement, so each early return below finalizes it.
    StatementPtr statement(raw);
    const std::string rest(tail ? tail : "",
                           tail ? static_cast<std::size_t>(sql.data() + sql.size() - tail) : 0);
    // Anything but blanks or semicolons after the first statement is refused: "DELETE FROM t; DROP
    // TABLE t" fails here, where sqlite3_prepare_v2 alone would compile only the DELETE.
    if (!onlyWhitespace(rest.c_str())) {
        lastError_ = kSeveralStatementsMessage;
        return nullptr;
    }
    // The counts must match exactly: "INSERT INTO t VALUES (?1, ?2)" passes with two values and
    // fails with one or three, before anything is bound.
    if (sqlite3_bind_parameter_count(raw) != static_cast<int>(values.size())) {
        lastError_ = kParameterCountMessage;
        return nullptr;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] binds to ?1.
        if (!bindValue(raw, static_cast<int>(i + 1), values[i])) {
            lastError_ = sqlite3_errmsg(database_);
            return nullptr;
        }
    }
    // Ownership passes to the caller, which must finalize the statement; the callers in this file
    // wrap it in a StatementPtr at once.
    return statement.release();
}

bool MRSQLite3DB::query(std::string_view sql, const std::vector<SQLValue>& values,
                        const std::function<void(const Row&)>& onRow) {
    StatementPtr statement(prepare(sql, values));
    if (!statement)
        return false;
    for (;;) {
        // Steps until SQLITE_DONE. Any code other than SQLITE_ROW (busy, a constraint failure)
        // stops with SQLite's message; rows yielded before the failure have already reached onRow.
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW) {
            lastError_ = sqlite3_errmsg(database_);
            return false;
        }
        // The Row points at the live statement, so it is valid only during this callback; the next
        // step replaces its column values.
        if (onRow)
            onRow(Row(statement.get()));
    }
}

bool MRSQLite3DB::execute(std::string_view sql, const std::vector<SQLValue>& values) {
    return query(sql, values, nullptr);
}

bool MRSQLite3DB::executeScript(std::string_view sql) {
    if (!database_) {
        lastError_ = kNotOpenMessage;
        return false;
    }
    char* message = nullptr;
    const std::string text(sql);
    // sqlite3_exec runs the statements in order and stops at the first failure; statements before
    // it stay applied unless the script opens its own transaction.
    if (sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied into lastError_ before sqlite3_free releases SQLite's buffer.
        lastError_ = message ? message : sqlite3_errmsg(database_);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool MRSQLite3DB::runInTransaction(const std::function<bool()>& body) {
    const std::string name = kSavepoint;
    // Outside a transaction, SAVEPOINT starts one and releasing it commits; inside an open
    // transaction it nests, so only the outermost release commits.
    if (!execute("SAVEPOINT " + name + ";"))
        return false;
    // ROLLBACK TO undoes the body's changes but leaves the savepoint open, and RELEASE then closes
    // it. lastError_ is saved and restored, so errorMessage() reports the body's or the failed
    // release's reason, not the rollback's.
    auto rollBack = [&] {
        const std::string failure = lastError_;
        execute("ROLLBACK TO " + name + ";");
        execute("RELEASE " + name + ";");
        lastError_ = failure;
    };
    bool ok = false;
    try {
        ok = body();
    } catch (...) {
        // Rolls back before rethrowing, so an exception never leaves the savepoint open.
        rollBack();
        throw;
    }
    // A failed RELEASE, which is the commit, is rolled back as well and answers false.
    if (ok && execute("RELEASE " + name + ";"))
        return true;
    rollBack();
    return false;
}

std::string MRSQLite3DB::errorMessage() const {
    return lastError_;
}

} // namespace vellum
