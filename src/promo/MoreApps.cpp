/*
 * Shows a page of up to kRowCount promoted apps, each row a picture that opens the app's link when
 * tapped. viewDidLoad lays the page out, fills the rows with "loading" placeholders and calls
 * dataRetreive, which starts the list fetch and a fallback timer. Whichever comes first decides
 * the rows: the timer puts in "unable" rows through loadCancelData, the reply puts in real entries
 * through jsonDataReturn. Each table row gets an AsyncImageView that downloads its picture and
 * reports to loadImage, which adds the tappable button, records the row's serial and, once
 * kRowCount results are in, sends the impression report. The file-scope flags and counters below
 * are shared by every MoreApps and AsyncImageView.
 */
#include "promo/MoreApps.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "promo/AsyncAdData.h"
#include "promo/PromotionService.h"

namespace promo {

// Set by back() and cleared by viewDidLoad; while true, image views cancel their downloads and
// report() drops every result.
bool isBack = false;
// Set when the fallback timer has put in "unable" rows; jsonDataReturn then leaves the list as it
// is until a retry clears it.
bool isTimeOut = false;
// Stays true until the list holds kRowCount rows; while true, the fallback timer may still replace
// the list.
bool isInitial = true;
// One slot per row, -1 until that row reports. loadImage writes 0 for a failed row and the entry's
// serial otherwise; impressionUpdate sends the slots and go2iTunes reads 0 as "load again".
int appId1 = -1, appId2 = -1, appId3 = -1, appId4 = -1;
// Image results since the last list change; loadImage schedules the impression report once it
// reaches kRowCount.
int counter = 0;

namespace {

// Name of the delayed open that go2iTunes schedules.
constexpr std::string_view kGotoItuneName = "gotoItune";
// Inclusive range of HTTP statuses whose body is decoded as a picture.
constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;
// Body cap given to each row's connection.
constexpr std::int64_t kMaxRowImageBytes = 4 * 1024 * 1024;
// Reserved on the first chunk so that small pictures grow the buffer few times.
constexpr std::size_t kInitialImageCapacity = 2048;

// Frames on the 320 × 480 phone page; PageLayout scales them to the real view.
constexpr platform::Rect kBackgroundFrame{0, 0, 320, 480};
constexpr platform::Rect kCloseFrame{275, 3, 40, 40};
constexpr platform::Rect kTableFrame{10, 46, 300, 426};
constexpr platform::Rect kRowImageFrame{0, 2, 300, 100};
// Title and spinner geometry, in the image view's own bounds; the spinner sits 10 points below the
// middle.
constexpr double kTitleTop = 10;
constexpr double kTitleHeight = 40;
constexpr double kTitleFontSize = 15;
constexpr double kSpinnerSize = 20;
constexpr double kSpinnerDrop = 10;
constexpr std::string_view kBackgroundImage = "BackgroundMore.png";
constexpr std::string_view kCloseImage = "CrossMore.png";
constexpr std::string_view kCloseHighlightedImage = "CrossMore_H.png";
constexpr std::string_view kPlaceholderImage = "Placeholder.png";

// Members of the reply and of its entries.
constexpr std::string_view kMoreAppsKey = "moreApps";
// Entry members: the identity is checked against installed apps, and the serial goes into the
// reports.
constexpr std::string_view kAppIdentityKey = "appIdentity";
constexpr std::string_view kAppIdKey = "appId";
constexpr std::string_view kAppNameKey = "appName";
constexpr std::string_view kImageLinkKey = "imageLink";
constexpr std::string_view kAppLinkKey = "appLink";
constexpr std::string_view kSerialKey = "serial";

// Maps a row to its global slot, for example row 2 → &appId3; a negative row or one of kRowCount
// or more gives nullptr.
int* rowAppId(int row) {
    static int* const kRows[MoreApps::kRowCount] = {&appId1, &appId2, &appId3, &appId4};
    return row >= 0 && row < MoreApps::kRowCount ? kRows[row] : nullptr;
}

// Gives a member as text: an integer that is not a string is printed (17 → "17"), a string comes
// back as it is, and a missing member gives "".
std::string memberText(const platform::Value& entry, std::string_view key) {
    const platform::Value* v = entry.find(key);
    if (!v)
        return {};
    if (auto n = v->integer(); n && !v->isString())
        return std::to_string(*n);
    return v->stringOr("");
}

// String serials go through platform::intValue, numbers are saturated into int, and a missing
// member gives 0, the same value a failed row writes into its slot.
int serialOf(const platform::Value& entry) {
    const platform::Value* v = entry.find(kSerialKey);
    if (!v)
        return 0;
    if (v->isString())
        return platform::intValue(*v->string());
    return platform::saturatingCast<int>(v->intOr(0));
}

// Each row has its own reuse identifier ("Cell0", "Cell1", …), so a dequeued cell is always the
// one that row had before, still holding its loader or button.
std::string cellIdentifier(int row) {
    return platform::formatString("Cell%d", row);
}

} // namespace

// ---------------------------------------------------------------- AsyncImageView

AsyncImageView::AsyncImageView(const platform::Rect& frame) : platform::View(frame) {}

// The connection holds this view only weakly, so a running download is cancelled here.
AsyncImageView::~AsyncImageView() {
    if (connection_)
        connection_->cancel();
}

// Stops and drops any connection and throws away the partial body; calling it with nothing running
// does nothing.
void AsyncImageView::cancel() {
    if (connection_)
        connection_->cancel();
    connection_.reset();
    data_.clear();
}

void AsyncImageView::loadImageFromURL(const std::string& url, const std::string& title,
                                      const platform::IndexPath& path) {
    platform::logLine(platform::formatString("Str: %s   Tag: %d", url.c_str(), tag()));
    // Kept so that report() tells the delegate which row the result is for.
    path_ = path;
    // Only the front subview goes, which is the placeholder of an earlier load.
    if (!subviews().empty())
        subviews().front()->removeFromSuperview();
    // A kNoImage link is not fetched. Its failure is reported on a later run loop pass, after
    // cellForRowAtIndexPath has handed the cell to the table, and through a weak pointer, so a
    // view freed by then reports nothing.
    if (url == kNoImage) {
        platform::logLine("unable to load");
        std::weak_ptr<AsyncImageView> weak = std::static_pointer_cast<AsyncImageView>(sharedView());
        platform::RunLoop::main().perform([weak] {
            if (auto self = weak.lock())
                self->myImage();
        });
        return;
    }
    auto placeholder = std::make_shared<platform::ImageView>(platform::Image::named(kPlaceholderImage));
    placeholder->setFrame(frame());
    placeholder->setContentMode(platform::ContentMode::ScaleToFill);
    addSubview(placeholder);
    auto label = std::make_shared<platform::Label>(platform::Rect(0, kTitleTop, bounds().width(), kTitleHeight));
    label->setBackgroundColor(platform::Color::clearColor());
    label->setFont(platform::Font::boldSystemFont(kTitleFontSize));
    label->setTextColor(platform::Color::whiteColor());
    label->setTextAlignment(platform::TextAlignment::Center);
    label->setText(title);
    addSubview(label);
    auto spinner = std::make_shared<platform::View>(platform::Rect(0, 0, kSpinnerSize, kSpinnerSize));
    spinner->setAccessibilityLabel("Loading");
    spinner->setCenter({bounds().width() / 2, bounds().height() / 2 + kSpinnerDrop});
    addSubview(spinner);

    // Runs after the new views are built and drops any earlier connection and its buffered data
    // before a new fetch starts.
    cancel();
    // A "Loading..." row waits for the list: its link is no picture to fetch. Fetching it would
    // fail at once, give the row a retry button that the list's rows then keep, and count four
    // bogus results toward the impression report.
    if (url.empty() || url == kLoadingLink)
        return;
    // A link that does not parse fails the same deferred way as kNoImage.
    auto parsed = platform::URL::parse(platform::percentEscapeURLString(url));
    if (!parsed) {
        std::weak_ptr<AsyncImageView> weak = std::static_pointer_cast<AsyncImageView>(sharedView());
        platform::RunLoop::main().perform([weak] {
            if (auto self = weak.lock())
                self->myImage();
        });
        return;
    }
    platform::URLRequest request(*parsed, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, kTimeout);
    std::shared_ptr<AsyncImageView> self = std::static_pointer_cast<AsyncImageView>(sharedView());
    // The connection calls back this view's connection… methods; connection_ keeps the connection
    // alive until it finishes or is cancelled.
    connection_ = platform::URLConnection::create(request, self, false, platform::URLConnection::DelegateHold::Weak);
    connection_->setMaximumBodyLength(kMaxRowImageBytes);
    connection_->start();
    // If the page was closed while the download was being set up, the download is stopped at once.
    if (isBack)
        cancel();
}

void AsyncImageView::connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) {
    // Read in connectionDidFinishLoading to choose between decoding the body and reporting a
    // failure.
    statusOK_ = response.statusCode() >= kFirstSuccessStatus && response.statusCode() <= kLastSuccessStatus;
}

void AsyncImageView::connectionDidReceiveData(platform::URLConnection&, const platform::Data& data) {
    if (data_.empty())
        data_.reserve(kInitialImageCapacity);
    data_.insert(data_.end(), data.begin(), data.end());
    // A page closed mid-download stops taking data.
    if (isBack)
        cancel();
}

// A good status with a body that is no picture gives a null image with error false; loadImage then
// adds no button for that row.
void AsyncImageView::connectionDidFinishLoading(platform::URLConnection&) {
    connection_.reset();
    if (!subviews().empty())
        subviews().front()->removeFromSuperview();
    if (!statusOK_) {
        data_.clear();
        report(platform::Image::named(kUnloadImage), true);
        return;
    }
    auto image = platform::Image::fromData(data_);
    data_.clear();
    report(image, false);
}

// A network failure ends the same way as a bad status: the unload picture, flagged as an error.
void AsyncImageView::connectionDidFailWithError(platform::URLConnection&, const platform::Error&) {
    connection_.reset();
    data_.clear();
    if (!subviews().empty())
        subviews().front()->removeFromSuperview();
    report(platform::Image::named(kUnloadImage), true);
}

void AsyncImageView::myImage() {
    report(platform::Image::named(kUnloadImage), true);
}

// Single exit of every result; a result after the page closed, or with no delegate, goes nowhere.
void AsyncImageView::report(std::shared_ptr<platform::Image> image, bool error) {
    if (isBack)
        return;
    if (auto d = delegate())
        d->loadImage(image, path_, error);
}

// ---------------------------------------------------------------- MoreApps

MoreApps::~MoreApps() {
    // Timers, fetches and row downloads may still be pending when the controller goes.
    cancelRequests();
}

// Every callback captures this weak pointer, so no callback keeps the controller alive.
std::weak_ptr<MoreApps> MoreApps::weakSelf() {
    return std::static_pointer_cast<MoreApps>(sharedController());
}

// Stops the list fetch, the fallback timer, each row download still alive, and every run loop
// perform aimed at this controller.
void MoreApps::cancelRequests() {
    if (fetcher_)
        fetcher_->cancel();
    fetcher_.reset();
    if (fallbackTimer_)
        fallbackTimer_->invalidate();
    fallbackTimer_.reset();
    for (const auto& weak : imageViews_)
        if (auto v = weak.lock())
            v->cancel();
    imageViews_.clear();
    platform::RunLoop::main().cancelPerforms(this);
}

namespace {

// The page is laid out for the phone's 320 × 480 screen. In a view of another size (the phone's
// own is 20 points shorter, under the status bar; the tablet's is far larger) that layout is
// scaled, the same in both directions, to the largest size that fits the view, and centred in
// it: nothing runs off the screen, and a large screen gets a page of its size. The background
// picture (a plain band over a gradient) fills the whole view behind it.
struct PageLayout {
    platform::Point origin;
    double scale = 1;

    // Example: a 768 × 1024 view gives scale min(2.4, 2.133) = 2.133, a page of 682.7 × 1024, and
    // origin x (768 − 682.7) / 2 = 42.67, y 0.
    static PageLayout inView(const platform::Rect& bounds) {
        PageLayout page;
        page.scale =
            std::min(bounds.width() / kBackgroundFrame.width(), bounds.height() / kBackgroundFrame.height());
        page.origin = {bounds.minX() + (bounds.width() - kBackgroundFrame.width() * page.scale) / 2,
                       bounds.minY() + (bounds.height() - kBackgroundFrame.height() * page.scale) / 2};
        return page;
    }
    // A frame of the phone's page, scaled and placed in the view, on whole points.
    platform::Rect place(const platform::Rect& frame) const {
        // Example at scale 2.133 and origin (42.67, 0): the table frame goes to x 42.67 + 21.33 =
        // 64, y 98.13 → 98, 640 × 908.8 → 909.
        return whole(platform::Rect(origin.x + frame.minX() * scale, origin.y + frame.minY() * scale,
                                    frame.width() * scale, frame.height() * scale));
    }
    // A control of the phone's page keeps its size (a finger's does not change) and its centre's
    // place on the page.
    platform::Rect placeKeepingSize(const platform::Rect& frame) const {
        // Example at the same scale: the close button's centre (295, 23) goes to (672, 49.07),
        // giving a 40 × 40 frame at (652, 29).
        return whole(platform::Rect(origin.x + frame.midX() * scale - frame.width() / 2,
                                    origin.y + frame.midY() * scale - frame.height() / 2, frame.width(),
                                    frame.height()));
    }
    // Each of x, y, width and height is rounded on its own, so an edge may move by up to a point.
    static platform::Rect whole(const platform::Rect& r) {
        return platform::Rect(std::round(r.x()), std::round(r.y()), std::round(r.width()),
                              std::round(r.height()));
    }
};

// Free margins on all sides: the control keeps its size and stays centred when the view is
// resized.
constexpr unsigned kStaysCentred = platform::Autoresizing::FlexibleLeftMargin |
                                   platform::Autoresizing::FlexibleRightMargin |
                                   platform::Autoresizing::FlexibleTopMargin |
                                   platform::Autoresizing::FlexibleBottomMargin;
constexpr unsigned kFillsTheView =
    platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight;

} // namespace

// Resets the shared flags that an earlier page may have left set. The placeholders go in before
// dataRetreive, so the table has rows while it waits.
void MoreApps::viewDidLoad() {
    isBack = false;
    counter = 0;
    closed_ = false;
    auto root = view();
    // The layout is taken once, from the bounds at load; pageScale_ keeps it for the row height
    // and the row frame.
    const PageLayout page = PageLayout::inView(root->bounds());
    pageScale_ = page.scale;
    auto background = std::make_shared<platform::ImageView>(platform::Image::named(kBackgroundImage));
    background->setFrame(root->bounds());
    background->setContentMode(platform::ContentMode::ScaleToFill);
    background->setAutoresizingMask(kFillsTheView);
    root->addSubview(background);

    // A close button on tablets too: without it nobody could leave the page there.
    auto weak = weakSelf();
    auto close = makeCloseButton(
        page.placeKeepingSize(kCloseFrame), "Close", kCloseImage, kCloseHighlightedImage,
        [weak] {
            if (auto self = weak.lock())
                self->back();
        },
        this);
    close->setAutoresizingMask(kStaysCentred);
    root->addSubview(close);

    listOfGameName_.clear();
    myTable_ = std::make_shared<platform::TableView>(page.place(kTableFrame));
    myTable_->setAutoresizingMask(kStaysCentred);
    myTable_->setBackgroundColor(platform::Color::clearColor());
    myTable_->setBounces(true);
    // Depends on pageScale_, which must already be set.
    myTable_->setRowHeight(rowHeight());
    auto self = std::static_pointer_cast<MoreApps>(sharedController());
    myTable_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
    myTable_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
    root->addSubview(myTable_);

    // Reset before the fetch, so both the timer and the reply treat this as a first load.
    isInitial = true;
    isTimeOut = false;
    fillWithPlaceholders(kLoadingTitle, kLoadingTitle);
    dataRetreive();
    platform::ViewController::viewDidLoad();
}

// The phone row height scaled by the page and rounded to whole points.
double MoreApps::rowHeight() const {
    return std::round(kRowHeight * pageScale_);
}

// Placed with a zero origin because it is used in cell coordinates; at scale 2.133 it is 640 × 213
// at (0, 4).
platform::Rect MoreApps::rowImageFrame() const {
    return PageLayout{{0, 0}, pageScale_}.place(kRowImageFrame);
}

// Builds kRowCount identical entries. With kLoadingTitle as the image link the loader waits
// without fetching; with kNoImage it fails at once, and the failed row's button restarts the page.
void MoreApps::fillWithPlaceholders(const char* title, const char* imageLink) {
    listOfGameName_.clear();
    for (int i = 0; i < kRowCount; ++i) {
        platform::Dictionary entry;
        entry[std::string(kAppIdentityKey)] = AsyncImageView::kNoImage;
        entry[std::string(kAppIdKey)] = AsyncImageView::kNoImage;
        entry[std::string(kAppNameKey)] = title;
        entry[std::string(kImageLinkKey)] = imageLink;
        entry[std::string(kAppLinkKey)] = AsyncImageView::kNoImage;
        listOfGameName_.emplace_back(std::move(entry));
    }
}

// Cancels an earlier fetch and replaces the timer, so only the latest reply and one timer are
// live.
void MoreApps::dataRetreive() {
    if (fetcher_)
        fetcher_->cancel();
    fetcher_ = AsynchronousParser::initWithUrl(promotionURL(endpoints::kMoreAppsList));
    auto weak = weakSelf();
    fetcher_->initWithCallBack([weak](const std::optional<platform::Value>& json, PromotionFetcher&) {
        if (auto self = weak.lock())
            self->jsonDataReturn(json);
    });
    if (fallbackTimer_)
        fallbackTimer_->invalidate();
    fallbackTimer_ = platform::Timer::scheduled(kFallbackDelay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->loadCancelData();
    });
    platform::logLine(platform::formatString("data retrieve called again with isInitial: %d", isInitial ? 1 : 0));
}

// Does nothing once the page is closed or the list is complete. Otherwise it marks the timeout, so
// a later reply is ignored, and resets the count of results.
void MoreApps::loadCancelData() {
    if (closed_ || !isInitial)
        return;
    isTimeOut = true;
    counter = 0;
    fillWithPlaceholders(kUnableTitle, AsyncImageView::kNoImage);
    platform::logLine("loadCancelData due to time out");
    loadTable();
}

void MoreApps::jsonDataReturn(const std::optional<platform::Value>& json) {
    // Released before anything else, since this reply ends that fetch.
    fetcher_.reset();
    if (closed_)
        return;
    platform::logLine(platform::formatString("return data count: %d", json ? static_cast<int>(json->size()) : 0));
    // The impression report now waits for the results of the new rows.
    counter = 0;
    if (!isTimeOut) {
        listOfGameName_.clear();
        loadTable();
        // Rows come only from a "moreApps" array of a dictionary reply; anything else leaves the
        // list empty.
        const platform::Value* apps = json && json->isDictionary() ? json->find(kMoreAppsKey) : nullptr;
        platform::Array installed;
        if (apps && apps->array()) {
            for (const auto& entry : *apps->array()) {
                if (!entry.isDictionary())
                    continue;
                // Apps that are not installed come first, in reply order; installed ones fill only
                // the rows left over. Example: with three others and two installed, the rows are
                // the three others, then the first installed.
                if (isApplicationInstalled(memberText(entry, kAppIdentityKey)))
                    installed.push_back(entry);
                else
                    listOfGameName_.push_back(entry);
            }
        }
        for (std::size_t i = 0; i < installed.size() && listOfGameName_.size() < kRowCount; ++i)
            listOfGameName_.push_back(installed[i]);
        loadTable();
    }
    // Also reached after a timeout, whose placeholder list already holds kRowCount rows.
    if (listOfGameName_.size() > kRowCount - 1)
        isInitial = false;
}

void MoreApps::loadTable() {
    if (myTable_)
        myTable_->reloadData();
}

int MoreApps::tableViewNumberOfRowsInSection(platform::TableView&, int) {
    return static_cast<int>(std::min<std::size_t>(listOfGameName_.size(), kRowCount));
}

std::shared_ptr<platform::TableViewCell> MoreApps::tableViewCellForRowAtIndexPath(platform::TableView& table,
                                                                                 const platform::IndexPath& path) {
    std::string identifier = cellIdentifier(path.row);
    auto cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, identifier);
        cell->setBackgroundView(std::make_shared<platform::ImageView>());
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>());
    }
    // Tag row + 1 belongs to the button that loadImage adds; a cell that has it is finished and is
    // returned without a new download.
    if (cell->contentView().viewWithTag(path.row + 1))
        return cell;
    // One loader per row: an earlier one (from before a reload) goes.
    for (const auto& sub : std::vector<std::shared_ptr<platform::View>>(cell->contentView().subviews()))
        if (auto old = std::dynamic_pointer_cast<AsyncImageView>(sub)) {
            old->cancel();
            old->removeFromSuperview();
        }
    // Rows past the list stay empty.
    if (static_cast<std::size_t>(path.row) >= listOfGameName_.size())
        return cell;
    const platform::Value& entry = listOfGameName_[static_cast<std::size_t>(path.row)];
    auto loader = std::make_shared<AsyncImageView>(rowImageFrame());
    // The loader is tagged with the row; button tags are row + 1.
    loader->setTag(path.row);
    loader->setDelegate(std::static_pointer_cast<AsyncImageViewDelegate>(
        std::static_pointer_cast<MoreApps>(sharedController())));
    cell->contentView().addSubview(loader);
    // Held weakly so that cancelRequests can stop the downloads still alive.
    imageViews_.push_back(loader);
    loader->loadImageFromURL(memberText(entry, kImageLinkKey), memberText(entry, kAppNameKey), path);
    return cell;
}

// Called once per row result, successes and failures alike.
void MoreApps::loadImage(const std::shared_ptr<platform::Image>& image, const platform::IndexPath& path, bool error) {
    if (closed_)
        return;
    // Counts every result, including those of rows loaded again, so each result at or past
    // kRowCount schedules another report.
    ++counter;
    int row = path.row;
    // A failed row gets its button even without a picture to show: the button is the row's
    // only way to load again.
    if ((image || error) && myTable_) {
        // A button is added only if the table hands back the row's cell.
        if (auto cell = myTable_->cellForRowAtIndexPath(path)) {
            auto button = std::make_shared<platform::Button>(rowImageFrame(), platform::ButtonType::Custom);
            button->setTag(row + 1);
            button->setBackgroundImage(image);
            if (static_cast<std::size_t>(row) < listOfGameName_.size())
                button->setAccessibilityLabel(memberText(listOfGameName_[static_cast<std::size_t>(row)], kAppNameKey));
            auto weak = weakSelf();
            button->addAction(
                [weak](platform::Control& sender) {
                    if (auto self = weak.lock())
                        self->go2iTunes(static_cast<platform::Button&>(sender));
                },
                platform::ControlEvent::TouchUpInside, this);
            cell->contentView().addSubview(button);
        }
    }
    // Example: a successful row 1 whose serial is "42" sets appId2 to 42; a failed row sets its
    // slot to 0.
    if (int* slot = rowAppId(row)) {
        *slot = 0;
        if (!error && static_cast<std::size_t>(row) < listOfGameName_.size())
            *slot = serialOf(listOfGameName_[static_cast<std::size_t>(row)]);
    }
    // Sent on a later run loop pass, and not at all if the page has closed by then.
    if (counter > kRowCount - 1) {
        auto weak = weakSelf();
        platform::RunLoop::main().perform([weak] {
            if (auto self = weak.lock(); self && !self->closed_)
                self->impressionUpdate();
        });
    }
}

// A row that has not reported yet is sent as -1.
void MoreApps::impressionUpdate() {
    sendPromotionReport(promotionURL(endpoints::kMoreAppsImpression, {{"appId1", std::to_string(appId1)},
                                                                       {"appId2", std::to_string(appId2)},
                                                                       {"appId3", std::to_string(appId3)},
                                                                       {"appId4", std::to_string(appId4)}}));
}

void MoreApps::go2iTunes(platform::Button& button) {
    // Button tags are row + 1.
    int i = button.tag() - 1;
    if (i < 0 || static_cast<std::size_t>(i) >= listOfGameName_.size())
        return;
    const platform::Value& entry = listOfGameName_[static_cast<std::size_t>(i)];
    // Only "unable" rows have kNoImage as their image link.
    if (memberText(entry, kImageLinkKey) == AsyncImageView::kNoImage) {
        // An "Unable to Load" row: start the whole page over.
        dataRetreive();
        listOfGameName_.clear();
        // Removing each row's button lets cellForRowAtIndexPath build a new loader for it.
        for (int row = 0; row < kRowCount && myTable_; ++row)
            if (auto cell = myTable_->cellForRowAtIndexPath({0, row}))
                if (auto old = cell->contentView().viewWithTag(row + 1))
                    old->removeFromSuperview();
        isInitial = true;
        isTimeOut = false;
        fillWithPlaceholders(kLoadingTitle, kLoadingTitle);
        loadTable();
        return;
    }
    int* slot = rowAppId(i);
    // A failed row, or one with no slot, loads its picture again instead of opening anything.
    if (!slot || *slot == 0) {
        platform::logLine(platform::formatString("Button Tag: %d and Index: %d", button.tag(), i));
        // Holds the button until this method returns, since removing it from its superview may
        // drop the last reference while its own action is running.
        auto keep = button.sharedView();
        button.removeFromSuperview();
        loadTable(); // the row's image is loaded again
        return;
    }
    // The click report goes out at once; the link opens after kClickOpenDelay.
    sendPromotionReport(promotionURL(endpoints::kMoreAppsClick, {{"serial", std::to_string(serialOf(entry))}}));
    auto weak = weakSelf();
    platform::RunLoop::main().performAfter(
        kClickOpenDelay,
        [weak, i] {
            if (auto self = weak.lock())
                self->gotoItune(i);
        },
        this, std::string(kGotoItuneName));
}

void MoreApps::gotoItune(int index) {
    // Checked again because the list may change during the delay; an empty link opens nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= listOfGameName_.size())
        return;
    std::string link = memberText(listOfGameName_[static_cast<std::size_t>(index)], kAppLinkKey);
    if (!link.empty())
        platform::Application::shared().openURL(link);
}

// The callback is used only while the weakly held delegate is alive.
void MoreApps::callbackSelector(CloseCallback selector, std::weak_ptr<void> delegate) {
    selector_ = std::move(selector);
    delegate_ = std::move(delegate);
}

void MoreApps::back() {
    // Set before the cancel so that downloads still finishing stop and report nothing.
    isBack = true;
    closed_ = true;
    cancelRequests();
    auto delegate = delegate_.lock();
    // Without a live delegate and a callback, the page dismisses itself; the notification is
    // posted in both cases.
    if (selector_ && delegate)
        selector_(*this);
    else
        dismissModalViewControllerAnimated(true);
    platform::NotificationCenter::defaultCenter().post(kClosedNotification);
}

bool MoreApps::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation orientation) const {
    // Portrait only, matching the 320 × 480 page.
    return orientation == platform::InterfaceOrientation::Portrait;
}

} // namespace promo
