// Reads an XML document from a file by its path.
#include <pugixml.hpp>

bool plantedLoadFile(pugi::xml_document& document, const char* path) {
    return static_cast<bool>(document.load_file(path));
}
