// Attaches a file to an upload by its path: the transfer reads it.
#include <curl/curl.h>

CURLcode plantedMimeFile(curl_mimepart* part, const char* path) { return curl_mime_filedata(part, path); }
