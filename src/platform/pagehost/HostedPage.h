#pragma once
// One page inside the page host (the process a web view's page runs in, see
// platform/web/PageProcess.h): its document and the JavaScript context its scripts run in.
//
// The page does nothing on its own: each command of the app (PageChannel.h) runs it for a
// while, and whatever it asks for on the way (a timer, an image, a script source, a
// navigation, a line in the log) is written down as an effect of that command for the app to
// carry out. It reads no file and opens no connection. What it writes down for one command is
// kept within what one answer carries (PageChannel.h's limits): a page that asks for more of
// any kind is stopped there for good (its running script ends, none starts again), and every
// answer from then on says so, so that the app stops the page too. Every command has an allowance of the
// host's processor time, and each script in it at most pagechannel::kScriptTimeBudgetSeconds of it: a script running
// when its time runs out is stopped by the engine's interrupt check, and scripts that would
// start after the command's time is gone do not run; both count as cuts in the command's answer.
// The context's memory is capped at kMaximumScriptHeapBytes. No exception leaves a native
// function into the engine, and no engine error leaves the page.
//
// Single-threaded: the host's one thread reads a command, runs the page, answers.
#include <array>
#include <chrono>
#include <iterator>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/web/Dom.h"
#include "platform/web/PageChannel.h"

struct duk_hthread;

namespace platform {

class HostedPage;

// What a script context's memory functions and interrupt check reach (the engine's heap data):
// the heap's bytes, kept under pagechannel::kMaximumScriptHeapBytes, and the page the context
// belongs to. Until a page takes the context, `page` is null and its natives refuse to run.
struct EngineHost {
    HostedPage* page = nullptr;
    std::size_t heapBytes = 0;
    // False when `bytes` more would pass the cap.
    bool reserveHeapBytes(std::size_t bytes);
    void releaseHeapBytes(std::size_t bytes);
};

class HostedPage {
public:
    // Makes the next page's context ahead (compiling the prelude once per process).
    static void prepare();

    HostedPage(URL url, std::string_view html, std::string referrer);
    ~HostedPage();
    HostedPage(const HostedPage&) = delete;
    HostedPage& operator=(const HostedPage&) = delete;

    // ---- One command: begin, run, then take the answer ----
    // `startedAtCPU`: the thread's processor time when the command arrived, when work for it
    // came before (threadCPUSeconds()); its allowance runs from now all the same.
    void beginCommand(double allowanceSeconds, double startedAtCPU = -1);
    static double threadCPUSeconds();
    // The effects written down since beginCommand, then the closing "done" (with `result`).
    std::vector<PageMessage> finishCommand(const std::optional<std::string>& result);

    // Gives the page its script context, then runs the scripts in document order, then the
    // load event. Stops at a src script, whose
    // source the app is asked for (the "script" effect) and hands back with scriptArrived.
    void run();
    void scriptArrived(std::optional<std::string> code, const std::string& origin);
    void fireTimer(int id);
    void imageDone(int handle, bool loaded);
    // The result of `script` as text; nullopt when it throws, fails to compile or is cut.
    std::optional<std::string> evaluate(std::string_view script, std::string_view origin);
    // Clicks the element at `path` (child indexes from the document); false when there is none.
    bool click(const std::vector<int>& path);
    // Writes the document down as "node" effects, within the snapshot's bounds (PageChannel.h).
    void snapshot();

    const std::shared_ptr<DomNode>& document() const { return document_; }
    const URL& url() const { return url_; }
    const std::string& referrer() const { return referrer_; }

    // ---- For the engine's native functions (HostedPage.cpp) ----
    int handleFor(const std::shared_ptr<DomNode>& node);
    std::shared_ptr<DomNode> node(double handle) const;
    void navigate(std::string_view target, WebViewNavigationType type);
    void submitForm(const std::shared_ptr<DomNode>& form);
    void performDefaultClickAction(const std::shared_ptr<DomNode>& element);
    const std::string& readyState() const { return readyState_; }
    void scheduleTimer(int id, double milliseconds, bool repeats);
    void cancelTimer(int id);
    void loadImage(int handle, std::string_view source);
    void log(std::string line);
    void documentChanged() { changed_ = true; }
    bool budgetExpired();
    // True once the page asked for more than one answer carries (PageChannel.h's limits): its
    // scripts are stopped for good, and every answer says so.
    bool stoppedForLimits() const { return !stoppedForLimits_.empty(); }

private:
    void setUpContext();
    bool dispatch(const char* kind, int id, bool flag);
    void continueRun();
    void requestNavigation(const URL& url, WebViewNavigationType type, std::string method = "GET",
                           std::string contentType = {}, std::string body = {});
    bool protectedCall(int arguments, std::string_view origin);
    bool pushCompiled(std::string_view script, std::string_view origin);
    void fetchDocumentImages();
    // Writes `effect` down for the command's answer, within the answer's limits; false when it
    // is not (a log line past them is left out; any other effect stops the page).
    bool addEffect(PageMessage effect);
    void stopForLimits(const std::string& what);

    URL url_;
    std::string referrer_;
    std::shared_ptr<DomNode> document_;
    duk_hthread* context_ = nullptr;
    std::vector<std::shared_ptr<DomNode>> handles_;
    std::unordered_map<const DomNode*, int> handleOf_;
    std::unique_ptr<EngineHost> host_;

    // The command being answered: its effects, when its time runs out, its cuts.
    std::vector<PageMessage> effects_;
    std::array<std::size_t, std::size(pagechannel::kAnswerLimits)> effectCounts_{};
    std::size_t effectBytes_ = 0;
    // What the page asked too much of, once it did ("": never).
    std::string stoppedForLimits_;
    std::size_t logLines_ = 0;
    std::size_t logLinesLeftOut_ = 0;
    // The thread's processor time (seconds) at which the command's and the running call's
    // allowances end.
    double commandDeadline_ = 0;
    double callDeadline_ = 0;
    double commandCPUStart_ = 0;
    bool inCall_ = false;
    bool overBudget_ = false;
    int cuts_ = 0;
    bool changed_ = false;

    // The short scripts evaluate() has compiled, most recently used first; each function is
    // kept in the stash's array at `slot`.
    struct CompiledScript {
        std::string script;
        std::string origin;
        std::size_t slot;
    };
    static constexpr std::size_t kCompiledScriptCacheEntries = 16;
    static constexpr std::size_t kCompiledScriptCacheMaxBytes = 1024;
    std::vector<CompiledScript> compiledScripts_;
    std::string readyState_ = "loading";

    std::vector<std::shared_ptr<DomNode>> scripts_;
    std::size_t nextScript_ = 0;
    bool waitingForScript_ = false;
};

} // namespace platform
