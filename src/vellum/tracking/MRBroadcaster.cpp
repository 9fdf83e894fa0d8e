/*
 * Uploads tracked events to a tracking server over HTTP and applies what the server answers. The
 * entry points (sendEvents, sendPartialAdEvents, sendEventsSynchronously) share one gate,
 * available_, so that one upload is in flight at a time, and they record its events in
 * sentEvents_. URLRequestForEvents picks a form from the broadcast-type setting: the v2 forms post
 * a multipart body of form fields plus a zlib-compressed serialized struct, and any other type
 * uses the V1 form with property-list text. For full uploads, events are grouped into Run records
 * by runID; events without one are split into runs by app lifecycle notifications. The reply's
 * body is gathered through the connection callbacks, and on a 2xx status processReceivedData
 * decodes an ECActionResponse that marks events as sent and updates the server URL, tokens,
 * shutdown state and cached ad info.
 */
#include "vellum/tracking/MRBroadcaster.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "vellum/tracking/ECActionResponse.h"
#include "vellum/tracking/MRAdCacheDatabaseSeam.h"
#include "vellum/tracking/OldStylePropertyList.h"
#include "vellum/tracking/TBinaryProtocol.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumTrackedEvent.h"

namespace vellum {

namespace {

// Values of the broadcast-type setting: v2z sends the compressed payload as raw bytes and v2m as
// base64 text. Any other value selects V1 for full uploads and builds no request for partial ones.
constexpr const char* kTypeV2M = "v2m";
constexpr const char* kTypeV2Z = "v2z";
// Date pattern with whole seconds and a numeric time-zone offset (the Z field), formatted in the
// device's current zone.
constexpr const char* kISOPattern = "yyyy-MM-dd'T'HH:mm:ssZ";
// Used both as the name of an environment variable and as a user-defaults key; see
// broadcastClientToken.
constexpr const char* kClientTokenKey = "MRBroadcastClientToken";
constexpr const char* kLastRunLastEventTimeKey = "MRLastRunLastEventTime";
// Sent as the tok field of a partial request, where a full upload would send the client token as a
// form part.
constexpr const char* kPartialToken = "pae=true";
constexpr const char* kV1Version = "1.0";
// Suffix appended to the version string: D whenever broadcast debug is on, whatever the encoding;
// otherwise M for base64 data and Z for raw data.
constexpr const char* kSuffixDebug = "D";
constexpr const char* kSuffixMIME64 = "M";
constexpr const char* kSuffixRaw = "Z";
constexpr const char* kContentTypeFormat = "multipart/form-data; boundary=%s";

// What a partial upload carries: of its ad events the ad events, of its regular events the
// others; never a run event.
bool partialUploadCarriesAdEvent(const VellumTrackedEvent& e) {
    return e.isAdEvent() && !e.isRunEvent();
}
bool partialUploadCarriesEvent(const VellumTrackedEvent& e) {
    return !e.isAdEvent() && !e.isRunEvent();
}
// Threshold compared with systemVersionFloat: for example, 3.1 turns off the foreground rule in
// runDataForLegacyEvents and 4.0 turns it on.
constexpr float kBackgroundSessionsSystemVersion = 4.0f;

// An upload succeeded only when the server answered it with a 2xx status.
bool isSuccessStatus(int status) {
    return status >= 200 && status < 300;
}

// In-memory fallback token, made on first use and returned by broadcastClientToken only when
// neither the environment nor user defaults holds one; resetForTesting restores the default.
std::string& currentClientToken() {
    static std::string token = kMRDefaultClientToken;
    return token;
}

// Holds the single instance as a shared_ptr, since startAsynchronous hands shared_from_this() to
// the connection as its delegate.
std::shared_ptr<MRBroadcaster>& sharedSlot() {
    static std::shared_ptr<MRBroadcaster> instance;
    return instance;
}

VellumAnalyticsManager& manager() {
    return *VellumAnalyticsManager::sharedInstance();
}

void append(platform::Data& body, std::string_view text) {
    body.insert(body.end(), text.begin(), text.end());
}

// With test set, the test root goes between the base URL and the path, giving base + test root +
// path.
std::string endpoint(bool test, const char* path) {
    std::string base = platform::servicesBaseURL();
    if (test)
        base += kMRTestServicesRoot;
    return base + path;
}

bool hasType(const VellumTrackedEvent& e, const char* type) {
    // False when the event has no type at all.
    return e.eventType && *e.eventType == type;
}

} // namespace

std::shared_ptr<MRBroadcaster> MRBroadcaster::sharedInstance() {
    auto& slot = sharedSlot();
    // Made lazily on the first call; after resetForTesting the next call builds a fresh instance.
    if (!slot)
        slot.reset(new MRBroadcaster());
    return slot;
}

void MRBroadcaster::resetForTesting() {
    auto& slot = sharedSlot();
    // Cancels any upload in flight before dropping the instance; only the in-memory token is
    // reset, and a token already saved in user defaults still wins in broadcastClientToken.
    if (slot && slot->connection_)
        slot->connection_->cancel();
    slot.reset();
    currentClientToken() = kMRDefaultClientToken;
}

// ---- Class operations ----

std::string MRBroadcaster::iso8601stringFromDate(platform::Date date) {
    // The formatter is remade when the device's time zone changes.
    static std::mutex mutex;
    static std::optional<platform::DateFormatter> formatter;
    // The lock keeps the cached formatter consistent when this is called from more than one
    // thread.
    std::lock_guard lock(mutex);
    const auto zone = platform::TimeZone::current();
    // Comparing zones on every call means dates are always formatted in the zone current at that
    // moment.
    if (!formatter || !(formatter->timeZone() == zone))
        formatter.emplace(kISOPattern, zone);
    return formatter->string(date);
}

// Precedence: the Vellum server URL, then the Vellum staging flag (only when present and true),
// then the Vellum test flag, then the MR server URL that replies store, then the MR test flag, and
// finally the production tracking path.
std::string MRBroadcaster::broadcastURL() {
    using M = VellumAnalyticsManager;
    if (auto url = M::stringForKey(VellumTrackingServerURLKey))
        return *url;
    if (M::keyExists(VellumUseStagingServersKey) && M::boolForKey(VellumUseStagingServersKey))
        return endpoint(true, kMRStagingTrackingPath);
    // A present Vellum test flag decides alone: when it is false this returns the production URL,
    // and the MR keys below are never read.
    if (M::keyExists(VellumUseTestServersKey))
        return endpoint(M::boolForKey(VellumUseTestServersKey), kMRTrackingPath);
    if (auto url = M::stringForKey(MRTrackingServerURLKey))
        return *url;
    if (M::keyExists(MRUseTestServersKey))
        return endpoint(M::boolForKey(MRUseTestServersKey), kMRTrackingPath);
    return endpoint(false, kMRTrackingPath);
}

// Environment first, then user defaults (used only when the stored object reads as a string), then
// the in-memory token.
std::string MRBroadcaster::broadcastClientToken() {
    if (auto env = platform::ProcessInfo::environmentValue(kClientTokenKey))
        return *env;
    if (auto stored = platform::UserDefaults::standard().objectForKey(kClientTokenKey))
        if (auto text = stored->string())
            return *text;
    return currentClientToken();
}

// Updates memory and user defaults, and synchronizes the defaults so the token survives the
// process.
void MRBroadcaster::setBroadcastClientToken(std::string_view token) {
    currentClientToken() = std::string(token);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kClientTokenKey, token);
    defaults.synchronize();
}

std::string MRBroadcaster::base64Encoding2(const platform::Data& data) {
    return platform::base64Encode(data);
}

// ---- Entry points ----

void MRBroadcaster::sendEvents(const TrackedEvents& events) {
    // A call made while another upload holds the gate is dropped without notice; the caller still
    // owns those events.
    if (!available_)
        return;
    available_ = false;
    // Recorded so the reply is matched only against the events this upload carries.
    sentEvents_ = events;
    startAsynchronous(URLRequestForEvents(events));
}

void MRBroadcaster::sendPartialAdEvents(const TrackedEvents& adEvents, const TrackedEvents& regularEvents) {
    if (!available_)
        return;
    available_ = false;
    sentEvents_.clear();
    // Filtered with the same tests as adEventsForAdEvents and eventsForEvents, so sentEvents_
    // matches the payload and never holds run events.
    for (const auto& e : adEvents)
        if (partialUploadCarriesAdEvent(*e))
            sentEvents_.push_back(e);
    for (const auto& e : regularEvents)
        if (partialUploadCarriesEvent(*e))
            sentEvents_.push_back(e);
    // With a V1 broadcast type no partial request is built, and startAsynchronous reopens the gate
    // at once.
    startAsynchronous(URLRequestForPartialAdEvents(adEvents, regularEvents));
}

void MRBroadcaster::startAsynchronous(std::optional<platform::URLRequest> request) {
    if (!request) {
        // A nullopt request means building it failed, for example an unusable URL or a compression
        // error; the gate reopens and the recorded events are dropped.
        available_ = true; // the attempt ended before it began
        sentEvents_.clear();
        return;
    }
    if (!platform::URLConnection::canHandleRequest(*request)) {
        manager().logInternal("can't create a connection for %s.", request->url().absoluteString().c_str());
        manager().logDebug("server connection could not be established.");
        available_ = true;
        sentEvents_.clear();
        return;
    }
    // Replacing connection_ makes the callbacks ignore any later calls from the old connection,
    // since they compare it with connection_.
    if (connection_)
        connection_->cancel();
    connection_ = platform::URLConnection::create(*request, shared_from_this(), false);
    // Caps the accepted reply size at kMaxReplyBytes.
    connection_->setMaximumBodyLength(kMaxReplyBytes);
    receivedData_ = platform::Data{};
    // Status 0 is not 2xx, so if no response ever arrives before loading finishes,
    // connectionDidFinishLoading treats the upload as failed.
    responseStatus_ = 0;
    connection_->start();
}

// Blocks until the reply arrives. It returns true on any 2xx reply with no error, even when
// processReceivedData finds nothing to apply in the body.
bool MRBroadcaster::sendEventsSynchronously(const TrackedEvents& events) {
    if (!available_)
        return false;
    available_ = false;
    sentEvents_ = events;
    auto request = URLRequestForEvents(events);
    if (!request) {
        available_ = true;
        sentEvents_.clear();
        return false;
    }
    auto result = platform::URLConnection::sendSynchronousRequest(*request, kMaxReplyBytes);
    // A failure needs only one of these: an error, no response, or a status outside 200–299.
    if (!result.error && result.response && isSuccessStatus(result.response->statusCode())) {
        processReceivedData(result.data);
        return true;
    }
    if (result.error)
        manager().logInternal("-sendEventsSynchronously: failed with error: '%s'",
                              result.error->description().c_str());
    else
        manager().logInternal("-sendEventsSynchronously: failed with HTTP status %d",
                              result.response ? result.response->statusCode() : 0);
    manager().logDebug("Could not send events to server.");
    // The gate reopens only after logging, and nothing in sentEvents_ is marked as sent.
    available_ = true;
    sentEvents_.clear();
    return false;
}

// ---- Choosing the form ----

std::optional<platform::URLRequest> MRBroadcaster::URLRequestForEvents(const TrackedEvents& events) {
    // Missing setting defaults to v2m.
    const std::string type = VellumAnalyticsManager::stringForKey(MRBroadcastTypeKey).value_or(kTypeV2M);
    std::optional<platform::URLRequest> request;
    if (type == kTypeV2Z)
        request = V2Z_URLRequestForEvents(events);
    else if (type == kTypeV2M)
        request = V2M_URLRequestForEvents(events);
    else
        request = V1_URLRequestForEvents(events);
    // Logs only when a request was built; the builders log their own failures.
    if (request)
        manager().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

std::optional<platform::URLRequest>
MRBroadcaster::URLRequestForPartialAdEvents(const TrackedEvents& adEvents,
                                            const TrackedEvents& regularEvents) {
    // Only the two v2 types have a partial form; any other value leaves the request empty.
    const std::string type = VellumAnalyticsManager::stringForKey(MRBroadcastTypeKey).value_or(kTypeV2M);
    std::optional<platform::URLRequest> request;
    if (type == kTypeV2Z)
        request = V2Z_URLRequestForPartialAdEvents(adEvents, regularEvents);
    else if (type == kTypeV2M)
        request = V2M_URLRequestForPartialAdEvents(adEvents, regularEvents);
    if (request)
        manager().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

// v2m carries the compressed payload as a base64 text part.
std::optional<platform::URLRequest> MRBroadcaster::V2M_URLRequestForEvents(const TrackedEvents& events) {
    return compressedURLRequestForEvents(events, true);
}
// v2z carries the compressed payload as a binary octet-stream part.
std::optional<platform::URLRequest> MRBroadcaster::V2Z_URLRequestForEvents(const TrackedEvents& events) {
    return compressedURLRequestForEvents(events, false);
}
std::optional<platform::URLRequest>
MRBroadcaster::V2M_URLRequestForPartialAdEvents(const TrackedEvents& adEvents,
                                                const TrackedEvents& regularEvents) {
    return compressedURLRequestForPartialAdEvents(adEvents, regularEvents, true);
}
std::optional<platform::URLRequest>
MRBroadcaster::V2Z_URLRequestForPartialAdEvents(const TrackedEvents& adEvents,
                                                const TrackedEvents& regularEvents) {
    return compressedURLRequestForPartialAdEvents(adEvents, regularEvents, false);
}

// ---- The multipart body ----

void MRBroadcaster::addString(std::string_view value, std::string_view name, platform::Data& body,
                              std::string_view boundary) {
    // Writes one text part. For example, name "b" and value "12" become: --boundary, CRLF,
    // Content-Disposition: form-data; name="b", two CRLFs, 12, CRLF.
    append(body, "--");
    append(body, boundary);
    append(body, "\r\n");
    append(body, "Content-Disposition: form-data; name=\"");
    append(body, name);
    append(body, "\"\r\n\r\n");
    append(body, value);
    append(body, "\r\n");
}

// Same as addString but adds a Content-Type: application/octet-stream header and copies the bytes
// unchanged.
void MRBroadcaster::addData(const platform::Data& data, std::string_view name, platform::Data& body,
                            std::string_view boundary) {
    append(body, "--");
    append(body, boundary);
    append(body, "\r\n");
    append(body, "Content-Disposition: form-data; name=\"");
    append(body, name);
    append(body, "\"\r\n");
    append(body, "Content-Type: application/octet-stream\r\n\r\n");
    body.insert(body.end(), data.begin(), data.end());
    append(body, "\r\n");
}

// The URL is chosen again on every call, so a server URL stored from an earlier reply takes effect
// on the next upload.
std::optional<platform::URLRequest> MRBroadcaster::multipartRequest() const {
    const std::string url = broadcastURL();
    auto request = platform::URLRequest::withURLString(url);
    if (!request) {
        manager().logInternal("can't create a connection for %s.", url.c_str());
        manager().logDebug("server connection could not be established.");
        return std::nullopt;
    }
    request->setHTTPMethod("POST");
    // The boundary in this header must be the same one every part and the closing line use, or the
    // server cannot split the body.
    request->setValue(platform::formatString(kContentTypeFormat, kMRBroadcastBoundary), "Content-Type");
    return request;
}

void MRBroadcaster::appendFormParts(platform::Data& body, bool dataIsMIME64, bool partial) {
    auto& m = manager();
    // The same suffix rule as partialBroadcastDataForEvents, so the form's v field matches the v
    // inside the payload.
    const char* suffix =
        m.broadcastDebugEnabled() ? kSuffixDebug : (dataIsMIME64 ? kSuffixMIME64 : kSuffixRaw);
    struct Part {
        const char* name;
        std::optional<std::string> value;
    };
    // Parts go out in this order; a part whose value is nullopt or empty is left out, which is how
    // pae appears only on partial uploads.
    const std::array<Part, 12> parts{{
        {"v", VellumAnalyticsManager::versionString() + suffix},
        {"b", platform::formatString("%d", VellumAnalyticsManager::buildNumber())},
        {"tok", broadcastClientToken()},
        {"pae", partial ? std::optional<std::string>("true") : std::nullopt},
        {"sys", VellumAnalyticsManager::deviceSystemName()},
        {"sysv", m.systemVersion()},
        {"dev", m.md5DeviceID()},
        {"model", VellumAnalyticsManager::deviceModel()},
        {"app", m.appID()},
        {"appv", m.appVersion()},
        {"appTok", m.appToken()},
        {"devTok", m.deviceToken()},
    }};
    for (const auto& part : parts)
        if (part.value && !part.value->empty())
            addString(*part.value, part.name, body, kMRBroadcastBoundary);
}

std::optional<platform::Data> MRBroadcaster::compressPayload(const std::vector<std::uint8_t>& serialized) {
    // compressBound gives zlib's worst-case output size, so the buffer is big enough; compress
    // then overwrites compressedLength with the real length, and the resize below trims to it.
    uLongf compressedLength = compressBound(static_cast<uLong>(serialized.size()));
    platform::Data compressed(compressedLength);
    const int status = compress(compressed.data(), &compressedLength, serialized.data(),
                                static_cast<uLong>(serialized.size()));
    if (status != Z_OK) {
        // Any status other than Z_OK abandons the request; the two named codes get their own
        // messages.
        const char* reason = status == Z_MEM_ERROR   ? "NOT ENOUGH MEMORY."
                             : status == Z_BUF_ERROR ? "NOT ENOUGH ROOM IN OUTPUT BUFFER."
                                                     : "Unknown error.";
        manager().logInternal("Can't serialize event data. Error is %s", reason);
        return std::nullopt;
    }
    compressed.resize(compressedLength);
    return compressed;
}

void MRBroadcaster::appendDataPart(platform::Data& body, std::size_t serializedLength,
                                   const platform::Data& compressed, bool dataIsMIME64) {
    // base64 sends the compressed bytes as a text part, and raw sends them as a binary part with
    // the same name, data.
    if (dataIsMIME64) {
        const std::string text = base64Encoding2(compressed);
        manager().logInternal(
            "run data - serializedLength = %zu, compressedLength = %zu, mime64CompressedData = %zu",
            serializedLength, compressed.size(), text.size());
        addString(text, "data", body, kMRBroadcastBoundary);
    } else {
        manager().logInternal("run data - serializedLength = %zu, compressedLength = %zu", serializedLength,
                              compressed.size());
        addData(compressed, "data", body, kMRBroadcastBoundary);
    }
    // The closing boundary with its trailing dashes must come last, after the data part.
    append(body, platform::formatString("--%s--\r\n", kMRBroadcastBoundary));
}

std::optional<platform::URLRequest> MRBroadcaster::compressedURLRequestForEvents(const TrackedEvents& events,
                                                                                 bool dataIsMIME64) {
    // Order: request, then form fields, then the data part. If compression fails the whole request
    // is dropped, not sent without its data.
    auto request = multipartRequest();
    if (!request)
        return std::nullopt;
    platform::Data body;
    appendFormParts(body, dataIsMIME64, false);
    // The payload is built as a BroadcastData struct, serialized by encodeWireStruct, then
    // compressed; the serialized size is passed on only for logging.
    const auto serialized = encodeWireStruct(broadcastDataForEvents(events));
    auto compressed = compressPayload(serialized);
    if (!compressed)
        return std::nullopt;
    appendDataPart(body, serialized.size(), *compressed, dataIsMIME64);
    request->setHTTPBody(std::move(body));
    return request;
}

std::optional<platform::URLRequest>
MRBroadcaster::compressedURLRequestForPartialAdEvents(const TrackedEvents& adEvents,
                                                      const TrackedEvents& regularEvents, bool dataIsMIME64) {
    auto request = multipartRequest();
    if (!request)
        return std::nullopt;
    platform::Data body;
    appendFormParts(body, dataIsMIME64, true);
    // dataIsMIME64 is passed into the payload too, so its version suffix matches the form's.
    const auto serialized =
        encodeWireStruct(partialBroadcastDataForEvents(adEvents, regularEvents, dataIsMIME64));
    auto compressed = compressPayload(serialized);
    if (!compressed)
        return std::nullopt;
    appendDataPart(body, serialized.size(), *compressed, dataIsMIME64);
    request->setHTTPBody(std::move(body));
    return request;
}

std::optional<platform::URLRequest> MRBroadcaster::V1_URLRequestForEvents(const TrackedEvents& events) {
    auto request = multipartRequest();
    if (!request)
        return std::nullopt;
    auto& m = manager();
    // Each event becomes a dictionary, and the list is sent as old-style property-list text in
    // eventsData.
    platform::Array dictionaries;
    for (const auto& e : events)
        dictionaries.emplace_back(e->dictionaryRepresentation());
    struct Part {
        const char* name;
        std::optional<std::string> value;
    };
    const std::array<Part, 10> parts{{
        {"vers", kV1Version},
        {"clientToken", broadcastClientToken()},
        {"appID", m.appID()},
        {"appVersion", m.appVersion()},
        {"deviceID", m.md5DeviceID()},
        {"deviceModel", VellumAnalyticsManager::deviceModel()},
        {"deviceSystemName", VellumAnalyticsManager::deviceSystemName()},
        {"deviceSystemVersion", m.systemVersion()},
        {"runCount", platform::formatString("%d", m.runCount())},
        {"eventsData", oldStylePropertyListText(platform::Value(std::move(dictionaries)))},
    }};
    platform::Data body;
    // Unlike the v2 forms, all ten fields are always sent, with empty text in place of a missing
    // value.
    for (const auto& part : parts)
        addString(part.value.value_or(""), part.name, body, kMRBroadcastBoundary);
    append(body, platform::formatString("--%s--\r\n", kMRBroadcastBoundary));
    m.logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    // Logs the whole body as text; the V1 body holds no binary part.
    m.logInternal("tracking server post: %s", std::string(body.begin(), body.end()).c_str());
    m.logDebug("uploading events:");
    for (const auto& e : events)
        m.logDebug("%s", e->loggingDescription().c_str());
    request->setHTTPBody(std::move(body));
    return request;
}

// ---- Payloads ----

BroadcastData MRBroadcaster::broadcastDataForEvents(const TrackedEvents& events) {
    auto& m = manager();
    BroadcastData data;
    // Stamps the payload with the current time in the device's zone.
    data.setTime(iso8601stringFromDate(platform::Clock::current().date()));
    data.setLocTrOn(m.locationTrackingEnabled());
    data.setLocSrvOn(m.locationServicesEnabled());
    // The five location fields are set only when a current location exists; otherwise they stay
    // unset.
    if (const auto& location = m.currentLocation()) {
        data.setLat(location->coordinate().latitude);
        data.setLon(location->coordinate().longitude);
        data.setAlt(location->altitude());
        data.setHorizontalAccuracy(location->horizontalAccuracy());
        data.setVerticalAccuracy(location->verticalAccuracy());
    }
    data.setRev(VellumAnalyticsManager::deviceHardware());
    data.setRuns(runDataForEvents(events));
    return data;
}

MRClientRequest MRBroadcaster::partialBroadcastDataForEvents(const TrackedEvents& adEvents,
                                                             const TrackedEvents& regularEvents,
                                                             bool dataIsMIME64) {
    auto& m = manager();
    const char* suffix =
        m.broadcastDebugEnabled() ? kSuffixDebug : (dataIsMIME64 ? kSuffixMIME64 : kSuffixRaw);
    // Maps empty strings to nullopt so such fields stay unset rather than sent empty.
    auto present = [](std::optional<std::string> v) -> String { return v && !v->empty() ? v : std::nullopt; };
    MRClientRequest r;
    // Sets the partial token in place of the client token, and explicitly clears device ID,
    // broadcast data and IP address.
    r.setTok(std::string(kPartialToken));
    r.setDeviceID(std::nullopt);
    r.setBroadcastData(std::nullopt);
    r.setIpAddress(std::nullopt);
    r.setB(platform::formatString("%d", VellumAnalyticsManager::buildNumber()));
    r.setV(VellumAnalyticsManager::versionString() + suffix);
    r.setDev(present(m.md5DeviceID()));
    r.setSysv(present(m.systemVersion()));
    r.setModel(present(VellumAnalyticsManager::deviceModel()));
    r.setAppv(present(m.appVersion()));
    r.setApp(present(m.appID()));
    r.setSys(present(VellumAnalyticsManager::deviceSystemName()));
    r.setRequestTime(iso8601stringFromDate(platform::Clock::current().date()));
    r.setVellumAdEvents(adEventsForAdEvents(adEvents));
    r.setEvents(eventsForEvents(regularEvents));
    return r;
}

std::vector<Event> MRBroadcaster::eventsForEvents(const TrackedEvents& events) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (partialUploadCarriesEvent(*e))
            if (auto rep = e->thriftRepresentation(); rep.event)
                out.push_back(std::move(*rep.event));
    return out;
}

std::vector<VellumAdEvent> MRBroadcaster::adEventsForAdEvents(const TrackedEvents& events) {
    std::vector<VellumAdEvent> out;
    for (const auto& e : events)
        if (partialUploadCarriesAdEvent(*e))
            if (auto rep = e->thriftRepresentation(); rep.adEvent)
                out.push_back(std::move(*rep.adEvent));
    return out;
}

// ---- Runs ----

std::vector<Run> MRBroadcaster::runDataForEvents(const TrackedEvents& events) {
    // Groups consecutive events with the same runID. For example, runIDs 5,5,0,0,7 give run 5,
    // then the two 0s handed to runDataForLegacyEvents, then run 7; a runID that comes back after
    // a different one starts a separate Run.
    std::vector<Run> runs;
    auto flush = [&](TrackedEvents& group) {
        if (group.empty())
            return;
        // runID 0 marks events with no run ID; their runs are rebuilt from launch, foreground and
        // terminate notifications.
        if (group.front()->runID == 0) {
            auto legacy = runDataForLegacyEvents(group);
            runs.insert(runs.end(), std::make_move_iterator(legacy.begin()),
                        std::make_move_iterator(legacy.end()));
        } else {
            runs.push_back(runObjectForEvents(group));
        }
        group.clear();
    };
    TrackedEvents group;
    for (const auto& e : events) {
        if (!group.empty() && group.front()->runID != e->runID)
            flush(group);
        group.push_back(e);
    }
    // Flushes the last group, which the loop never closes.
    flush(group);
    return runs;
}

std::vector<Run> MRBroadcaster::runDataForLegacyEvents(const TrackedEvents& events) {
    // Below system 4.0 a launch starts a new run; from 4.0 on, a return to the foreground too.
    const bool backgroundSessions = manager().systemVersionFloat() >= kBackgroundSessionsSystemVersion;
    std::vector<Run> runs;
    TrackedEvents group;
    // Only non-empty groups become runs, so a closing terminate event followed by a start event
    // yields no empty Run.
    auto close = [&] {
        if (!group.empty())
            runs.push_back(runObjectForEvents(group));
        group.clear();
    };
    for (const auto& e : events) {
        const bool startsRun =
            hasType(*e, platform::kApplicationDidFinishLaunchingNotification) ||
            (backgroundSessions && hasType(*e, platform::kApplicationWillEnterForegroundNotification));
        if (startsRun && !group.empty()) {
            close();
            continue;
        }
        group.push_back(e);
        // The terminate event is added first, so it is part of the run it ends.
        if (hasType(*e, platform::kApplicationWillTerminateNotification))
            close();
    }
    close();
    return runs;
}

Run MRBroadcaster::defaultRunObjectFromFirstEvent(const VellumTrackedEvent& first) {
    // Keeps counts in the int16 range: 40000 becomes 32767 and -3 becomes 0.
    auto clampCount = [](int v) { return static_cast<std::int16_t>(std::clamp(v, 0, 32767)); };
    Run run;
    run.setId(platform::formatString("%u", first.runID));
    if (first.appVersion)
        run.setAppVersion(*first.appVersion);
    if (first.systemVersion)
        run.setSystemVersion(*first.systemVersion);
    run.setRev(VellumAnalyticsManager::deviceHardware());
    // Interval is the seconds from the previous run's last event, read from user defaults, to this
    // run's first event, truncated toward zero (90.7 gives 90); it is set only when both times
    // exist.
    if (auto last = lastRunLastEventTime(); last && first.timestamp)
        run.setInterval(static_cast<std::int64_t>(
            std::trunc(first.timestamp->secondsSince1970 - last->secondsSince1970)));
    if (first.timestamp)
        run.setStart(iso8601stringFromDate(*first.timestamp));
    run.setFirst(first.isFirstEver);
    run.setFirstHr(first.isFirstForHour);
    run.setFirstDay(first.isFirstForDay);
    run.setFirstMon(first.isFirstForMonth);
    run.setCountHr(clampCount(first.countForHour));
    run.setCountDay(clampCount(first.countForDay));
    run.setCountMon(clampCount(first.countForMonth));
    return run;
}

// The group must be non-empty because of front() and back(); both callers check this before
// calling.
Run MRBroadcaster::runObjectForEvents(const TrackedEvents& group) {
    const auto& first = *group.front();
    const auto& last = *group.back();
    Run run = defaultRunObjectFromFirstEvent(first);
    std::int64_t duration = last.runDuration;
    // When the last event has no duration, it falls back to the gap between the first and last
    // timestamps; for example, 100.0 and 163.9 give 63. Only positive durations are set.
    if (duration == 0 && group.size() >= 2 && first.timestamp && last.timestamp)
        duration = static_cast<std::int64_t>(
            std::trunc(last.timestamp->secondsSince1970 - first.timestamp->secondsSince1970));
    if (duration > 0)
        run.setDur(durationToI16(duration));
    std::vector<VellumAdEvent> adEvents;
    std::vector<Event> events;
    bool endedNormally = false;
    // Run events are left out of the lists; they shape the Run only through the first and last
    // events' fields.
    for (const auto& e : group) {
        if (e->isRunEvent())
            continue;
        auto rep = e->thriftRepresentation();
        if (rep.adEvent) {
            adEvents.push_back(std::move(*rep.adEvent));
        } else if (rep.event) {
            events.push_back(std::move(*rep.event));
            // A run counts as ended normally only when a terminate notification is among its plain
            // events; otherwise abEnd is set.
            if (hasType(*e, platform::kApplicationWillTerminateNotification))
                endedNormally = true;
        }
    }
    if (!endedNormally)
        run.setAbEnd(true);
    // Empty lists are left unset rather than sent empty.
    if (!adEvents.empty())
        run.setVellumAdEvents(std::move(adEvents));
    if (!events.empty())
        run.setEvents(std::move(events));
    return run;
}

std::optional<platform::Date> MRBroadcaster::lastRunLastEventTime() const {
    auto v = platform::UserDefaults::standard().objectForKey(kLastRunLastEventTimeKey);
    // nullopt when the key is missing or its value does not read as a date.
    return v ? v->date() : std::nullopt;
}

// ---- The reply ----

void MRBroadcaster::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::URLResponse& response) {
    // Callbacks from any connection other than the current one are ignored.
    if (&connection != connection_.get())
        return;
    responseStatus_ = response.statusCode();
    // Each new response discards earlier body bytes, so only data after the last response is kept.
    receivedData_ = platform::Data{};
}

void MRBroadcaster::connectionDidReceiveData(platform::URLConnection& connection,
                                             const platform::Data& data) {
    if (&connection != connection_.get())
        return;
    if (!receivedData_)
        receivedData_ = platform::Data{};
    receivedData_->insert(receivedData_->end(), data.begin(), data.end());
}

void MRBroadcaster::connectionDidFinishLoading(platform::URLConnection& connection) {
    if (&connection != connection_.get())
        return;
    // Holds a reference to this instance for the rest of the method, since connection_ is released
    // below.
    auto self = shared_from_this();
    // The body is taken and the connection state cleared before the status check, so both outcomes
    // start from the same state.
    platform::Data data = receivedData_.value_or(platform::Data{});
    receivedData_.reset();
    connection_.reset();
    // A reply that is not a success is a failed upload, whatever its body holds: nothing of it
    // is applied, and its events stay queued.
    if (!isSuccessStatus(responseStatus_)) {
        sentEvents_.clear();
        manager().logInternal("server connection failed! HTTP status %d", responseStatus_);
        manager().logDebug("could not send events to server");
        available_ = true;
        return;
    }
    processReceivedData(data);
}

void MRBroadcaster::connectionDidFailWithError(platform::URLConnection& connection,
                                               const platform::Error& error) {
    if (&connection != connection_.get())
        return;
    receivedData_.reset();
    connection_.reset();
    sentEvents_.clear();
    std::string failingURL;
    // The failing URL is optional; it is logged as empty when absent.
    if (auto it = error.userInfo.find(platform::kURLErrorFailingURLStringKey); it != error.userInfo.end())
        failingURL = it->second.stringOr("");
    manager().logInternal("server connection failed! Error - %s %s", error.localizedDescription.c_str(),
                          failingURL.c_str());
    manager().logDebug("could not send events to server");
    available_ = true;
}

void MRBroadcaster::processReceivedData(const platform::Data& data) {
    auto& m = manager();
    // The reply answers the upload that was in flight, and only its events.
    const TrackedEvents sent = std::exchange(sentEvents_, {});
    // The reply read as ISO Latin-1: every byte is one character.
    std::string text;
    // Converts each Latin-1 byte to UTF-8: bytes below 0x80 stay as they are, and 0xE9 becomes
    // 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
    text.reserve(data.size());
    for (std::uint8_t byte : data) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    // Reopened before any of the early returns below, so every outcome leaves the broadcaster
    // ready.
    available_ = true; // the attempt has ended, whatever the reply says
    // An exact acknowledgement ends processing; nothing is marked as sent and
    // recordBroadcastSuccess is not called.
    if (text == kMRBroadcastAcknowledgement)
        return;
    // A reply that starts with '<' is taken as HTML and not decoded.
    if (!text.empty() && text.front() == '<') {
        m.logDebugOrInternal("received an unexpected HTML response from the tracking server: %s",
                             text.c_str());
        return;
    }
    // Decoded from the raw bytes, not from the converted text.
    const auto reply = decodeWireStruct<ECActionResponse>(data);
    const auto nonEmpty = [](bool isSet, const String& s) { return isSet && s && !s->empty(); };
    // A non-empty broadcastURL is the mark of a valid response; without it nothing is applied.
    if (!nonEmpty(reply.broadcastURLIsSet(), reply.broadcastURL())) {
        m.logDebugOrInternal("did not receive an ECActionResponse object from the server");
        return;
    }
    // The shutdown value is stored whether true or false; when true, processing stops before
    // events are marked or settings change.
    if (reply.shutdownIsSet()) {
        m.setShutdown(reply.shutdown());
        if (reply.shutdown())
            return;
    }
    if (reply.receivedEventsIsSet() && reply.receivedEvents() && !reply.receivedEvents()->empty())
        m.markEventsAsBroadcast(*reply.receivedEvents(), sent);
    if (reply.receivedAdEventsIsSet() && reply.receivedAdEvents() && !reply.receivedAdEvents()->empty())
        m.markEventsAsBroadcast(*reply.receivedAdEvents(), sent);
    // Saved under the MR key, which broadcastURL reads only after the Vellum URL, staging and test
    // keys.
    VellumAnalyticsManager::setString(*reply.broadcastURL(), MRTrackingServerURLKey);
    if (nonEmpty(reply.clientTokenIsSet(), reply.clientToken()))
        setBroadcastClientToken(*reply.clientToken());
    if (nonEmpty(reply.appTokIsSet(), reply.appTok()))
        m.setAppToken(reply.appTok());
    if (nonEmpty(reply.devTokIsSet(), reply.devTok()))
        m.setDeviceToken(reply.devTok());
    if (nonEmpty(reply.debugMessageIsSet(), reply.debugMessage()))
        m.logDebugOrInternal("tracking server response: %s", reply.debugMessage()->c_str());
    if (reply.userMessageIsSet()) {
        if (reply.userMessage() && !reply.userMessage()->empty())
            m.logDebugOrInternal("latest version available: %s", reply.userMessage()->c_str());
        // Called whenever the field is set, even when the message is null or empty; the URL is
        // passed only when its own field is set.
        m.recordVersionMessage(reply.userMessage(),
                               reply.userMessageURLIsSet() ? reply.userMessageURL() : std::nullopt);
    }
    // The ad database is opened only when there are instructions, and skipped if none can be made.
    if (reply.adInstructionsIsSet() && reply.adInstructions())
        if (auto database = makeMRCachedAdDatabase())
            database->updateAdInfo(*reply.adInstructions());
    // Reached only when the reply passed every check and asked for no shutdown.
    m.recordBroadcastSuccess();
    m.logDebugOrInternal("successfully sent events to server");
}

} // namespace vellum
