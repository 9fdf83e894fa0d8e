/*
 * Turns the host delegate's demographic and location answers into request data for a Meridian
 * banner, creates that banner with the adapter as its delegate, and passes the banner's outcome on
 * to the mediation slot. getAd fills requestData_ through responds and the getters, then creates
 * the banner. While the banner is being created, the first outcome is held in
 * outcomeDuringCreation_ and reported once setAdNetworkView has made the banner the adapter's
 * view. takeOutcome and outcomeReported_ let only the first outcome through; received_ then
 * permits a single failure after a stopped page. stopBeingDelegate detaches the banner and must
 * follow any use that still needs the banner's modal notices.
 */
#include "meridian/SwitchboardAdapterMeridian.h"

#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardDelegate.h"
#include "mediation/SwitchboardLog.h"
#include "mediation/SwitchboardViewInterface.h"
#include "meridian/MRAdView.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Device.h"

#include <utility>

namespace meridian {

namespace {

// A namespace-scope object, so it is constructed during static initialization, before main runs.
const mediation::SwitchboardAdapterRegistrar<SwitchboardAdapterMeridian> kRegistrar;

constexpr std::string_view kVendorKey = "vendor";
constexpr std::string_view kVendor = "switchboard";
// Used when the host does not answer meridianAdType, or answers it with nullopt.
constexpr int kDefaultAdType = 1;
// getAd uses this frame for the phone idiom and kTabletFrame for every other idiom.
constexpr platform::Rect kPhoneFrame{0, 0, 320, 53};
constexpr platform::Rect kTabletFrame{0, 0, 728, 90};

// Host gender answers and the "sex" values they become; anything else is "".
struct SexRow {
    std::string_view gender;
    std::string_view sex;
};
// Matching is exact and case-sensitive: "m" becomes "M", while "M", "male" or no answer all give
// "".
constexpr std::array<SexRow, 2> kSexes = {{{"m", "M"}, {"f", "F"}}};

} // namespace

// Reports whether the host can feed a getter; getAd adds a request key only when this is true, and
// any getter name not listed here gives false.
bool SwitchboardAdapterMeridian::responds(std::string_view getter) const {
    auto host = switchboardDelegate();
    if (!host)
        return false;
    if (getter == "latitude" || getter == "longitude")
        return host->responds("locationInfo");
    if (getter == "age")
        return (host->responds("meridianAge") || host->responds("dateOfBirth")) && age() >= 0;
    if (getter == "zipCode")
        return host->responds("postalCode");
    if (getter == "sex")
        return host->responds("gender");
    return false;
}

std::string SwitchboardAdapterMeridian::sex() const {
    auto host = switchboardDelegate();
    // A nullopt gender compares unequal to every row, so it falls through to the empty string.
    auto gender = host && host->responds("gender") ? host->gender() : std::nullopt;
    for (const auto& row : kSexes)
        if (gender == row.gender)
            return std::string(row.sex);
    return {};
}

std::optional<std::string> SwitchboardAdapterMeridian::zipCode() const {
    auto host = switchboardDelegate();
    return host && host->responds("postalCode") ? host->postalCode() : std::nullopt;
}

// meridianAge is preferred; if it answers nullopt the date of birth is tried next; -1 means no
// usable answer.
int SwitchboardAdapterMeridian::age() const {
    auto host = switchboardDelegate();
    if (host && host->responds("meridianAge"))
        if (auto answer = host->meridianAge())
            return static_cast<int>(*answer);
    if (host && host->responds("dateOfBirth"))
        return helperCalculateAge();
    return -1;
}

double SwitchboardAdapterMeridian::latitude() const {
    auto host = switchboardDelegate();
    auto location = host && host->responds("locationInfo") ? host->locationInfo() : std::nullopt;
    // Without a location this gives 0, but getAd writes "lat" only when responds("latitude") is
    // true.
    return location ? location->coordinate().latitude : 0;
}

double SwitchboardAdapterMeridian::longitude() const {
    auto host = switchboardDelegate();
    auto location = host && host->responds("locationInfo") ? host->locationInfo() : std::nullopt;
    return location ? location->coordinate().longitude : 0;
}

void SwitchboardAdapterMeridian::getAd() {
    auto host = switchboardDelegate();
    std::optional<std::string> apid;
    // The host's ID takes precedence over the network configuration's pubId; with neither, apid
    // stays nullopt and is passed that way.
    if (host && host->responds("meridianApIDString"))
        apid = host->meridianApIDString();
    else if (networkConfig())
        apid = networkConfig()->pubId();

    // Cleared first so keys from an earlier request, such as a zip the host no longer gives, are
    // not sent again.
    requestData_.clear();
    requestData_[std::string(kVendorKey)] = std::string(kVendor);
    if (responds("zipCode"))
        if (auto zip = zipCode())
            requestData_["zip"] = *zip;
    if (responds("age"))
        requestData_["age"] = platform::formatString("%d", age());
    if (responds("sex"))
        requestData_["sex"] = sex();
    if (responds("latitude"))
        requestData_["lat"] = platform::formatString("%lf", latitude());
    if (responds("longitude"))
        requestData_["long"] = platform::formatString("%lf", longitude());

    int type = kDefaultAdType;
    if (host && host->responds("meridianAdType"))
        if (auto answer = host->meridianAdType())
            type = static_cast<int>(*answer);
    // Any idiom other than Phone, including an unknown one, gets the tablet frame.
    bool tablet = platform::Device::current().userInterfaceIdiom() != platform::UserInterfaceIdiom::Phone;
    // The aliasing constructor shares the adapter's ownership while pointing at its MRAdDelegate
    // base; shared_from_this requires the adapter to be owned by a shared_ptr already.
    std::shared_ptr<MRAdDelegate> self(shared_from_this(), static_cast<MRAdDelegate*>(this));
    // The banner may reach an outcome while it is being created (a cached video plays at
    // once, a damaged marker fails at once): it is held until the banner is the adapter's
    // view, then reported.
    creating_ = true;
    std::shared_ptr<MRAdView> banner;
    try {
        banner = MRAdView::adWithFrame(tablet ? kTabletFrame : kPhoneFrame, type, apid, self, true, false);
    } catch (...) {
        // Reset before rethrowing so that later notices are not held for a creation that never
        // finished.
        creating_ = false;
        throw;
    }
    creating_ = false;
    setAdNetworkView(banner);
    // The outcome is reported only after setAdNetworkView, because adRequestSucceeded and
    // adRequestFailed ignore any view that is not adNetworkView(); exchange leaves None for the
    // next getAd.
    auto outcome = std::exchange(outcomeDuringCreation_, Outcome::None);
    if (outcome == Outcome::Received)
        adRequestSucceeded(*banner);
    else if (outcome == Outcome::Failed)
        adRequestFailed(*banner);
}

void SwitchboardAdapterMeridian::stopBeingDelegate() {
    // With no view, or a view of another type, the cast gives null and nothing is done, so a
    // second call is harmless.
    if (auto* banner = dynamic_cast<MRAdView*>(adNetworkView().get())) {
        // An open landing page closes while the adapter still hears it, ending the slot's mark.
        if (auto* generic = dynamic_cast<MRGenericAdView*>(banner))
            generic->closeOverlay();
        // The refresh is stopped and the delegate cleared only after the overlay has closed, so
        // the dismissal notice still reaches this adapter.
        banner->disableAdRefresh();
        banner->setDelegate({});
    }
}

std::optional<platform::Dictionary> SwitchboardAdapterMeridian::requestData() {
    mediation::SBLogDebug("Sending requestData to MR: %@", platform::Value(requestData_));
    // Before the first getAd this returns an empty dictionary.
    return requestData_;
}

bool SwitchboardAdapterMeridian::takeOutcome() {
    // True on the first call only; outcomeReported_ is never cleared here, so each later call
    // gives false.
    if (outcomeReported_)
        return false;
    outcomeReported_ = true;
    return true;
}

void SwitchboardAdapterMeridian::adRequestSucceeded(MRAdView& view) {
    if (creating_) {
        // Only the first outcome during creation is kept: Received followed by Failed stays
        // Received.
        if (outcomeDuringCreation_ == Outcome::None)
            outcomeDuringCreation_ = Outcome::Received;
        return;
    }
    // Notices from a banner that is not the current view are dropped, as are repeated outcomes.
    if (&view != adNetworkView().get() || !takeOutcome())
        return;
    // Records the success so that a single failure after a stopped page can still get through.
    received_ = true;
    if (auto slot = switchboardView())
        slot->adapterDidReceiveAdView(*this, adNetworkView());
}

void SwitchboardAdapterMeridian::adRequestFailed(MRAdView& view) {
    if (creating_) {
        if (outcomeDuringCreation_ == Outcome::None)
            outcomeDuringCreation_ = Outcome::Failed;
        return;
    }
    if (&view != adNetworkView().get())
        return;
    // Trace: after a success, outcomeReported_ and received_ are both true; a failure with stopped
    // scripts passes the checks, clears received_ and reports; a second such failure finds
    // received_ false and returns.
    if (!takeOutcome()) {
        // A received ad whose shown page later had its scripts stopped fails after its
        // success, once, so the slot moves on; other later notices stay ignored.
        auto* generic = dynamic_cast<MRGenericAdView*>(&view);
        if (!received_ || !generic || !generic->htmlAdView()->showingWebView()->scriptsStopped())
            return;
        received_ = false;
    }
    if (auto slot = switchboardView())
        slot->adapterDidFailAd(*this, std::nullopt);
}

} // namespace meridian
