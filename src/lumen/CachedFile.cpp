/*
 * Keeps one downloaded file per source URL in the app's Caches folder, inside a folder named after
 * the URL's host, under a name made from a 64-bit FNV-1a hash of the whole URL. A fetch sends
 * If-Modified-Since taken from the file's modification date, which a finished download sets from
 * the server's Last-Modified. A 304 reply therefore ends as success and leaves the file untouched,
 * while a 200 reply's body replaces it. Connection callbacks are used only when isCurrent accepts
 * their connection, and the delegate hears at most one end or failure per fetch. A process-wide
 * registry of live files lets a sweep remove hash-named files that no live object holds.
 */
#include "lumen/CachedFile.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "lumen/NetworkUtilities.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Numbers.h"
#include "platform/runloop/Clock.h"

namespace lumen {

namespace {

// No zone field: dates written into requests get " GMT" appended, and received dates have it
// stripped before parsing.
constexpr const char* kHTTPDateFormat = "%a, %d %b %Y %H:%M:%S";
constexpr std::string_view kGMTSuffix = "GMT";
// Seconds between 1970-01-01 and 2001-01-01, the reference of the cache buster's value.
constexpr double kReferenceDateOffset = 978307200.0;
// Query key of the cache buster; its value is whole seconds since 2001-01-01.
constexpr std::string_view kCacheBusterKey = "unique";
// Domain of the error reported when a finished download cannot be written.
constexpr const char* kFileErrorDomain = "com.ferrowick.lumen.file";
// FNV-1a 64-bit offset basis and prime, used by stableHash.
constexpr std::uint64_t kFNVOffset = 14695981039346656037ull;
constexpr std::uint64_t kFNVPrime = 1099511628211ull;

// The longest name of a cached file: the URL's 64-bit hash in hex.
constexpr std::size_t kLongestFileName = 16;

// Every LMNCachedFile alive, so that a sweep of a folder leaves the files they hold.
struct LiveFiles {
    // Guards the set against concurrent registration, removal and sweeps.
    std::mutex mutex;
    // Raw pointers entered by the constructor and erased by the destructor, so every pointer in
    // the set is alive while the mutex is held.
    std::set<LMNCachedFile*> files;
};

LiveFiles& liveFiles() {
    // Allocated once and never destroyed, so files destroyed during program exit can still
    // unregister.
    static LiveFiles* const live = new LiveFiles;
    return *live;
}

// Whether `name` has the form of a cached file's name (see LMNCachedFile::filePath).
bool isCachedFileName(std::string_view name) {
    return !name.empty() && name.size() <= kLongestFileName &&
           name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// FNV-1a is deterministic, unlike std::hash, so a URL maps to the same file name in every launch
// and a file written earlier is found again.
std::uint64_t stableHash(std::string_view text) {
    std::uint64_t hash = kFNVOffset;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= kFNVPrime;
    }
    return hash;
}

// Strips spaces, tabs and line breaks at both ends; all-whitespace text gives an empty string.
std::string trim(std::string_view text) {
    const auto* ws = " \t\r\n";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    auto e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}

} // namespace

std::string formatHTTPDate(double secondsSince1970) {
    std::time_t t = platform::saturatingCast<std::time_t>(secondsSince1970);
    std::tm tm{};
    // Broken down in UTC and printed without a zone name; 0 gives "Thu, 01 Jan 1970 00:00:00".
    gmtime_r(&t, &tm);
    // The C library's "C" locale gives the English day and month names.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

std::optional<double> parseHTTPDate(std::string_view text) {
    std::string s = trim(text);
    std::tm tm{};
    // The whole trimmed text must match, so text that still ends in "GMT" fails; timegm then reads
    // the fields as UTC.
    const char* end = strptime(s.c_str(), kHTTPDateFormat, &tm);
    if (!end || *end != '\0')
        return std::nullopt;
    return static_cast<double>(timegm(&tm));
}

std::shared_ptr<LMNCachedFile> LMNCachedFile::create(std::weak_ptr<LMNCachedFileDelegate> delegate,
                                                     platform::URL url) {
    // The constructor is private, so the shared pointer is built from new; shared ownership is
    // needed because fetches use shared_from_this.
    return std::shared_ptr<LMNCachedFile>(new LMNCachedFile(std::move(delegate), std::move(url)));
}

// Both URLs start as the given one; httpDestinationURL_ follows redirects, while only sourceURL_
// names the file.
LMNCachedFile::LMNCachedFile(std::weak_ptr<LMNCachedFileDelegate> delegate, platform::URL url)
    : delegate_(std::move(delegate)), sourceURL_(url), caches_(platform::DeviceHome::cachesFolder(true)),
      httpDestinationURL_(std::move(url)) {
    LiveFiles& live = liveFiles();
    std::lock_guard lock(live.mutex);
    // Registered so that a sweep started by any other file keeps this file's data.
    live.files.insert(this);
}

LMNCachedFile::~LMNCachedFile() {
    {
        // Unregistered under the lock first, so a sweep running on another thread never reads this
        // file's path while it is being destroyed.
        LiveFiles& live = liveFiles();
        std::lock_guard lock(live.mutex);
        live.files.erase(this);
    }
    // The delegate is dropped before the connection is cleaned up, so destruction reports nothing.
    delegate_.reset();
    cleanUpConnection();
}

const std::string& LMNCachedFile::filePath() {
    // Computed once, on first use. An empty path is cached too; it means the file has no place,
    // because there is no host, the host has no safe folder name, or there is no caches folder.
    if (!filePath_) {
        filePath_ = std::string();
        if (auto folder = hostFolderName(); folder && caches_) {
            // %llx gives lowercase hex without leading zeros, 1 to 16 characters long, the form
            // isCachedFileName accepts.
            char name[32];
            std::snprintf(name, sizeof name, "%llx",
                          static_cast<unsigned long long>(stableHash(sourceURL_.absoluteString())));
            // The hash covers the source URL including its query; the cache buster is added only
            // to the request, so it does not change the file.
            filePath_ = (caches_->folderPath() / *folder / name).string();
        }
    }
    return *filePath_;
}

std::optional<std::string> LMNCachedFile::hostFolderName() const {
    auto host = sourceURL_.host();
    return host ? platform::FileManager::safePathComponent(*host) : std::nullopt;
}

std::optional<platform::Folder> LMNCachedFile::ownFolder() {
    // The cache folder is the app's only as a real folder: through a link or a file at its name
    // there is no cached file to read, write or remove. The file is then reached through this
    // handle only, so the folder read or changed is the one opened here.
    if (filePath().empty())
        return std::nullopt;
    return caches_->subfolder(*hostFolderName());
}

std::string LMNCachedFile::fileName() {
    // The last component of filePath; empty when the path is empty.
    return std::filesystem::path(filePath()).filename().string();
}

std::optional<std::string> LMNCachedFile::fileModificationDate() {
    auto folder = ownFolder();
    auto attributes = folder ? folder->attributes(fileName()) : std::nullopt;
    if (!attributes)
        return std::nullopt;
    // The zone name is left off here; beginFetchWithCacheBuster adds it for If-Modified-Since.
    return formatHTTPDate(attributes->modificationDate.secondsSince1970);
}

std::optional<std::string> LMNCachedFile::content() {
    auto folder = ownFolder();
    // Nothing when the file has no place or cannot be read.
    return folder ? folder->readString(fileName()) : std::nullopt;
}

bool LMNCachedFile::hasContent() {
    auto folder = ownFolder();
    return folder && folder->isFile(fileName());
}

void LMNCachedFile::beginFetchWithCacheBuster(bool cacheBuster) {
    // When a fetch is already in flight the call does nothing, and the delegate hears only that
    // fetch's result.
    if (connection_)
        return;
    platform::URL url = sourceURL_;
    if (cacheBuster) {
        char value[32];
        // Example: at 1,000,000,000 s since 1970, the buster is unique=21692800, the seconds since
        // 2001.
        std::snprintf(value, sizeof value, "%.0f", platform::Clock::current().now() - kReferenceDateOffset);
        url = LMNNetworkUtilities::appendQueryKey(kCacheBusterKey, std::string(value), url);
    }
    // Ignoring the local URL cache leaves freshness to the If-Modified-Since check against the
    // file on disk.
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // Uses the agent string last seen on a page request, if there has been one.
    if (auto agent = LMNNetworkUtilities::userAgentString(); agent && !agent->empty())
        request.setValue(*agent, "User-Agent");
    if (auto modified = fileModificationDate())
        // The HTTP date form needs its zone name to be understood by a server.
        request.setValue(*modified + " GMT", "If-Modified-Since");
    // An unhandled request fails at once, so the delegate's failure callback runs before this call
    // returns.
    if (!platform::URLConnection::canHandleRequest(request)) {
        fail(std::nullopt);
        return;
    }
    auto self = shared_from_this();
    connection_ =
        platform::URLConnection::create(request, self, false, platform::URLConnection::DelegateHold::Weak);
    connection_->setMaximumBodyLength(kMaximumBodyBytes);
    // An empty buffer before start; data that arrives while there is no buffer is ignored.
    receivedData_ = platform::Data();
    connection_->start();
}

void LMNCachedFile::invalidate() {
    // Cancels any fetch without telling the delegate, then deletes the file on disk.
    cleanUpConnection();
    // Removed as a file: a folder someone put at its name stays.
    if (auto folder = ownFolder())
        folder->remove(fileName());
}

std::size_t LMNCachedFile::removeUnheldFilesBeside() {
    auto folder = ownFolder();
    if (!folder)
        return 0;
    // Only files whose paths are in this file's folder count as held.
    const std::filesystem::path folderPath = std::filesystem::path(filePath()).parent_path();
    std::set<std::string> held;
    {
        LiveFiles& live = liveFiles();
        std::lock_guard lock(live.mutex);
        // Each live file's path is read while the lock keeps every file alive; this file is among
        // them, so its own data always stays.
        for (LMNCachedFile* file : live.files) {
            std::filesystem::path path(file->filePath());
            if (path.parent_path() == folderPath)
                held.insert(path.filename().string());
        }
    }
    auto entries = folder->list();
    if (!entries)
        return 0;
    std::size_t removed = 0;
    // Only regular files with hash-form names are removed: an unheld "3fa2c1" goes, while
    // "index.html" and folders stay. The count includes only removals that succeeded.
    for (const auto& entry : *entries)
        if (entry.attributes.type == platform::FileType::Regular && isCachedFileName(entry.name) &&
            !held.count(entry.name) && folder->remove(entry.name))
            ++removed;
    return removed;
}

std::string LMNCachedFile::description() {
    char head[64];
    std::snprintf(head, sizeof head, "%p", static_cast<const void*>(this));
    return "<LMNCachedFile: " + std::string(head) + "> HTTP code: " + std::to_string(httpStatusCode_) +
           "\n\turl: " + sourceURL_.absoluteString() + "\n\tfile: " + filePath();
}

// Clears the connection, the received body and the pending Last-Modified, so a later fetch starts
// fresh.
void LMNCachedFile::cleanUpConnection() {
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    receivedData_.reset();
    receivedModificationDate_.reset();
}

void LMNCachedFile::fail(const std::optional<platform::Error>& error) {
    // Holds this file while the delegate runs, since the delegate may release its last reference.
    auto self = shared_from_this();
    cleanUpConnection();
    if (auto delegate = delegate_.lock())
        delegate->cachedFileDownloadDidFail(*this, error);
}

std::optional<platform::URLRequest>
LMNCachedFile::connectionWillSendRequestRedirectResponse(platform::URLConnection& connection,
                                                         const platform::URLRequest& request,
                                                         const platform::URLResponse* redirectResponse) {
    // Callbacks for a connection that isCurrent rejects are ignored.
    if (!isCurrent(connection))
        return std::nullopt;
    // Every request sent, the first included, updates the destination URL, which ends up as the
    // final URL after any redirects.
    httpDestinationURL_ = request.url();
    // A call without a redirect response is for the initial request, which goes ahead unchanged.
    if (!redirectResponse)
        return request;
    httpStatusCode_ = redirectResponse->statusCode();
    httpHeaders_ = redirectResponse->allHeaderFields();
    auto self = shared_from_this();
    std::optional<platform::Error> stop;
    // The delegate may veto the redirect with an error, or may cancel or restart this fetch while
    // deciding, which is why currency is checked again afterwards.
    if (auto delegate = delegate_.lock())
        stop = delegate->cachedFileShouldRedirectToURL(*this, request.url());
    // A veto on a still-current connection fails the fetch and stops the redirect; a fetch
    // replaced in the meantime is stopped without a report.
    if (stop && isCurrent(connection)) {
        fail(stop);
        return std::nullopt;
    }
    if (!isCurrent(connection))
        return std::nullopt;
    return request;
}

void LMNCachedFile::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::URLResponse& response) {
    if (!isCurrent(connection))
        return;
    httpStatusCode_ = response.statusCode();
    httpHeaders_ = response.allHeaderFields();
    // A new response restarts the body buffer.
    receivedData_ = platform::Data();
    if (httpStatusCode_ == kStatusOK) {
        if (auto modified = response.valueForHTTPHeaderField("Last-Modified")) {
            auto gmt = modified->find(kGMTSuffix);
            // "Tue, 15 Nov 1994 08:12:31 GMT" is kept as "Tue, 15 Nov 1994 08:12:31", ready for
            // parseHTTPDate.
            receivedModificationDate_ = trim(gmt == std::string::npos ? *modified : modified->substr(0, gmt));
        }
        return;
    }
    auto self = shared_from_this();
    // 304 means the file on disk is still current, so the fetch ends as success without writing.
    if (httpStatusCode_ == kStatusNotModified) {
        cleanUpConnection();
        if (auto delegate = delegate_.lock())
            delegate->cachedFileDownloadDidEnd(*this);
        return;
    }
    // Any other status fails with no error; the status stays in httpStatusCode_.
    fail(std::nullopt);
}

void LMNCachedFile::connectionDidReceiveData(platform::URLConnection& connection,
                                             const platform::Data& data) {
    if (isCurrent(connection) && receivedData_)
        receivedData_->insert(receivedData_->end(), data.begin(), data.end());
}

void LMNCachedFile::connectionDidFinishLoading(platform::URLConnection& connection) {
    if (!isCurrent(connection))
        return;
    auto self = shared_from_this();
    platform::Error error{kFileErrorDomain, 0, "The file could not be written.", {}};
    bool written = false;
    std::optional<platform::Folder> folder;
    // When the file has no place or there is no body buffer, written stays false and the default
    // error is reported.
    if (!filePath().empty() && receivedData_) {
        // Written only into a real cache folder of the app's, never through a link.
        folder = caches_->makeSubfolder(*hostFolderName());
        written = folder && folder->writeAtomically(
                                fileName(),
                                std::string_view(reinterpret_cast<const char*>(receivedData_->data()),
                                                 receivedData_->size()),
                                &error);
    }
    // Copied before cleanUpConnection, which clears it.
    auto modified = receivedModificationDate_;
    cleanUpConnection();
    if (!written) {
        if (auto delegate = delegate_.lock())
            delegate->cachedFileDownloadDidFail(*this, error);
        return;
    }
    // The file takes the server's Last-Modified as its date, so the next If-Modified-Since sends
    // that date back; without the header, the file keeps its write time.
    if (modified)
        if (auto seconds = parseHTTPDate(*modified))
            folder->setModificationDate(fileName(), platform::Date{*seconds});
    if (auto delegate = delegate_.lock())
        delegate->cachedFileDownloadDidEnd(*this);
}

void LMNCachedFile::connectionDidFailWithError(platform::URLConnection& connection,
                                               const platform::Error& error) {
    if (isCurrent(connection))
        fail(error);
}

} // namespace lumen
