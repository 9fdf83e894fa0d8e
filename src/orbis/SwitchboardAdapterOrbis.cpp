/*
 * Connects a mediation slot to one Orbis banner. getAd creates the banner with this adapter as its
 * delegate and keeps it as the network view. The banner then asks its questions through responds
 * and the question methods, which forward each one to the slot's host or its configs. Banner
 * notices go back to the slot through takeOutcome, so the slot hears one received-or-failed
 * outcome per adapter. The one exception is a stopped shown ad, which may fail after its success.
 * stopBeingDelegate detaches the banner so that none of these notices arrive any more.
 */
#include "orbis/SwitchboardAdapterOrbis.h"

#include "platform/foundation/Numbers.h"

#include <array>

#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardConfig.h"
#include "mediation/SwitchboardDelegate.h"
#include "mediation/SwitchboardViewInterface.h"
#include "orbis/OrbisAdView.h"

namespace orbis {

namespace {

const mediation::SwitchboardAdapterRegistrar<SwitchboardAdapterOrbis> kRegistrar;

// Gender codes given to the banner. UserInfo treats 0 as unanswered and asks again on its next
// update.
constexpr int kMale = 1;
constexpr int kFemale = 2;
constexpr int kNoGender = 0;

// Banner questions that the adapter hides when the slot's host lacks the named item.
struct HiddenQuestion {
    std::string_view bannerQuestion;
    std::string_view hostItem;
};
constexpr std::array<HiddenQuestion, 11> kHiddenQuestions = {{
    {"currentLocation", "locationInfo"},
    {"postalCode", "postalCode"},
    {"areaCode", "areaCode"},
    {"dateOfBirth", "dateOfBirth"},
    {"gender", "gender"},
    {"keywords", "keywords"},
    {"income", "incomeLevel"},
    {"education", "orbisEducation"},
    {"ethnicity", "orbisEthnicity"},
    {"age", "dateOfBirth"},
    {"interests", "orbisInterests"},
}};

// What the adapter implements of the banner's protocol; the rest answers false.
constexpr std::array<std::string_view, 19> kImplemented = {
    "siteId",
    "rootViewControllerForAd",
    "testMode",
    "isLocationInquiryAllowed",
    "currentLocation",
    "postalCode",
    "areaCode",
    "dateOfBirth",
    "gender",
    "keywords",
    "income",
    "education",
    "ethnicity",
    "age",
    "interests",
    "adReceivedNotification:",
    "adFailedNotification:",
    "adModalScreenDisplayNotification:",
    "adModalScreenDismissNotification:",
};

// Returns nullopt when there is no host or the host lacks the item; otherwise it calls the host's
// member function. For example, a host without "postalCode" makes postalCode() answer nullopt
// without calling anything.
template <typename T, typename Q>
std::optional<T> askHost(const std::shared_ptr<mediation::SwitchboardDelegate>& host, std::string_view item,
                         Q question) {
    if (!host || !host->responds(item))
        return std::nullopt;
    return ((*host).*question)();
}

} // namespace

// Matches only the exact lowercase letters. "F", "female" or no answer all give kNoGender.
int SwitchboardAdapterOrbis::genderNumber(const std::optional<std::string>& gender) {
    if (gender == "f")
        return kFemale;
    if (gender == "m")
        return kMale;
    return kNoGender;
}

// Null when no network view is set or the view is not an OrbisAdManager.
OrbisAdManager* SwitchboardAdapterOrbis::banner() const {
    return dynamic_cast<OrbisAdManager*>(adNetworkView().get());
}

void SwitchboardAdapterOrbis::getAd() {
    // Aliasing constructor: the pointer shares the adapter's own control block but points at its
    // OrbisAdDelegate base, so no second owner of the adapter is created.
    std::shared_ptr<OrbisAdDelegate> self(shared_from_this(), static_cast<OrbisAdDelegate*>(this));
    auto made = OrbisAdView::startOrbisAdEngineAttachedDelegate(self);
    // Stored even when null, so a refused banner also clears any earlier view.
    setAdNetworkView(made);
    // A refused delegate counts as this adapter's one outcome and is reported as a failure with no
    // error.
    if (!made && takeOutcome())
        if (auto slot = switchboardView())
            slot->adapterDidFailAd(*this, std::nullopt);
}

void SwitchboardAdapterOrbis::stopBeingDelegate() {
    // The banner stops notifying, but the ad it shows stays on screen.
    if (auto* b = banner())
        b->setDelegate(nullptr);
}

// True only on the first call. Nothing in this file clears outcomeReported_, so every later
// success or failure is dropped.
bool SwitchboardAdapterOrbis::takeOutcome() {
    if (outcomeReported_)
        return false;
    outcomeReported_ = true;
    return true;
}

// A name outside kImplemented answers false. A hidden question answers whether the host has its
// item, and any other implemented name answers true. For example, "gender" with a host lacking
// "gender" gives false; "siteId" gives true.
bool SwitchboardAdapterOrbis::responds(std::string_view selector) const {
    bool implemented = false;
    for (auto name : kImplemented)
        implemented = implemented || name == selector;
    if (!implemented)
        return false;
    for (const auto& row : kHiddenQuestions)
        if (row.bannerQuestion == selector) {
            auto host = switchboardDelegate();
            return host && host->responds(row.hostItem);
        }
    return true;
}

std::optional<std::string> SwitchboardAdapterOrbis::siteId() {
    auto host = switchboardDelegate();
    // The host's own app ID comes first. Without it the network config's pubId is used, and with
    // neither the answer is nullopt.
    if (host && host->responds("orbisAppID"))
        return host->orbisAppID();
    return networkConfig() ? networkConfig()->pubId() : std::nullopt;
}

std::shared_ptr<platform::ViewController> SwitchboardAdapterOrbis::rootViewControllerForAd() {
    auto host = switchboardDelegate();
    return host ? host->viewControllerForPresentingModalView() : nullptr;
}

std::optional<bool> SwitchboardAdapterOrbis::testMode() {
    // A missing host or item gives false instead of nullopt.
    return askHost<bool>(switchboardDelegate(), "switchboardTestMode",
                         &mediation::SwitchboardDelegate::switchboardTestMode)
        .value_or(false);
}

std::optional<bool> SwitchboardAdapterOrbis::isLocationInquiryAllowed() {
    // False when there is no switchboard config.
    return switchboardConfig() && switchboardConfig()->locationOn();
}

std::optional<platform::Location> SwitchboardAdapterOrbis::currentLocation() {
    return askHost<platform::Location>(switchboardDelegate(), "locationInfo",
                                       &mediation::SwitchboardDelegate::locationInfo);
}

std::optional<std::string> SwitchboardAdapterOrbis::postalCode() {
    return askHost<std::string>(switchboardDelegate(), "postalCode",
                                &mediation::SwitchboardDelegate::postalCode);
}

std::optional<std::string> SwitchboardAdapterOrbis::areaCode() {
    return askHost<std::string>(switchboardDelegate(), "areaCode", &mediation::SwitchboardDelegate::areaCode);
}

std::optional<platform::Date> SwitchboardAdapterOrbis::dateOfBirth() {
    return askHost<platform::Date>(switchboardDelegate(), "dateOfBirth",
                                   &mediation::SwitchboardDelegate::dateOfBirth);
}

std::optional<int> SwitchboardAdapterOrbis::gender() {
    // Never nullopt: a missing host or item passes nullopt to genderNumber, which gives 0.
    return genderNumber(
        askHost<std::string>(switchboardDelegate(), "gender", &mediation::SwitchboardDelegate::gender));
}

std::optional<std::string> SwitchboardAdapterOrbis::keywords() {
    auto value = askHost<platform::Value>(switchboardDelegate(), "keywords",
                                          &mediation::SwitchboardDelegate::keywords);
    // Only a string value is passed on; any other value type gives nullopt.
    if (value && value->string())
        return *value->string();
    return std::nullopt;
}

std::optional<unsigned> SwitchboardAdapterOrbis::income() {
    auto value = askHost<std::uint64_t>(switchboardDelegate(), "incomeLevel",
                                        &mediation::SwitchboardDelegate::incomeLevel);
    if (!value)
        return std::nullopt;
    // saturatingCast is used so that a value too large for unsigned is not passed on unchanged.
    return platform::saturatingCast<unsigned>(*value);
}

std::optional<int> SwitchboardAdapterOrbis::education() {
    auto value = askHost<std::uint64_t>(switchboardDelegate(), "orbisEducation",
                                        &mediation::SwitchboardDelegate::orbisEducation);
    if (!value)
        return std::nullopt;
    return platform::saturatingCast<int>(*value);
}

std::optional<int> SwitchboardAdapterOrbis::ethnicity() {
    auto value = askHost<std::uint64_t>(switchboardDelegate(), "orbisEthnicity",
                                        &mediation::SwitchboardDelegate::orbisEthnicity);
    if (!value)
        return std::nullopt;
    return platform::saturatingCast<int>(*value);
}

std::optional<int> SwitchboardAdapterOrbis::age() {
    auto host = switchboardDelegate();
    // Gated on the host's birth date, because helperCalculateAge has no other source for age.
    if (!host || !host->responds("dateOfBirth"))
        return std::nullopt;
    return helperCalculateAge();
}

std::optional<std::string> SwitchboardAdapterOrbis::interests() {
    return askHost<std::string>(switchboardDelegate(), "orbisInterests",
                                &mediation::SwitchboardDelegate::orbisInterests);
}

void SwitchboardAdapterOrbis::adReceivedNotification(OrbisAdManager& banner) {
    // Notices from another banner are ignored, and only the first outcome reaches the slot.
    if (!isOwnBanner(banner) || !takeOutcome())
        return;
    if (auto slot = switchboardView())
        slot->adapterDidReceiveAdView(*this, adNetworkView());
}

void SwitchboardAdapterOrbis::adFailedNotification(OrbisAdManager& banner) {
    // A shown ad whose page was stopped fails after its success: the slot moves on.
    if (!isOwnBanner(banner) || (!takeOutcome() && !banner.shownAdStopped()))
        return;
    if (auto slot = switchboardView())
        slot->adapterDidFailAd(*this, std::nullopt);
}

void SwitchboardAdapterOrbis::adModalScreenDisplayNotification(OrbisAdManager& banner) {
    // Modal notices bypass takeOutcome, so each click can forward a display notice and a dismiss
    // notice.
    if (isOwnBanner(banner))
        helperNotifyDelegateOfFullScreenModal();
}

void SwitchboardAdapterOrbis::adModalScreenDismissNotification(OrbisAdManager& banner) {
    if (isOwnBanner(banner))
        helperNotifyDelegateOfFullScreenModalDismissal();
}

} // namespace orbis
