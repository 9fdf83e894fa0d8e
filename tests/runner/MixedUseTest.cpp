// An hour of mixed use of the whole application on the default services, as a person leaves
// it running and comes back to it now and then: every 25 s one of a tap on the ad followed by
// the ways back from its page, a trip to the background and back, two taps on Storage, or a
// look at the screen, drawn from a seed. Through all of it every network of the default
// configuration keeps delivering ads: none falls silent for good while the others go on.
// What each network delivered is read from the console, as a person running `ferrowick` reads
// it: "Received ad from Network: <name>" and "Failed to receive ad from Network: <name> : ...".
// Time moves on the manual clock only, so a seed replays the same run.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardConfig.h"
#include "mediation/SwitchboardView.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "promo/AdViewController.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"
#include "support/MixedUseSteps.h"

namespace {

// About an hour on the clock: each round is a 25 s wait and one of the mixed-use steps.
constexpr int kRounds = 100;

// A network has fallen silent for good when the run ends with it failing this many requests
// in a row since its last ad (a working network of the default services fails one now and
// then, never a string of them)...
constexpr int kFailuresInARowWhenSilent = 5;
// ...or with this many ads of the other networks since its last one (or since the start, when
// it never delivered): a network that is no longer even asked. Each network of the default
// configuration opens about one cycle in six or more, so a working one is not passed over
// this often by chance...
constexpr int kOthersAdsWhenSilent = 60;
// ...or with no ad of its own for this long on the clock: the slot itself no longer asks.
constexpr double kSilentStretchSeconds = 25 * 60;
// The rounds with their steps and settles come to 54–60 minutes on the clock for the seeds below.
constexpr double kLeastRunSeconds = 50 * 60;

constexpr std::string_view kReceivedLine = "Received ad from Network: ";
constexpr std::string_view kFailedLine = "Failed to receive ad from Network: ";
// A cap in real time on the wait for the banner host, which comes after a loopback reply.
constexpr double kSlotWaitLimitSeconds = 20.0;

struct MixedUseCase {
    platform::DeviceProfile device;
    std::uint32_t seed;
};

constexpr MixedUseCase kCases[] = {
    {platform::DeviceProfile::Phone, 3},
    {platform::DeviceProfile::Phone, 13},
    {platform::DeviceProfile::Tablet, 3},
    {platform::DeviceProfile::Tablet, 5},
    {platform::DeviceProfile::Tablet, 11},
};

// What the console says of each request's outcome, in order: the network, whether it
// delivered an ad, and when.
class Outcomes {
public:
    struct Outcome {
        std::string network;
        bool delivered;
        double at; // on the clock
    };

    Outcomes() {
        previous_ = platform::setLogSink([this](std::string_view line) {
            if (line.starts_with(kReceivedLine))
                add(std::string(line.substr(kReceivedLine.size())), true);
            else if (line.starts_with(kFailedLine)) {
                line.remove_prefix(kFailedLine.size());
                add(std::string(line.substr(0, line.find(" : "))), false);
            }
        });
    }
    ~Outcomes() { platform::setLogSink(std::move(previous_)); }
    Outcomes(const Outcomes&) = delete;
    Outcomes& operator=(const Outcomes&) = delete;

    std::vector<Outcome> all() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    void add(std::string network, bool delivered) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back({std::move(network), delivered, platform::Clock::current().now()});
    }

    mutable std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    platform::LogSink previous_;
};

class MixedUse : public apptest::AppTest, public ::testing::WithParamInterface<MixedUseCase> {
protected:
    void SetUp() override {
        runnertest::startAsOnAFreshDevice(services_);
        platform::Device::setProfile(GetParam().device);
        addFile("notes.txt", 120);
    }

    void TearDown() override {
        if (platform::Application::shared().applicationState() == platform::ApplicationState::Background)
            platform::Application::shared().enterForeground();
        runner::settle();
    }

    // A way back that is not on screen is a tap that misses, as a person's would: the run
    // goes on.
    void run(const std::string& command) { runner::runCommand(interpreter_, command); }

    fwtest::LoopbackServices services_;
    runner::CommandInterpreter interpreter_{[](double seconds) { runner::waitFor(seconds, true); }};
};

TEST_P(MixedUse, EveryNetworkOfTheDefaultConfigurationStillDeliversAtTheEnd) {
    Outcomes outcomes;
    launch();
    auto slotConfigured = [] {
        auto slot = app::adView ? app::adView->mediationView() : nullptr;
        return slot && slot->config() && !slot->config()->adNetworkConfigs().empty();
    };
    ASSERT_TRUE(platform::RunLoop::main().runUntil(slotConfigured, kSlotWaitLimitSeconds));
    auto slot = app::adView->mediationView();
    // The slot draws its networks from the seed too, so a seed replays the same ads.
    slot->setRandomSource([draws = std::mt19937(GetParam().seed)]() mutable { return draws(); });
    std::vector<std::string> networks;
    for (const auto& entry : slot->config()->adNetworkConfigs())
        networks.push_back(entry->networkName());
    ASSERT_FALSE(networks.empty());
    const double start = platform::Clock::current().now();

    std::mt19937 rng(GetParam().seed);
    for (int round = 0; round < kRounds; ++round) {
        run(fwtest::kRoundWait);
        for (const char* command : fwtest::kMixedUseSteps[rng() % fwtest::kMixedUseSteps.size()])
            run(command);
    }

    // Per network, at the end: its ads, its failed requests since its last ad, the other
    // networks' ads since then, and when it was.
    struct Tally {
        int ads = 0;
        int failuresSinceLastAd = 0;
        int othersAdsSinceLastAd = 0;
        double lastAdAt = 0;
    };
    std::map<std::string, Tally> tally;
    for (const auto& name : networks)
        tally[name].lastAdAt = start;
    for (const auto& outcome : outcomes.all()) {
        Tally& own = tally[outcome.network];
        if (!outcome.delivered) {
            ++own.failuresSinceLastAd;
            continue;
        }
        for (auto& [name, t] : tally)
            if (name != outcome.network)
                ++t.othersAdsSinceLastAd;
        ++own.ads;
        own.failuresSinceLastAd = 0;
        own.othersAdsSinceLastAd = 0;
        own.lastAdAt = outcome.at;
    }
    const double end = platform::Clock::current().now();
    // The run spans the hour it stands for: waits that moved no time would leave every network
    // "delivering" for want of a stretch long enough to fall silent in.
    EXPECT_GE(end - start, kLeastRunSeconds);
    std::string summary;
    for (const auto& name : networks) {
        const Tally& t = tally[name];
        summary += "  " + name + ": " + std::to_string(t.ads) + " ads; the last " +
                   std::to_string(static_cast<int>((end - t.lastAdAt) / 60)) +
                   " min before the end, and since, " + std::to_string(t.failuresSinceLastAd) +
                   " failed requests and " + std::to_string(t.othersAdsSinceLastAd) + " ads of the others\n";
    }
    for (const auto& name : networks) {
        const Tally& t = tally[name];
        EXPECT_TRUE(t.failuresSinceLastAd < kFailuresInARowWhenSilent &&
                    t.othersAdsSinceLastAd < kOthersAdsWhenSilent && end - t.lastAdAt < kSilentStretchSeconds)
            << name << " fell silent for good (seed " << GetParam().seed << ", "
            << static_cast<int>((end - start) / 60) << " min on the clock):\n"
            << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MixedUse, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.device == platform::DeviceProfile::Phone ? "Phone" : "Tablet") + "Seed" +
           std::to_string(info.param.seed);
});

} // namespace
