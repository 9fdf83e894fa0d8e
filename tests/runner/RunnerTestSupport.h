#pragma once
// Helpers shared by the runner's tests of the whole application.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cobalt/CBController.h"
#include "cobalt/CBFullScreenAdWindow.h"
#include "cobalt/SwitchboardAdapterCobalt.h"
#include "lumen/BannerView.h"
#include "lumen/NetworkUtilities.h"
#include "lumen/Request.h"
#include "mediation/SwitchboardConfigStore.h"
#include "mediation/SwitchboardView.h"
#include "meridian/MRHandshake.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "runner/Runner.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Window.h"
#include "services/StandardEndpoints.h"
#include "support/LoopbackServices.h"

namespace runnertest {

// Taps the middle of `view` when it is on a window, else the middle of `slot`: a banner is
// tapped at the network's own view while it shows, at the slot otherwise.
inline void tapViewOrSlot(const std::shared_ptr<platform::View>& view,
                          const std::shared_ptr<platform::View>& slot) {
    const std::shared_ptr<platform::View>& target = view && view->window() ? view : slot;
    const platform::Rect r = target->convertRectTo(target->bounds(), nullptr);
    platform::Application::shared().simulateTap({r.midX(), r.midY()});
}

// Lets the clock run a second at a time until `done`, at most `limit` seconds; whether it came.
inline bool runUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i)
        runner::waitFor(1, true);
    return done();
}

// The most real time a step of runUntilBroughtAbout waits for work its settle wrote off.
inline constexpr double kWrittenOffWaitSeconds = 60;

// Like runUntil, for what work already in flight brings about (a request reaching the services):
// when a second's settle wrote that work off as silent (a machine loaded to several times its
// processors can keep a loopback request from its server past the settle's silence limit, and
// the clock then runs on without it), the step waits for `done` in real time, at most
// kWrittenOffWaitSeconds, before the clock moves on, so the clock's seconds are not spent
// before the work they wait for has come.
inline bool runUntilBroughtAbout(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i) {
        const auto writtenOff = platform::RunLoop::writeOffCount();
        runner::waitFor(1, true);
        if (!done() && platform::RunLoop::writeOffCount() != writtenOff)
            platform::RunLoop::main().runUntil(done, kWrittenOffWaitSeconds);
    }
    return done();
}

// How many times `part` stands in `text`, none overlapping.
inline int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A device's name in test names: "Phone" or "Tablet".
inline std::string deviceName(platform::DeviceProfile device) {
    return device == platform::DeviceProfile::Phone ? "Phone" : "Tablet";
}

// Starts as on a fresh device: no configuration or client state kept from an earlier run in
// this process, and the standard services installed on `services`.
inline void startAsOnAFreshDevice(fwtest::LoopbackServices& services) {
    mediation::SwitchboardConfigStore::resetStore();
    mediation::SwitchboardView::resetClassStateForTesting();
    lumen::LMNNetworkChecker::resetForTesting();
    lumen::LMNIdentifierUtilities::resetForTesting();
    lumen::LMNNetworkUtilities::resetForTesting();
    lumen::LMNObjectPrivate::resetForTesting();
    meridian::MRHandshake::resetForTesting();
    cobalt::CBFullScreenAdWindow::resetForTesting();
    cobalt::CBController::resetForTesting();
    cobalt::SwitchboardAdapterCobalt::resetForTesting();
    services::installStandardEndpoints(services.host());
}

// Answers every configuration request with these networks ("rations" entries, comma-joined),
// a 30 s refresh and the banner transition `transition` (0: none; the fixtures' own is 1).
inline void serveNetworks(fwtest::LoopbackServices& services, const std::string& rations,
                          int transition = 0) {
    const std::string config = std::string(R"({"extra":{"refresh_interval":30,"transition":)") +
                               std::to_string(transition) + R"(},"rations":[)" + rations + "]}";
    services.handle("GET", "/switchboard/getInfo.php", [config](const services::LoggedRequest&) {
        return services::ServiceReply{200, config, "application/json", {}};
    });
}

// Answers the news requests (phone and tablet) with 404: no news panel opens over the drive.
inline void serveNoNews(fwtest::LoopbackServices& services) {
    for (const char* path :
         {"/applications/newNews/newNewsPhone.php", "/applications/newNews/newNewsPad.php"})
        services.setFault(path, services::Fault::errorStatus(404));
}

// Answers the custom ad request with an ad (the phone key has none of its own among the
// fixtures) that links to the services' landing page and reports to their metrics address.
inline void serveCustomAd(fwtest::LoopbackServices& services) {
    std::string base = services.baseURL();
    services.handle("GET", "/switchboard/custom.php", [base](const services::LoggedRequest&) {
        return services::ServiceReply{
            200,
            R"({"ad_text":"","redirect_url":")" + base + R"(/landing/banner.html","metrics_url":")" + base +
                R"(/switchboard/customclick.php?ad=e2e","ad_type":1,"launch_type":2,"webview_animation_type":7,)"
                R"("img_url":")" +
                base + R"(/switchboard/custom/images/banner.png"})",
            "application/json",
            {}};
    });
}

// Answers the custom ad request with an icon ad (ad type 2): its picture beside the words
// "Notes that keep", linking to the services' landing page.
inline void serveCustomIconAd(fwtest::LoopbackServices& services) {
    const std::string base = services.baseURL();
    services.handle("GET", "/switchboard/custom.php", [base](const services::LoggedRequest&) {
        return services::ServiceReply{
            200,
            R"({"ad_text":"Notes that keep","redirect_url":")" + base +
                R"(/landing/banner.html","metrics_url":")" + base +
                R"(/switchboard/customclick.php?ad=icon","ad_type":2,"launch_type":2,"webview_animation_type":7,)"
                R"("img_url":")" +
                base + R"(/switchboard/custom/images/banner.png"})",
            "application/json",
            {}};
    });
}

// Answers the launch pop-up's requests (phone and tablet) with a promotion to show (the
// fixtures' reply shows none): its picture is a plain box, as any server's may be.
inline void servePopUpPromotion(fwtest::LoopbackServices& services) {
    const std::string reply = R"({"calledApp":[{"adStatus":true,"adNetStatus":true}],"adsData":[)"
                              R"({"appIdentity":"promoted://","imageLink":")" +
                              services.url("/promo/images/popup-1.png") +
                              R"(","id":"41","adFullLink":"http://store.example/promoted-app"}]})";
    for (const char* path :
         {"/applications/popupAds/iPhonePopupAdsNew.php", "/applications/popupAds/iPadPopupAdsNew.php"})
        services.handle("GET", path, [reply](const services::LoggedRequest&) {
            return services::ServiceReply{200, reply, "application/json", {}};
        });
}

// The text screen and `tap` follow one rule: every label the text screen brackets ("[Done]",
// "[<close.png>]" for a picture) is one `tap` can press, and every view shown that `tap`
// presses by its own label (a button, the banner slot) shows that label in brackets on the text
// screen. A switch's "[on]" and "[off]" are its state, not a label.
inline ::testing::AssertionResult tapsMatchTheTextScreen() {
    const std::string screen = platform::TextRenderer::renderScreen();
    std::vector<std::string> problems;
    for (std::size_t open = screen.find('['); open != std::string::npos; open = screen.find('[', open + 1)) {
        std::size_t close = screen.find_first_of("]\n", open + 1);
        if (close == std::string::npos || screen[close] != ']')
            continue;
        std::string label = screen.substr(open + 1, close - open - 1);
        if (label == "on" || label == "off" || label.empty())
            continue;
        if (label.size() > 2 && label.front() == '<' && label.back() == '>')
            label = label.substr(1, label.size() - 2);
        if (!platform::HitTesting::findTappable(label))
            problems.push_back("\"[" + label + "]\" shows, but tap cannot press it");
    }
    // Buttons and labelled views that are no controls, as the screen's list holds them; the
    // other controls show what they hold (a switch its state, a field its placeholder, a
    // segment its title).
    std::vector<std::shared_ptr<platform::View>> labelled;
    for (const auto& v : platform::HitTesting::shownViews()) {
        bool control = std::dynamic_pointer_cast<platform::Control>(v) != nullptr;
        bool button = std::dynamic_pointer_cast<platform::Button>(v) != nullptr;
        if (!v->accessibilityLabel().empty() && (button || !control))
            labelled.push_back(v);
    }
    for (const auto& view : labelled) {
        const std::string label = view->accessibilityLabel();
        auto found = platform::HitTesting::findTappable(label);
        if (found && found->view == view && screen.find("[" + label + "]") == std::string::npos &&
            screen.find("[<" + label + ">]") == std::string::npos)
            problems.push_back("tap presses \"" + label + "\", but the text screen does not mark it");
    }
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems)
        failure << p << "\n";
    return failure << screen;
}

} // namespace runnertest
