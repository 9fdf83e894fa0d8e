// Loads a library into a database connection by its path.
#include <sqlite3.h>

int plantedLoadExtension(sqlite3* database, const char* path) {
    return sqlite3_load_extension(database, path, nullptr, nullptr);
}
