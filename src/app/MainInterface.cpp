/*
 * Builds the app's screens in code. loadMainInterface makes the app delegate, a window the size of
 * the main screen, and the root controller inside a navigation controller. The other loaders fill
 * in one controller's views and outlets, then hand it its view with setView. Every screen starts
 * from contentView(), a white, resizable view at the root view frame, and the other frames come
 * from the layout functions. Controllers must already be owned by a shared_ptr, because tables and
 * buttons hold them as data source, delegate and target.
 */
#include "app/MainInterface.h"

#include <algorithm>
#include <vector>

#include "app/AppConfiguration.h"
#include "app/DriveLayout.h"
#include "app/FerrowickAppDelegate.h"
#include "app/HelpPage.h"
#include "app/RootViewController.h"
#include "app/SettingsView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

// The help pages are pictures of the phone's size, paged by this frame's height.
constexpr unsigned kFlexibleSize =
    platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight;

// The storage panel's labels.
struct MemoryLabel {
    // Root-controller label member that the loop stores the new label into.
    std::shared_ptr<platform::Label> RootViewController::*outlet;
    // Top of the label inside the storage panel.
    double y;
};
constexpr MemoryLabel kMemoryLabels[] = {
    {&RootViewController::totalMemoryLabel, 8},
    {&RootViewController::freeMemory, 38},
    {&RootViewController::usedMemory, 68},
};
// Each label spans the panel less 10 on each side, so a 320-wide panel gets 300-wide, 26-high
// labels at y 8, 38 and 68.
constexpr double kMemoryLabelInset = 10, kMemoryLabelHeight = 26;

// The pass-code panel's controls, centred across the panel (the phone's 320-point panel puts
// the field at x 80, OK at 60 and Cancel at 170).
constexpr double kPassLabelInset = 10;
constexpr platform::Size kPassFieldSize{160, 31};
constexpr double kPassFieldY = 40;
constexpr platform::Size kPassButtonSize{90, 32};
constexpr double kPassButtonY = 80, kPassButtonGap = 20;

// The row of buttons under the banner host, wired to the root screen's actions.
struct ActionButton {
    const char* title;
    // Root-controller action sent on touch-up inside.
    void (RootViewController::*action)();
    bool heldByTheLock = false; // the action does nothing while the list is locked
};
constexpr ActionButton kActionButtons[] = {
    {"Sort", &RootViewController::sortArray}, {"Edit", &RootViewController::tableEdit, true},
    {"Invite", &RootViewController::email},   {"More", &RootViewController::moreApps},
    {"Help", &RootViewController::help},      {"Settings", &RootViewController::setting, true},
};
// The smallest share of their own size the row's titles are set at to fit their buttons.
constexpr double kSmallestTitleShare = 0.5;

// Rounded-rect button with its title set; callers add the targets.
std::shared_ptr<platform::Button> titledButton(const platform::Rect& frame, const char* title) {
    auto button = std::make_shared<platform::Button>(frame, platform::ButtonType::RoundedRect);
    button->setTitle(title);
    return button;
}

// Base view for every screen: white, at layout::rootViewFrame, and resizing with its superview in
// width and height.
std::shared_ptr<platform::View> contentView() {
    auto view = std::make_shared<platform::View>(layout::rootViewFrame());
    view->setBackgroundColor(platform::Color::whiteColor());
    view->setAutoresizingMask(kFlexibleSize);
    return view;
}

} // namespace

// The returned delegate already has its window and navigation controller; the root's title is the
// application name.
std::shared_ptr<FerrowickAppDelegate> loadMainInterface() {
    auto delegate = std::make_shared<FerrowickAppDelegate>();
    auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
    auto root = std::make_shared<RootViewController>();
    root->navigationItem().setTitle(std::string(kApplicationName));
    delegate->setWindow(window);
    delegate->setNavigationController(platform::NavigationController::create(root));
    return delegate;
}

void loadRootViewInterface(RootViewController& root) {
    auto self = std::static_pointer_cast<RootViewController>(root.shared_from_this());
    auto view = contentView();
    // Parts of subviews lying outside the content view's bounds are not drawn, which covers panels
    // moved by frame offsets.
    view->setClipsToBounds(true);

    root.fileTable =
        std::make_shared<platform::TableView>(layout::fileTableFrame(), platform::TableViewStyle::Plain);
    root.fileTable->setDataSource(self);
    root.fileTable->setDelegate(self);
    view->addSubview(root.fileTable);

    root.memoryView = std::make_shared<platform::View>(layout::memoryViewFrame());
    const double panelWidth = root.memoryView->frame().width();
    for (const auto& item : kMemoryLabels) {
        auto label = std::make_shared<platform::Label>(platform::Rect(
            kMemoryLabelInset, item.y, panelWidth - 2 * kMemoryLabelInset, kMemoryLabelHeight));
        label->setTextColor(platform::Color::whiteColor());
        label->setBackgroundColor(platform::Color::clearColor());
        root.memoryView->addSubview(label);
        // Stores the label through the member pointer, setting totalMemoryLabel, freeMemory and
        // usedMemory in table order.
        root.*(item.outlet) = label;
    }
    view->addSubview(root.memoryView);

    root.passCodeView = std::make_shared<platform::View>(layout::passCodeViewFrame());
    root.passCodeView->setBackgroundColor(platform::Color::lightGrayColor());
    // middle is half the panel width. The label spans the width less 10 on each side, and the
    // field and buttons are placed about middle. For a 768-wide panel the field sits at x 304, OK
    // at 284 and Cancel at 394.
    const double middle = root.passCodeView->frame().width() / 2;
    root.passLabel = std::make_shared<platform::Label>(
        platform::Rect(kPassLabelInset, 8, 2 * (middle - kPassLabelInset), 24));
    root.passLabel->setText("Enter pass key");
    root.passLabel->setTextAlignment(platform::TextAlignment::Center);
    root.passCodeView->addSubview(root.passLabel);
    root.pass1 = std::make_shared<platform::TextField>(platform::Rect(
        middle - kPassFieldSize.width / 2, kPassFieldY, kPassFieldSize.width, kPassFieldSize.height));
    root.pass1->setSecureTextEntry(true);
    root.pass1->setKeyboardType(platform::KeyboardType::NumberPad);
    root.pass1->setBorderStyle(platform::TextBorderStyle::RoundedRect);
    root.pass1->setPlaceholder("Pass key");
    root.passCodeView->addSubview(root.pass1);
    const double okX = middle - kPassButtonGap / 2 - kPassButtonSize.width;
    auto ok = titledButton(platform::Rect({okX, kPassButtonY}, kPassButtonSize), "OK");
    // OK checks the entered key; Cancel only fades the panel (see done).
    ok->addTarget(self, &RootViewController::passCodeDone, platform::ControlEvent::TouchUpInside);
    root.passCodeView->addSubview(ok);
    auto cancel =
        titledButton(platform::Rect({middle + kPassButtonGap / 2, kPassButtonY}, kPassButtonSize), "Cancel");
    cancel->addTarget(self, &RootViewController::done, platform::ControlEvent::TouchUpInside);
    root.passCodeView->addSubview(cancel);
    view->addSubview(root.passCodeView);

    root.toolBar = std::make_shared<platform::Toolbar>(layout::toolbarFrame());
    view->addSubview(root.toolBar);

    const platform::Rect row = layout::actionRowFrame();
    // The row is cut into as many equal buttons as kActionButtons has entries, six, laid left to
    // right in table order; a 320-point row gives each 53.33 points.
    double width = row.width() / static_cast<double>(std::size(kActionButtons));
    double x = row.x();
    std::vector<std::shared_ptr<platform::Button>> actions;
    for (const auto& item : kActionButtons) {
        auto button = titledButton(platform::Rect(x, row.y(), width, row.height()), item.title);
        button->addTarget(self, item.action, platform::ControlEvent::TouchUpInside);
        // These are kept so enableLockHeldButtons can switch them together.
        if (item.heldByTheLock)
            root.lockHeldButtons.push_back(button);
        view->addSubview(button);
        actions.push_back(button);
        x += width;
    }
    // The row's titles are set at one size: the largest at which the longest of them fits its
    // button, so a long title is not set smaller than its neighbours.
    const platform::Font font = actions.front()->titleLabel().font();
    double size = font.pointSize;
    for (const auto& button : actions)
        size = std::min(size, platform::TextLayout::fittedFontSize(button->currentTitle(), font,
                                                                      button->bounds().size, 1,
                                                                      font.pointSize * kSmallestTitleShare));
    platform::Font rowFont = font;
    rowFont.pointSize = size;
    for (const auto& button : actions)
        button->titleLabel().setFont(rowFont);
    // setView follows once every outlet is set; enableLockHeldButtons then disables the lock-held
    // buttons if the list starts locked.
    root.setView(view);
    root.enableLockHeldButtons();
}

void loadSettingsViewInterface(SettingsView& settings) {
    auto self = std::static_pointer_cast<SettingsView>(settings.shared_from_this());
    auto view = contentView();
    // The grouped settings table fills the root view frame and resizes with it.
    settings.setTable =
        std::make_shared<platform::TableView>(layout::rootViewFrame(), platform::TableViewStyle::Grouped);
    settings.setTable->setAutoresizingMask(kFlexibleSize);
    settings.setTable->setDataSource(self);
    settings.setTable->setDelegate(self);
    view->addSubview(settings.setTable);
    settings.setView(view);
}

void loadHelpPageInterface(HelpPage& help) {
    auto view = contentView();
    // HelpPage::viewDidLoad lays out its pages from this scroll view's frame, so the frame set
    // here is the one it uses.
    help.contentView = std::make_shared<platform::ScrollView>(layout::helpPagesFrame());
    view->addSubview(help.contentView);
    help.setView(view);
}

} // namespace app
