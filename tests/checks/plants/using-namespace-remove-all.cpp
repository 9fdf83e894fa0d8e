// Removes a tree by path, unqualified under a using-directive.
#include <filesystem>

using namespace std::filesystem;

std::uintmax_t plantedRemoveAll(const path& where) { return remove_all(where); }
