/*
 * Tags outgoing requests with the web view's user-agent, and reads a file: URL beneath a folder
 * into a FileRead whose status comes from the folder's read error.
 */
#include "platform/web/WebFiles.h"

#include <cerrno>

#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/web/WebView.h"

namespace platform {

void setUserAgent(URLRequest& request) {
    // A request that already names its own User-Agent keeps it.
    if (!request.valueForHTTPHeaderField("User-Agent"))
        request.setValue(WebView::kUserAgent, "User-Agent");
}

FileRead readFileWithLimit(const ReadableFolder& folder, const URL& url, std::size_t limit) {
    FileRead result;
    Error error;
    auto data = folder.read(url, limit, &error);
    if (!data) {
        // An EFBIG from the capped read means the file exceeded `limit`. A missing file leaves the
        // default Missing status. Any other error counts as Refused.
        if (error.domain == kPOSIXErrorDomain && error.code == EFBIG)
            result.status = FileRead::Status::TooLarge;
        else if (!ReadableFolder::isMissing(error))
            result.status = FileRead::Status::Refused;
        return result;
    }
    result.bytes.assign(data->begin(), data->end());
    result.status = FileRead::Status::Ok;
    return result;
}

} // namespace platform
