#pragma once
// Reading a page or script from disk with a size cap (internal to the web view).
#include <cstddef>
#include <string>

namespace platform {

class ReadableFolder;
class URL;
class URLRequest;

// Gives `request` the web view's user-agent text as "User-Agent", unless it names its own.
void setUserAgent(URLRequest& request);

struct FileRead {
    enum class Status { Ok, Missing, TooLarge, Refused };
    Status status = Status::Missing;
    std::string bytes;
};

// The whole file a file: URL names, read through one descriptor opened beneath `folder`; or
// Missing (no regular file there), TooLarge (over `limit`) or Refused (outside the folder,
// nothing granted, or unreadable).
FileRead readFileWithLimit(const ReadableFolder& folder, const URL& url, std::size_t limit);

} // namespace platform
