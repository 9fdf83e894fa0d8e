// Writes an XML document into a file by its path.
#include <pugixml.hpp>

bool plantedSaveFile(const pugi::xml_document& document, const char* path) { return document.save_file(path); }
