/*
 * Plays the Cobalt ad service on a ServiceHost. A sync path answers JSON naming the client
 * version, whether it is disabled, and its display and driver scripts. An ad path answers a zip of
 * an HTML ad, its impression tracker and a generated chime, taking the three demo ads in turn. An
 * impression path answers an empty 200, and a landing path answers the page the ad links to. The
 * handlers share one mutex-guarded State through a shared_ptr, so the setters change what later
 * requests get, and the state lives on after the CobaltService object is gone.
 */
#include "services/CobaltEndpoints.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "EndpointSupport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "services/VellumAdEndpoints.h"

namespace services {
namespace {

// Reported as clientVersion until setClient gives another.
constexpr const char* kDefaultClientVersion = "1.0";

struct DemoAd {
    const char* headline;
    const char* line;
};
// Ads are picked by the served count modulo 3, so the fourth ad (index 3) is "Ferro Wick Pro"
// again.
constexpr DemoAd kDemoAds[] = {
    {"Ferro Wick Pro", "Every file, everywhere, no ads."},
    {"Cloud Locker", "Back up your drive in one tap."},
    {"Photo Press", "Shrink your pictures, keep the detail."},
};

// The demo ads' sound: a short chime the display script plays when the ad shows full screen.
constexpr const char* kChimeFile = "chime.wav";
constexpr int kChimeRate = 8000;
constexpr double kChimeSeconds = 0.25;
constexpr double kChimePitch = 880;

// A 16-bit mono PCM sound file of the chime, fading out.
std::string chimeWave() {
    // 8000 × 0.25 gives 2000 frames; at 2 bytes each the data chunk is 4000 bytes.
    const auto frames = static_cast<std::uint32_t>(kChimeRate * kChimeSeconds);
    std::string out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto put16 = [&](std::uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    // The RIFF size counts every byte after this field: 36 bytes of header that follow, plus the
    // 4000 data bytes, giving 4036.
    put32(36 + frames * 2);
    out += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kChimeRate);
    // Byte rate is the rate times 2 bytes per mono 16-bit frame; the next two fields are the block
    // align (2) and the bits per sample (16).
    put32(kChimeRate * 2);
    put16(2);
    put16(16);
    out += "data";
    put32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The fade falls linearly from 1 towards 0. The peak of 12000 stays inside the int16
        // range, and the cast through int16_t keeps a negative sample's two's-complement bytes.
        const double fade = 1.0 - double(i) / frames;
        const double sample = std::sin(2 * std::numbers::pi * kChimePitch * i / kChimeRate) * fade * 12000;
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(sample)));
    }
    return out;
}

// For example, "driver" reads <fixturesDir>/cobalt/driver.js.
std::optional<std::string> fixtureScript(const std::string& fixturesDir, const std::string& name) {
    return readFixture(std::filesystem::path(fixturesDir) / "cobalt" / (name + ".js"));
}

} // namespace

// A null driver or display means the fixture file is read on each sync request. When incomplete is
// set, the driver is left out of the reply's source. adsServed is both a count and the next ad's
// number.
struct CobaltService::State {
    mutable std::mutex mutex;
    std::string version = kDefaultClientVersion;
    std::optional<std::string> driver, display;
    bool incomplete = false;
    bool disabled = false;
    bool adsUnavailable = false;
    std::size_t adsServed = 0;
};

CobaltService::CobaltService(ServiceHost& host) : state_(std::make_shared<State>()) {
    auto state = state_;
    // Scripts set with setClient take precedence over the fixtures. Both scripts must be available
    // even when incomplete drops the driver, or the reply is 500.
    host.handle("GET", std::string(kCobaltSyncPath), [state, fixturesDir = host.fixturesDir()](const LoggedRequest&) {
        std::lock_guard lock(state->mutex);
        platform::Dictionary source;
        const auto driver = state->driver ? state->driver : fixtureScript(fixturesDir, "driver");
        const auto display = state->display ? state->display : fixtureScript(fixturesDir, "display");
        if (!driver || !display)
            return ServiceReply{500, "missing script fixtures", "text/plain", {}};
        source["display"] = *display;
        if (!state->incomplete)
            source["driver"] = *driver;
        platform::Dictionary clientResponse;
        clientResponse["clientVersion"] = state->version;
        clientResponse["isDisabled"] = state->disabled;
        clientResponse["source"] = std::move(source);
        platform::Dictionary content;
        content["clientResponse"] = std::move(clientResponse);
        platform::Dictionary reply;
        reply["status"] = "AllOkay";
        reply["content"] = std::move(content);
        return ServiceReply{200, platform::Value(std::move(reply)).toJSON(), "application/json", {}};
    });
    // The handler is stored in the host, so the pointer is valid whenever the handler runs.
    ServiceHost* server = &host;
    host.handle("GET", std::string(kCobaltAdPath), [state, server](const LoggedRequest& request) {
        const auto slot = request.queryValue("slot");
        // The slot is checked before the lock, so a bad request uses no ad number.
        if (!slot || !isSafeFixtureName(*slot))
            return ServiceReply{400, "bad slot", "text/plain", {}};
        std::size_t index = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->adsUnavailable)
                return ServiceReply{404, "no ad", "text/plain", {}};
            // Taking and advancing the count under the lock gives concurrent requests distinct
            // numbers: the first gets index 0, so "Ferro Wick Pro" and links ending "?ad=0".
            index = state->adsServed++;
        }
        const DemoAd& ad = kDemoAds[index % std::size(kDemoAds)];
        const std::string number = std::to_string(index);
        // The tap goes through the display script: it asks for a click-through and opens the
        // landing page named in the link. Plain lines in a text of 13 points, no heading or
        // paragraph margins, so the ad's three lines fit the phone's banner (48 points) as well
        // as the full screen; the text keeps clear of the screen's sides, as the client's page
        // gives its body no margin.
        const std::string landing = server->url(std::string(kCobaltLandingPath) + "?ad=" + number);
        const std::string html =
            "<style>.cobalt-ad { font-size: 13px } body { padding: 0 8px }</style>"
            "<div class=\"cobalt-ad\" data-slot=\"" +
            platform::escapeHTML(*slot) + "\"><div><b>" + platform::escapeHTML(ad.headline) +
            "</b></div><div>" + platform::escapeHTML(ad.line) +
            "</div><a href=\"cobalt://ct/?url=" + platform::escapeHTML(platform::percentEncode(landing)) +
            "\">Learn more</a><span id=\"cobalt-sound\" data-file=\"" + kChimeFile + "\"></span></div>";
        // The ad's impression trackers: Base64 texts of their addresses joined by "$$CBURL$$".
        const std::string trackers =
            platform::base64Encode(server->url(std::string(kCobaltImpressionPath) + "?ad=" + number +
                                               "&slot=" + platform::percentEncode(*slot)));
        // An empty archive counts as failure; by then the ad number has already been used.
        const std::string zip = makeZipArchive({{"index.html", html}, {"trackers.txt", trackers}, {kChimeFile, chimeWave()}});
        if (zip.empty())
            return ServiceReply{500, "cannot make the archive", "text/plain", {}};
        return ServiceReply{200, zip, "application/zip", {}};
    });
    // The impression is answered with an empty 200; it is seen only through the host's request
    // log.
    host.handle("GET", std::string(kCobaltImpressionPath), [](const LoggedRequest&) {
        return ServiceReply{200, "", "text/plain", {}};
    });
    host.handle("GET", std::string(kCobaltLandingPath), [](const LoggedRequest& request) {
        const std::string ad = request.queryValue("ad").value_or("");
        // A missing or non-numeric "ad" parses as 0, giving the first ad; ad=4 gives 4 % 3 = 1,
        // "Cloud Locker", the same ad the link's number picked.
        const DemoAd& demo = kDemoAds[static_cast<std::size_t>(std::strtoul(ad.c_str(), nullptr, 10)) % std::size(kDemoAds)];
        return ServiceReply{200,
                            "<html><head><title>" + platform::escapeHTML(demo.headline) + "</title></head><body><h1>" +
                                platform::escapeHTML(demo.headline) + "</h1><p>" + platform::escapeHTML(demo.line) +
                                "</p><p>Thanks for looking.</p></body></html>",
                            "text/html", {}};
    });
}

// Passing nullopt for a script returns it to its fixture file.
void CobaltService::setClient(std::string version, std::optional<std::string> driver,
                              std::optional<std::string> display) {
    std::lock_guard lock(state_->mutex);
    state_->version = std::move(version);
    state_->driver = std::move(driver);
    state_->display = std::move(display);
}

void CobaltService::setIncompleteSource(bool incomplete) {
    std::lock_guard lock(state_->mutex);
    state_->incomplete = incomplete;
}

void CobaltService::setDisabled(bool disabled) {
    std::lock_guard lock(state_->mutex);
    state_->disabled = disabled;
}

// While this is set, ad requests get 404 and the count does not advance.
void CobaltService::setAdsUnavailable(bool unavailable) {
    std::lock_guard lock(state_->mutex);
    state_->adsUnavailable = unavailable;
}

std::size_t CobaltService::adsServed() const {
    std::lock_guard lock(state_->mutex);
    return state_->adsServed;
}

void installCobaltEndpoints(ServiceHost& host) {
    // The handlers hold the service's state; the service object itself may go.
    CobaltService service(host);
}

} // namespace services
