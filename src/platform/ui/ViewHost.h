#pragma once
// What a view asks of the application that holds it, from below it: the windows on screen
// (for the display pass), whether the status bar shows (for the screen's application frame),
// a tap sent through the application's event dispatch, the alerts it shows, and the
// application's notifications. The application implements it; views reach it through
// ViewHost::current(), so the views and widgets never include the application or its
// controllers. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Forward.h"
#include "platform/ui/Geometry.h"

namespace platform {

class ViewHost {
public:
    // The application's, made on first use (the application registers how to reach it).
    static ViewHost& current();
    using Provider = ViewHost& (*)();
    // Called once by the application, before any view asks.
    static void setProvider(Provider provider);

    // The visible windows, lowest level first, as views.
    virtual std::vector<std::shared_ptr<View>> windowViews() const = 0;
    virtual bool isStatusBarHidden() const = 0;
    // A touch that begins and ends at `point` (window coordinates) of `window` (the key window
    // when null), sent through the event dispatch; answers the view that was hit (or null).
    virtual std::shared_ptr<View> simulateTap(Point point, std::shared_ptr<Window> window) = 0;
    // An alert is shown over the windows, or leaves.
    virtual void alertShown(const std::shared_ptr<AlertView>& alert) = 0;
    virtual void alertDismissed(const AlertView* alert) = 0;
    // Posts `name` to the application's observers.
    virtual void postNotification(const std::string& name) = 0;

protected:
    ViewHost() = default;
    ~ViewHost() = default;
};

} // namespace platform
