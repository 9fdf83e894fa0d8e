// Writes a file opened by its name through a file stream.
#include <fstream>
#include <string>

bool plantedOfstream(const std::string& path) {
    std::ofstream out(path);
    out << "x";
    return bool(out);
}
