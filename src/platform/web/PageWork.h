#pragma once
// Work a web view's page has the app do for it outside its page host (the statements it queues
// with a client's store), counted in the view's budget as the page's own scripts' time
// (ScriptBudget.h): the budget's cuts and its stop hold for it alike, and its time is no page's
// idle time either. Main thread.
#include <optional>
#include <string>

namespace platform {

class WebView;

// What `view`'s budget holds now for its shown page's work (ScriptBudget::available); nullopt
// once that page has been stopped for good, or when no page is shown.
std::optional<double> pageWorkAllowance(const WebView& view);

// The processor time the calling thread has taken so far, in seconds: what the app's main thread
// spends carrying out a page's effects is measured by it, on either clock.
double threadProcessorSeconds();

// Charges `seconds` of such work, `cuts` of which were cut at their allowance, to `view`'s
// budget. A page whose budget this stops is stopped for good, as one whose scripts ran over (the
// log names `what`; the delegate hears did-fail on a later turn). Answers as pageWorkAllowance()
// afterwards.
std::optional<double> chargePageWork(const WebView& view, double seconds, int cuts, const std::string& what);

} // namespace platform
