/*
 * Receives tracking uploads posted as multipart forms, decodes them and answers each one. The
 * handler splits the form with parseMultipartForm, takes the "data" part as raw or Base64 bytes,
 * inflates them with zlib, and decodes the result as a partial or a full wire struct to collect
 * run, event and ad-event IDs into a TrackingUpload. A TrackingService registers one handler on
 * three paths and shares a mutex-guarded State with it through a shared_ptr. The reply mode that
 * the service's setters choose decides each answer, and the uploads the state keeps can be read or
 * cleared through the service.
 */
#include "services/TrackingEndpoints.h"

#include <zlib.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "vellum/tracking/BroadcastData.h"
#include "vellum/tracking/ECActionResponse.h"
#include "vellum/tracking/MRClientRequest.h"
#include "vellum/tracking/TBinaryProtocol.h"

namespace services {

namespace {

constexpr std::string_view kBoundaryParameter = "boundary=";
constexpr std::string_view kDispositionName = "name=\"";
constexpr std::string_view kAcknowledgement = "You're good";
constexpr std::size_t kInflateChunk = 64 * 1024;

// AcknowledgeReceived is the default; it answers with an encoded ECActionResponse naming the IDs
// received, while the other modes send fixed text or the stored replyBody.
enum class ReplyMode { AcknowledgeReceived, AcknowledgementText, HTML, Bytes };

ServiceReply badRequest(std::string reason) {
    return ServiceReply{400, std::move(reason), "text/plain", {}};
}

// Returns nothing when the stream is cut short, is corrupt, or has already reached `cap` bytes
// when another chunk would be read. Because the check runs before each chunk, the result may reach
// up to one chunk (64 KiB) past `cap`.
std::optional<std::string> inflateBytes(std::string_view compressed, std::size_t cap) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    // zlib's input pointer is not const, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= cap) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        const std::size_t before = out.size();
        out.resize(before + kInflateChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(kInflateChunk);
        status = inflate(&stream, Z_NO_FLUSH);
        // Shrinks the string back to the bytes actually written, so `out` never holds unwritten
        // tail bytes between rounds.
        out.resize(before + kInflateChunk - stream.avail_out);
        // Without this break the loop would repeat forever, since no input is left to make
        // progress. The status check below then rejects the result.
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the data ended before the stream did
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Skips a missing list and events whose ID is unset or empty.
template <typename Event> void collectIDs(const vellum::List<Event>& events, std::vector<std::string>& into) {
    if (!events)
        return;
    for (const auto& e : *events)
        if (e.eventIDIsSet() && e.eventID())
            into.push_back(*e.eventID());
}

} // namespace

// With duplicate names, the first part wins.
std::optional<std::string> TrackingUpload::part(std::string_view name) const {
    for (const auto& [n, v] : textParts)
        if (n == name)
            return v;
    return std::nullopt;
}

// The body must begin with the delimiter. For boundary "b", the body "--b\r\nContent-Disposition:
// form-data; name=\"x\"\r\n\r\nhi\r\n--b--" yields one part named x holding "hi": after "hi" the
// search finds "\r\n--b", and the "--" after the last delimiter ends the form.
std::optional<std::vector<FormPart>> parseMultipartForm(std::string_view body, std::string_view boundary) {
    if (boundary.empty())
        return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<FormPart> parts;
    std::size_t pos = body.find(delimiter);
    // This also rejects a body with no delimiter at all, since npos is not 0.
    if (pos != 0)
        return std::nullopt;
    for (;;) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--")
            return parts; // the closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string_view::npos)
            return std::nullopt;
        FormPart part;
        for (const auto& line : platform::split(body.substr(pos, headersEnd - pos), "\r\n")) {
            const auto colon = line.find(':');
            // Header lines without a colon are ignored rather than rejected.
            if (colon == std::string::npos)
                continue;
            const std::string field =
                platform::toLower(platform::trim(std::string_view(line).substr(0, colon)));
            const std::string value(platform::trim(std::string_view(line).substr(colon + 1)));
            if (field == "content-disposition") {
                const auto at = value.find(kDispositionName);
                if (at != std::string::npos) {
                    const auto start = at + kDispositionName.size();
                    const auto end = value.find('"', start);
                    if (end != std::string::npos)
                        part.name = value.substr(start, end - start);
                }
            } else if (field == "content-type") {
                part.contentType = value;
            }
        }
        const std::size_t contentStart = headersEnd + 4;
        const std::size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string_view::npos)
            return std::nullopt;
        part.content = std::string(body.substr(contentStart, next - contentStart));
        parts.push_back(std::move(part));
        // Steps over the CRLF so that pos lands on the next delimiter, which the loop then skips.
        pos = next + 2;
    }
}

struct TrackingService::State {
    mutable std::mutex mutex;
    ReplyMode mode = ReplyMode::AcknowledgeReceived;
    std::string replyBody;
    // Kept for the service object to read; once it is gone nobody can, and none is kept (the
    // embedded services answer uploads for as long as the app runs).
    bool keepsUploads = true;
    std::vector<TrackingUpload> uploads;

    ServiceReply handle(const LoggedRequest& request) {
        const std::string contentType = request.header("Content-Type").value_or("");
        const auto at = contentType.find(kBoundaryParameter);
        if (at == std::string::npos)
            return badRequest("not a multipart form");
        // Everything after "boundary=" is used as the boundary, exactly as it appears in the
        // header.
        auto parts = parseMultipartForm(request.body, contentType.substr(at + kBoundaryParameter.size()));
        if (!parts)
            return badRequest("malformed multipart form");

        TrackingUpload upload;
        upload.path = request.path;
        std::optional<std::string> data;
        for (auto& part : *parts) {
            // A "data" part with its own content type is taken as raw bytes and, through the
            // continue, is not added to textParts. A Base64 "data" part falls through and is
            // recorded there as well. A later "data" part replaces an earlier one.
            if (part.name == "data" && !part.contentType.empty()) {
                upload.dataEncoding = "binary";
                data = part.content;
                continue;
            }
            if (part.name == "data") {
                upload.dataEncoding = "base64";
                auto decoded = platform::base64Decode(part.content);
                if (!decoded)
                    return badRequest("data part is not Base64");
                data = std::string(decoded->begin(), decoded->end());
            }
            upload.textParts.emplace_back(part.name, part.content);
        }
        // An absent "pae" part compares unequal to "true", so the upload counts as full.
        upload.partial = upload.part("pae") == "true";
        if (data) {
            auto payload = inflateBytes(*data, kMaxInflatedBytes);
            if (!payload)
                return badRequest("data part does not inflate");
            upload.payload = std::move(*payload);
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(upload.payload.data()),
                                                upload.payload.size());
            // Partial uploads are decoded as an MRClientRequest, and full ones as a BroadcastData
            // whose runs each carry an ID and their own events.
            if (upload.partial) {
                auto r = vellum::decodeWireStruct<vellum::MRClientRequest>(bytes);
                collectIDs(r.events(), upload.eventIDs);
                collectIDs(r.vellumAdEvents(), upload.adEventIDs);
                upload.description = r.description();
            } else {
                auto b = vellum::decodeWireStruct<vellum::BroadcastData>(bytes);
                if (b.runs())
                    for (const auto& run : *b.runs()) {
                        if (run.id())
                            upload.runIDs.push_back(*run.id());
                        collectIDs(run.events(), upload.eventIDs);
                        collectIDs(run.vellumAdEvents(), upload.adEventIDs);
                    }
                upload.description = b.description();
            }
        } else if (!upload.part("eventsData")) {
            return badRequest("no data part");
        }
        platform::logLine(platform::formatString(
            "tracking service: %s upload on %s (%s): %zu runs, %zu events, %zu ad events",
            upload.partial ? "partial" : "full", upload.path.c_str(),
            upload.dataEncoding.empty() ? "v1" : upload.dataEncoding.c_str(), upload.runIDs.size(),
            upload.eventIDs.size(), upload.adEventIDs.size()));

        // The lock is taken only now, so parsing and decoding run unlocked and only the shared
        // mode, reply body and upload list are guarded.
        std::lock_guard lock(mutex);
        if (keepsUploads)
            uploads.push_back(upload);
        switch (mode) {
        case ReplyMode::AcknowledgementText:
            return ServiceReply{200, std::string(kAcknowledgement), "text/plain", {}};
        case ReplyMode::HTML:
            return ServiceReply{200, replyBody, "text/html", {}};
        case ReplyMode::Bytes:
            return ServiceReply{200, replyBody, "application/octet-stream", {}};
        case ReplyMode::AcknowledgeReceived:
            break;
        }
        vellum::ECActionResponse reply;
        reply.setReceivedEvents(upload.eventIDs);
        reply.setReceivedAdEvents(upload.adEventIDs);
        reply.setBroadcastURL(request.header("Host") ? "http://" + *request.header("Host") + request.path
                                                     : request.path);
        const auto bytes = vellum::encodeWireStruct(reply);
        return ServiceReply{200, std::string(bytes.begin(), bytes.end()), "application/octet-stream", {}};
    }
};

// Each lambda holds its own copy of the shared_ptr, so the State outlives the service for as long
// as the host keeps the handlers.
TrackingService::TrackingService(ServiceHost& host) : state_(std::make_shared<State>()) {
    for (auto path : {kTrackingPath, kTrackingTestPath, kTrackingStagingPath})
        host.handle("POST", std::string(path),
                    [state = state_](const LoggedRequest& r) { return state->handle(r); });
}

// After this runs, handlers still answer using the last reply mode, but they no longer record
// uploads.
TrackingService::~TrackingService() {
    std::lock_guard lock(state_->mutex);
    state_->keepsUploads = false;
    state_->uploads.clear();
}

void installTrackingEndpoints(ServiceHost& host) {
    // The service is destroyed when this function returns, so the endpoints keep answering but
    // nothing can read uploads.
    TrackingService service(host);
}

void TrackingService::replyAcknowledgingReceived() {
    std::lock_guard lock(state_->mutex);
    state_->mode = ReplyMode::AcknowledgeReceived;
}

void TrackingService::replyWithAcknowledgementText() {
    std::lock_guard lock(state_->mutex);
    state_->mode = ReplyMode::AcknowledgementText;
}

void TrackingService::replyWithHTML(std::string page) {
    std::lock_guard lock(state_->mutex);
    state_->mode = ReplyMode::HTML;
    state_->replyBody = std::move(page);
}

void TrackingService::replyWithBytes(std::string bytes) {
    std::lock_guard lock(state_->mutex);
    state_->mode = ReplyMode::Bytes;
    state_->replyBody = std::move(bytes);
}

// Returns a copy taken under the lock, so callers never hold references into the shared list.
std::vector<TrackingUpload> TrackingService::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

void TrackingService::clear() {
    std::lock_guard lock(state_->mutex);
    state_->uploads.clear();
}

} // namespace services
