// The root screen's set-up and its document list.
#include "app/RootViewController.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/AppConfiguration.h"
#include "app/FerrowickAppDelegate.h"
#include "app/MainInterface.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace app {

int reverseSort = 0;

namespace {

// How a label of a row takes the extra width of a row wider than the phone's.
enum class RowWidening {
    Stays,      // keeps the phone's frame
    Widens,     // grows by the extra width
    FollowsEnd, // moves by it, keeping its distance from the row's trailing edge
};
// The four labels of a row: tag, frame (on the phone's row), font size, whether the text is
// dimmed, how the label takes the extra width of a wider row, and the size its text may shrink
// to so as to fit (0: it does not shrink).
struct RowLabel {
    int tag;
    double x, y, width, height;
    double fontSize;
    bool dimmed;
    RowWidening widening;
    double shrinksTo;
};
// The date and the size share the row's last line at one size: the size column stands at the
// row's trailing end, wide enough for the widest size ("1023 Bytes"), beside the date's
// column; it shrinks only where a face is wider than the device's, rather than being cut.
constexpr RowLabel kRowLabels[] = {
    {RootViewController::kNameLabelTag, 8, -6, 250, 35, 17, false, RowWidening::Widens, 0},
    {RootViewController::kTypeLabelTag, 8, 23, 200, 25, 12, true, RowWidening::Stays, 0},
    {RootViewController::kDateLabelTag, 8, 42, 200, 25, 12, true, RowWidening::Stays, 0},
    {RootViewController::kSizeLabelTag, 210, 42, 80, 25, 12, true, RowWidening::FollowsEnd, 9},
};
constexpr double kDimmedTextAlpha = 0.8;
// The phone's row is this wide; a wider row (the tablet's) gives the name line its extra width
// and moves the size column to its trailing end, keeping the phone's margins, so a long name
// shows as much as the row holds and the size stands where the phone has it, at the row's end.
constexpr double kPhoneRowWidth = 320;
// The flexible spaces of a wide bar: between the refresh and storage buttons, the storage and
// upgrade buttons, and the upgrade and news buttons.
constexpr std::size_t kToolbarSpreadCount = 3;
constexpr double kNewsButtonX = 60, kNewsButtonY = 100, kNewsButtonWidth = 40, kNewsButtonHeight = 30;

bool defaultsBool(std::string_view key) {
    return platform::UserDefaults::standard().boolForKey(key);
}

// "(a, b, c)": a listing in a log line.
std::string describeNames(const std::vector<std::string>& names) {
    return "(" + platform::join(names, ", ") + ")";
}

std::vector<std::string> namesOf(const std::vector<DocumentFile>& files) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& f : files)
        names.push_back(f.name);
    return names;
}

void setLabelText(platform::TableViewCell& cell, int tag, std::string text) {
    if (auto label = std::dynamic_pointer_cast<platform::Label>(cell.contentView().viewWithTag(tag)))
        label->setText(std::move(text));
}

} // namespace

RootViewController::RootViewController()
    : documents_(platform::DeviceHome::documentsFolder().value_or(platform::Folder{})) {}

RootViewController::~RootViewController() {
    for (auto token : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<RootViewController> RootViewController::sharedRoot() {
    return std::static_pointer_cast<RootViewController>(shared_from_this());
}

void RootViewController::loadView() {
    loadRootViewInterface(*this);
}

void RootViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = sharedRoot();
    auto& defaults = platform::UserDefaults::standard();
    auto& center = platform::NotificationCenter::defaultCenter();

    // 1. The news panel.
    pushNews = std::make_shared<promo::PushNewsView>();
    pushNews->setDelegate(self);
    pushNews->setAppStoreIdentifier(std::string(kFreeEditionStoreIdentifier));
    pushNews->getNewsData();
    pushNews->newsButtonFrame(
        platform::Rect(kNewsButtonX, kNewsButtonY, kNewsButtonWidth, kNewsButtonHeight));
    if (promo::isPush)
        pushNews->showNews();
    observers_.push_back(center.observe<RootViewController>(
        self, kBackgroundPushNotification,
        [](RootViewController& root, const platform::Notification&) { root.isBackgroundPush(); }));

    // 2. First run.
    if (!defaults.stringForKey(kFirstTimeKey)) {
        platform::logLine("first");
        defaults.setBool(kShowSizeKey, true);
        defaults.setBool(kShowFilesKey, true);
        defaults.setBool(kShowExtensionKey, true);
        defaults.setString(kFirstTimeKey, kFirstTimeDoneValue);
    }
    platform::logLine(platform::formatString("ext: %d", defaultsBool(kShowExtensionKey) ? 1 : 0));

    // 3. The lock.
    if (!defaults.stringForKey(kPassKeyKey).value_or("").empty()) {
        locked_ = true;
        enableLockHeldButtons();
        fileTable->setHidden(true);
        if (auto nav = navigationController())
            nav->navigationBar().setUserInteractionEnabled(false);
        checkForAlert();
    }

    // 4. Colours, storage panel, upgrade button, blink timer.
    setUpExtras();
    // 5. Toolbar.
    setUpToolbar();
    // 6. Storage figures.
    computeStorageFigures();

    // 7. The first list, without the news panel's seen list.
    auto listing = listDocuments(documents_, reverseSort);
    platform::logLine("files: " + describeNames(namesOf(listing)));
    std::vector<DocumentFile> firstList;
    firstList.reserve(listing.size());
    for (auto& file : listing)
        if (file.name != kSavedDataFileName)
            firstList.push_back(file);

    // 8. Labels of the full listing; the rows of the first list.
    fileExtempArray.clear();
    for (const auto& file : listing)
        fileExtempArray.push_back(typeLabel(file.name, file.isDirectory));
    buildRows(std::move(firstList));

    // 9. Rebuild.
    hideShowFileExtension();

    // 10. The settings screen's notifications.
    observers_.push_back(center.observe<RootViewController>(
        self, kFileExtensionNotification,
        [](RootViewController& root, const platform::Notification&) { root.hideShowFileExtension(); }));
    observers_.push_back(center.observe<RootViewController>(
        self, kShowFileNotification,
        [](RootViewController& root, const platform::Notification&) { root.showHiddien(); }));
    // A pass-key panel faded by Cancel comes back when the application returns.
    observers_.push_back(center.observe<RootViewController>(
        self, platform::kApplicationWillEnterForegroundNotification,
        [](RootViewController& root, const platform::Notification&) { root.passCodePanelReturns(); }));
}

void RootViewController::buildRows(std::vector<DocumentFile> files, std::vector<std::string>* labels) {
    bool showExtension = defaultsBool(kShowExtensionKey);
    DocumentDateFormatter formatDate;
    rowFiles_ = std::move(files);
    // The columns keep their strings from the last build and are written over, so a rebuild
    // of a long list reuses their memory instead of freeing and allocating every text.
    const std::size_t count = rowFiles_.size();
    fileList.resize(count);
    fileSizeArray.resize(count);
    fileModDate.resize(count);
    fileExtensionArray.resize(showExtension ? count : 0);
    if (labels)
        labels->reserve(count);
    // One pass, so each file's name is read once while it is at hand: in a large folder the
    // names of the sorted files lie scattered in memory, and each pass over them costs a cache
    // miss per name.
    constexpr std::size_t kLookAhead = 8;
    for (std::size_t i = 0; i < count; ++i) {
        // The names' bytes lie where the folder's order put them: ask for one a few rows
        // ahead early, so its load overlaps the work on this row.
        if (i + kLookAhead < count)
            __builtin_prefetch(rowFiles_[i + kLookAhead].name.data());
        const DocumentFile& file = rowFiles_[i];
        std::string label;
        if (showExtension || labels)
            label = typeLabel(file.name, file.isDirectory);
        if (labels)
            labels->push_back(label);
        fileSizeArray[i] = sizeText(file.size);
        formatDate.write(file.modificationDate, fileModDate[i]);
        if (showExtension) {
            fileList[i] = file.name;
            fileExtensionArray[i] = std::move(label);
        } else {
            fileList[i] = nameWithoutExtension(file.name);
        }
    }
    fileCount = static_cast<int>(fileList.size());
}

void RootViewController::hideShowFileExtension() {
    auto listing = listDocuments(documents_, reverseSort);
    fileExtempArray.clear();

    // With the files hidden the rows stay as they are, each with its own file's texts.
    if (!defaultsBool(kShowFilesKey)) {
        fileExtempArray.reserve(listing.size());
        for (const auto& file : listing)
            fileExtempArray.push_back(typeLabel(file.name, file.isDirectory));
        return;
    }

    bool showExtension = defaultsBool(kShowExtensionKey);
    // The rows are the whole listing here, so their pass also gives the listing's labels.
    buildRows(std::move(listing), &fileExtempArray);
    if (!showExtension)
        platform::logLine("file: " + describeNames(fileList));
    if (fileTable)
        fileTable->reloadData();
}

void RootViewController::showHiddien() {
    if (defaultsBool(kShowFilesKey)) {
        hideShowFileExtension();
        fileCount = static_cast<int>(fileList.size());
    } else {
        fileCount = 0;
    }
    if (fileTable)
        fileTable->reloadData();
}

void RootViewController::sortArray() {
    reverseSort = reverseSort == 0 ? 1 : 0;
    hideShowFileExtension();
}

void RootViewController::tableEdit() {
    if (locked_)
        return;
    bool editing = !fileTable->isEditing();
    fileTable->setEditing(editing, true);
    navigationItem().setRightBarButtonItem(nullptr);
    constexpr double kEditingSpace = 12, kNormalSpace = 15;
    fixedHeight->setWidth(editing ? kEditingSpace : kNormalSpace);
    showToolbarItems();
}

std::vector<std::shared_ptr<platform::BarButtonItem>> RootViewController::toolbarItemList() const {
    if (toolbarSpreads_.size() < kToolbarSpreadCount)
        return {refreshButton, fixedHeight2, memoryBtn, upgradeBtn, fixedHeight, editButton};
    return {refreshButton, fixedHeight2,       toolbarSpreads_[0], memoryBtn, toolbarSpreads_[1],
            upgradeBtn,    toolbarSpreads_[2], fixedHeight,        editButton};
}

void RootViewController::showToolbarItems() {
    toolBar->setItems(toolbarItemList(), true);
    placeUpgradeOverlay();
}

void RootViewController::setUpToolbar() {
    constexpr double kSmallSpace = 10, kLargeSpace = 19;
    refreshButton = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Refresh);
    refreshButton->setStyle(platform::BarButtonItemStyle::Bordered);
    refreshButton->setTarget(sharedRoot(), &RootViewController::hideShowFileExtension);
    editButton = platform::BarButtonItem::withCustomView(pushNews->newsButton());
    memoryBtn = platform::BarButtonItem::withCustomView(memoryButton);
    upgradeBtn = platform::BarButtonItem::withCustomView(upgradeButon);
    fixedHeight2 = platform::BarButtonItem::fixedSpace(kSmallSpace);
    fixedHeight = platform::BarButtonItem::fixedSpace(kLargeSpace);
    toolbarSpreads_.clear();
    if (layout::toolbarSpreadsItems())
        for (std::size_t i = 0; i < kToolbarSpreadCount; ++i)
            toolbarSpreads_.push_back(platform::BarButtonItem::flexibleSpace());
    showToolbarItems();
}

std::vector<platform::SystemFontFace> RootViewController::rowFaces() {
    std::vector<platform::SystemFontFace> faces;
    for (const RowLabel& item : kRowLabels)
        faces.push_back({false, item.fontSize});
    return faces;
}

int RootViewController::tableViewNumberOfRowsInSection(platform::TableView&, int) {
    return fileCount;
}

std::shared_ptr<platform::TableViewCell>
RootViewController::tableViewCellForRowAtIndexPath(platform::TableView& tableView,
                                                   const platform::IndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) {
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Subtitle,
                                                         kCellIdentifier);
        cell->setBackgroundView(std::make_shared<platform::ImageView>());
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>());
        const double extraWidth = std::max(0.0, tableView.bounds().width() - kPhoneRowWidth);
        for (const RowLabel& item : kRowLabels) {
            const double width = item.width + (item.widening == RowWidening::Widens ? extraWidth : 0);
            const double x = item.x + (item.widening == RowWidening::FollowsEnd ? extraWidth : 0);
            auto label = std::make_shared<platform::Label>(platform::Rect(x, item.y, width, item.height));
            label->setTag(item.tag);
            label->setFont(platform::Font::systemFont(item.fontSize));
            label->setTextColor(item.dimmed ? platform::Color::blackColor().withAlpha(kDimmedTextAlpha)
                                            : platform::Color::blackColor());
            label->setBackgroundColor(platform::Color::clearColor());
            label->setTextAlignment(platform::TextAlignment::Left);
            if (item.shrinksTo > 0) {
                label->setAdjustsFontSizeToFitWidth(true);
                label->setMinimumFontSize(item.shrinksTo);
            }
            cell->contentView().addSubview(label);
        }
    }
    auto background = platform::Image::named(kRowBackgroundImage);
    for (const auto& view : {cell->backgroundView(), cell->selectedBackgroundView()})
        if (auto imageView = std::dynamic_pointer_cast<platform::ImageView>(view))
            imageView->setImage(background);

    auto row = static_cast<std::size_t>(indexPath.row);
    bool inRange = row < fileList.size();
    setLabelText(*cell, kNameLabelTag, inRange ? fileList[row] : std::string());
    setLabelText(*cell, kTypeLabelTag,
                 inRange && fileExtensionArray.size() == fileList.size() ? fileExtensionArray[row]
                                                                         : std::string());
    setLabelText(*cell, kSizeLabelTag,
                 inRange && defaultsBool(kShowSizeKey) && row < fileSizeArray.size() ? fileSizeArray[row]
                                                                                     : std::string());
    setLabelText(*cell, kDateLabelTag,
                 inRange && row < fileModDate.size() ? fileModDate[row] : std::string());
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    return cell;
}

bool RootViewController::responds(std::string_view selector) const {
    return selector == platform::kCommitEditingStyleSelector;
}

void RootViewController::tableViewCommitEditingStyleForRowAtIndexPath(platform::TableView& tableView,
                                                                      platform::TableViewCellEditingStyle,
                                                                      const platform::IndexPath& indexPath) {
    if (locked_)
        return;
    auto row = static_cast<std::size_t>(indexPath.row);
    if (row >= rowFiles_.size() || row >= fileList.size())
        return;
    const std::string name = rowFiles_[row].name;
    // A folder goes whole or not at all: when an item in it cannot be removed, nothing is, so
    // the person never finds a folder of theirs half emptied, and learns which item held it.
    if (const auto held = documents_.isOpen() ? documents_.firstUnremovable(name) : std::nullopt) {
        platform::logLine("delete refused: " + held->first.string() + ": " + std::strerror(held->second));
        const std::string item = held->first.filename().string();
        showAlert("Could not delete", "\"" + name + "\" could not be deleted" +
                                          (held->first == name ? "."
                                                               : ": \"" + item +
                                                                     "\" in it cannot be removed, so nothing in it was removed.") +
                                          "\n" + std::strerror(held->second));
        return;
    }
    platform::Error error;
    // A file already gone (removed through file sharing since the listing) counts as deleted.
    if (!documents_.removeTree(name, &error) &&
        !(error.domain == platform::kPOSIXErrorDomain && error.code == ENOENT)) {
        // The file is still there, so its row stays, and the user learns why.
        platform::logLine("delete failed: " + error.description());
        // The reason alone: the error's own text spells out the device's whole path.
        std::string reason = error.domain == platform::kPOSIXErrorDomain ? std::strerror(int(error.code))
                                                                         : error.localizedDescription;
        // The check above found nothing in the way, so something changed since: what is left
        // is said.
        const bool partly = documents_.exists(name) && rowFiles_[row].isDirectory;
        showAlert("Could not delete", "\"" + name + "\" could not be deleted" +
                                          (partly ? " whole: what could not be removed is left in it." : ".") +
                                          "\n" + reason);
        return;
    }
    bool labelPerRow = fileExtensionArray.size() == fileList.size();
    auto at = [row](auto& column) {
        if (row < column.size())
            column.erase(column.begin() + static_cast<std::ptrdiff_t>(row));
    };
    at(fileList);
    at(fileSizeArray);
    at(fileModDate);
    at(rowFiles_);
    if (labelPerRow)
        at(fileExtensionArray);
    fileCount = static_cast<int>(fileList.size());
    tableView.deleteRowsAtIndexPaths({indexPath}, platform::TableViewRowAnimation::Fade);
}

void RootViewController::showAlert(const std::string& title, const std::string& message) {
    platform::AlertView::create(title, message, {}, std::string("OK"))->show();
}

} // namespace app
