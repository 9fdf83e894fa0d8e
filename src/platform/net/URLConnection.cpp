/*
 * Runs the HTTP loads behind URLConnection. start() records the connection in a process-wide
 * registry that keeps it alive, then on a later turn of its run loop asks the delegate about the
 * first request and launches a transport transfer. That transfer's events come back to handleEvent
 * on the starting loop, each tagged with a hop number so events of an abandoned transfer are
 * dropped. Redirects go through the delegate again and on to sendHop, and an idle timer restarts
 * on every reply or chunk. end() cancels the timer and transfer, drops the delegate and removes
 * the registry entry; the blocking form drives the same transport through a condition variable
 * instead.
 */
#include "platform/net/URLConnection.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/MemoryPages.h"
#include "platform/foundation/StartupWork.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/net/Transport.h"
#include "platform/runloop/RunLoop.h"

namespace platform {
namespace {

using netdetail::TransferEvent;
using netdetail::Transport;

// Running connections, held strongly: this is what keeps a connection nobody else holds alive
// until it ends (and keeps it reachable, so it never looks leaked).
struct Registry {
    std::mutex mutex;
    // Keyed by address so end() can find its own entry from `this`; an entry exists from start()
    // until end().
    std::map<const URLConnection*, std::shared_ptr<URLConnection>> running;
};

Registry& registry() {
    // Allocated once and never destroyed, so lookups from end() stay valid even while other
    // statics are being torn down at exit.
    static Registry* r = new Registry();
    return *r;
}

// The failure of a request that cannot be sent at all, or nullopt when it can.
std::optional<std::int64_t> unsendableReason(const URLRequest& request) {
    // The checks run in this order, so a file: URL reports -1102 even without a host, and an
    // unknown scheme reports -1002 before its host is looked at.
    const URL& url = request.url();
    // A connection reads no local file, whoever named it.
    if (url.isFileURL())
        return kURLErrorNoPermissionsToReadFile;
    if (!url.isAbsolute() || !netdetail::isLoadableScheme(url.scheme()))
        return kURLErrorUnsupportedURL;
    auto host = url.host();
    if (!host || host->empty())
        return kURLErrorBadURL;
    return std::nullopt;
}

// The request that follows a redirect reply: same fields, new URL; a 303, and a 301 or 302
// after a POST, become a GET without a body, as browsers do. Credentials are not carried to
// another host.
URLRequest redirectedRequest(const URLRequest& current, const URLResponse& reply, const URL& target) {
    // Only the URL and, in the cases below, the method, body and some headers change; every other
    // field of the current request is kept as it is.
    URLRequest next = current;
    next.setURL(target);
    int status = reply.statusCode();
    const std::string& method = current.httpMethod();
    // For example, a POST answered with 302 becomes a GET, while a PUT answered with 301, or any
    // method answered with 307 or 308, keeps its method and body; a HEAD answered with 303 stays a
    // HEAD.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        next.setHTTPMethod("GET");
        next.setHTTPBody(Data{});
        next.removeValue("Content-Type");
        next.removeValue("Content-Length");
    }
    // Hosts and schemes compare without regard to case, and a missing host counts as empty, so a
    // move from http to https on the same host also drops Authorization.
    if (!equalsIgnoringCase(current.url().host().value_or(""), target.host().value_or("")) ||
        !equalsIgnoringCase(current.url().scheme(), target.scheme()))
        next.removeValue("Authorization");
    return next;
}

// Delivered body chunks whose buffers are kept for the chunks that follow.
constexpr std::size_t kSpareChunkBuffers = 16;

// The delegate behind the completion form.
class CompletionDelegate final : public URLConnectionDelegate {
  public:
    explicit CompletionDelegate(URLConnection::CompletionHandler completion)
        : completion_(std::move(completion)) {}

    void connectionDidReceiveResponse(URLConnection&, const URLResponse& response) override {
        response_ = response;
        // Clearing here keeps only the body of the latest reply in the completion result.
        data_.clear();
        // A length the server announces has already passed the connection's body cap.
        if (std::int64_t expected = response.expectedContentLength(); expected > 0) {
            // A zero or negative expected length skips the reservation and lets the buffer grow
            // chunk by chunk.
            data_.reserve(static_cast<std::size_t>(expected));
            adviseLargePages(data_.data(), data_.capacity());
        }
    }
    void connectionDidReceiveData(URLConnection&, const Data& data) override {
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(URLConnection&) override {
        // The handler is moved into a local before it is called; the check below skips a handler
        // that was never set.
        auto completion = std::move(completion_);
        if (completion)
            completion(response_, data_, std::nullopt);
    }
    void connectionDidFailWithError(URLConnection&, const Error& error) override {
        auto completion = std::move(completion_);
        if (completion)
            completion(std::nullopt, Data{}, error);
    }

  private:
    URLConnection::CompletionHandler completion_;
    std::optional<URLResponse> response_;
    Data data_;
};

} // namespace

// The original request is copied and the current one takes ownership; hadDelegate_ lets a weak
// hold tell a delegate that has expired from one that was null from the start.
URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                             DelegateHold hold)
    : originalRequest_(request), currentRequest_(std::move(request)), hold_(hold),
      hadDelegate_(delegate != nullptr) {
    if (hold == DelegateHold::Strong)
        strongDelegate_ = std::move(delegate);
    else
        weakDelegate_ = delegate;
}

// Normally end() has already cleared both members; this releases a transfer and a timer left
// behind by a connection destroyed while still Running.
URLConnection::~URLConnection() {
    if (transfer_)
        Transport::shared().cancel(transfer_);
    if (timeoutTimer_)
        timeoutTimer_->invalidate();
}

std::shared_ptr<URLConnection> URLConnection::create(URLRequest request,
                                                     std::shared_ptr<URLConnectionDelegate> delegate,
                                                     bool startImmediately, DelegateHold hold) {
    // Built with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<URLConnection> connection(
        new URLConnection(std::move(request), std::move(delegate), hold));
    if (startImmediately)
        connection->start();
    return connection;
}

std::shared_ptr<URLConnectionDelegate> URLConnection::delegate() const {
    return hold_ == DelegateHold::Strong ? strongDelegate_ : weakDelegate_.lock();
}

void URLConnection::start() {
    // Only an Idle connection starts, so a second start(), or a start() after cancel() on an
    // unstarted connection (which already made it Done), does nothing.
    if (state_ != State::Idle)
        return;
    state_ = State::Running;
    // Every later event task and the timeout timer run on this loop.
    loop_ = &RunLoop::current();
    // In flight until it ends; on the main loop its events come back in the line of answers.
    work_ = std::make_shared<const WorkInFlight::Token>(WorkInFlight::begin(
        loop_ == &RunLoop::main() ? WorkInFlight::Busy | WorkInFlight::InLine : WorkInFlight::Busy));
    auto self = shared_from_this();
    {
        std::lock_guard lock(registry().mutex);
        // This entry is the strong reference that keeps an otherwise unowned connection alive
        // until end().
        registry().running[this] = self;
    }
    std::weak_ptr<URLConnection> weak = self;
    // Deferred to a later turn so no delegate callback runs inside start(); the weak capture lets
    // a connection cancelled before then simply be skipped.
    loop_->perform([weak] {
        if (auto connection = weak.lock())
            connection->firstHop();
    });
}

void URLConnection::cancel() {
    if (state_ == State::Done)
        return;
    // Pins the connection so that releasing its registry entry inside end() cannot destroy it in
    // the middle of the call.
    auto self = shared_from_this();
    end();
}

void URLConnection::end() {
    // Set first, so anything that runs during this teardown, such as a delegate's destructor, sees
    // Done and delivers nothing.
    state_ = State::Done;
    if (timeoutTimer_) {
        timeoutTimer_->invalidate();
        timeoutTimer_.reset();
    }
    if (transfer_) {
        Transport::shared().cancel(transfer_);
        transfer_.reset();
    }
    // Releasing a strong delegate here breaks the owner-connection cycle as soon as the load ends.
    strongDelegate_.reset();
    weakDelegate_.reset();
    if (work_)
        work_->end();
    // Dropped after the lock; every caller of end() holds its own reference.
    std::shared_ptr<URLConnection> keepAlive;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().running.find(this);
        if (it != registry().running.end()) {
            keepAlive = std::move(it->second);
            registry().running.erase(it);
        }
    }
}

template <typename F> bool URLConnection::deliver(F&& call) {
    // Returns whether the connection is still Running after the callback, which is what callers
    // use to decide whether to go on.
    if (state_ != State::Running)
        return false;
    // Pins the connection, because the callback may cancel it and drop the last outside reference.
    auto self = shared_from_this();
    auto target = delegate();
    // With a null delegate from the start the load carries on and its outcome is dropped; only a
    // weak delegate that has since gone stops it, silently.
    if (!target) {
        if (hadDelegate_ && hold_ == DelegateHold::Weak)
            end(); // the delegate is gone: nobody is left to hear the rest
        return state_ == State::Running;
    }
    // A delegate that throws stops its connection.
    if (!callGuarded("URLConnection: delegate callback, connection stopped", [&] { call(*target); }))
        end();
    return state_ == State::Running;
}

std::optional<URLRequest> URLConnection::askWillSend(const URLRequest& proposed,
                                                     const URLResponse* redirectResponse) {
    // Defaults to the proposal, so without a delegate the request goes out unchanged; callers
    // check the state afterwards, since the callback may have ended the connection.
    std::optional<URLRequest> answer = proposed;
    deliver([&](URLConnectionDelegate& d) {
        answer = d.connectionWillSendRequestRedirectResponse(*this, proposed, redirectResponse);
    });
    return answer;
}

void URLConnection::firstHop() {
    // Checked again because the connection may have been cancelled between start() and this
    // deferred turn.
    if (state_ != State::Running)
        return;
    auto self = shared_from_this();
    auto answer = askWillSend(currentRequest_, nullptr);
    if (state_ != State::Running)
        return;
    // Declining the first request fails with -999 through fail(), so the delegate still hears
    // connectionDidFailWithError.
    if (!answer) {
        fail(makeURLError(kURLErrorCancelled, currentRequest_.url().absoluteString()));
        return;
    }
    sendHop(std::move(*answer));
}

void URLConnection::sendHop(URLRequest request) {
    currentRequest_ = std::move(request);
    // The delegate's answer is validated here, so a request it rewrites to a file: URL or an
    // unsupported scheme fails with -1102 or -1002 rather than being sent.
    if (auto reason = unsendableReason(currentRequest_)) {
        fail(makeURLError(*reason, currentRequest_.url().absoluteString()));
        return;
    }
    launchTransfer();
}

void URLConnection::launchTransfer() {
    // Every launch gets a fresh hop number; handleEvent ignores events carrying an older one, such
    // as late events from the transfer left behind by a redirect.
    std::uint64_t hop = ++hop_;
    std::weak_ptr<URLConnection> weak = shared_from_this();
    // Events go to the connection's loop; on the main loop, in the connection's place in line.
    auto post = [loop = loop_, work = work_](RunLoop::Task task) {
        if (work->inLine())
            work->handBack(std::move(task));
        else
            loop->perform(std::move(task));
    };
    // Body chunks that arrive while the run loop is busy are queued and handed over in one
    // task, so a fast download costs one wake-up per turn of the loop, not one per chunk.
    // The queued bytes never exceed the body cap, which the transfer enforces. Every other
    // event is posted after the task that carries the chunks before it, so the order is kept.
    // Chunk buffers go back to a small pool once delivered, so a long download reuses a few
    // buffers instead of asking for fresh memory for every chunk.
    struct PendingData {
        std::mutex mutex;
        std::vector<Data> chunks;
        std::vector<Data> spare;
    };
    // Shared by the transport thread, which fills it, and the delivery task on the loop, which
    // drains it; the mutex guards both vectors.
    auto pending = std::make_shared<PendingData>();
    transfer_ = Transport::shared().start(
        currentRequest_, maximumBodyLength_, [weak, hop, post, pending](TransferEvent&& e) {
            if (e.kind == TransferEvent::Kind::Data) {
                Data chunk;
                {
                    std::lock_guard lock(pending->mutex);
                    // A spare buffer is reused when there is one; filling it happens outside the
                    // lock so the loop is never blocked by a copy.
                    if (!pending->spare.empty()) {
                        chunk = std::move(pending->spare.back());
                        pending->spare.pop_back();
                    }
                }
                chunk.assign(e.bytes.begin(), e.bytes.end());
                {
                    std::lock_guard lock(pending->mutex);
                    pending->chunks.push_back(std::move(chunk));
                    // Only the chunk that finds the queue empty posts a task. For example, if
                    // chunks A, B and C arrive before the loop runs, A posts the task, B and C are
                    // appended, and that one task delivers all three in order.
                    if (pending->chunks.size() > 1)
                        return; // a task that takes it is already on its way
                }
                post([weak, hop, pending] {
                    std::vector<Data> chunks;
                    {
                        std::lock_guard lock(pending->mutex);
                        // Swapping empties the queue, so the next chunk to arrive posts a fresh
                        // task.
                        chunks.swap(pending->chunks);
                    }
                    TransferEvent event;
                    event.kind = TransferEvent::Kind::Data;
                    for (auto& chunk : chunks) {
                        // Locked again for each chunk, because delivering one may cancel the
                        // connection and release it.
                        auto connection = weak.lock();
                        if (!connection)
                            return;
                        event.data = std::move(chunk);
                        connection->handleEvent(hop, event);
                        std::lock_guard lock(pending->mutex);
                        // The delegate received the buffer only as a const reference, so once the
                        // call returns it can go back to the pool for the next chunk.
                        if (pending->spare.size() < kSpareChunkBuffers)
                            pending->spare.push_back(std::move(event.data));
                    }
                });
                return;
            }
            // Every other event is moved to the heap once and shared with its posted task.
            auto event = std::make_shared<TransferEvent>(std::move(e));
            post([weak, hop, event] {
                if (auto connection = weak.lock())
                    connection->handleEvent(hop, *event);
            });
        });
    // The idle clock starts with the transfer; replies and body chunks restart it in handleEvent.
    restartTimeout();
}

void URLConnection::restartTimeout() {
    if (timeoutTimer_)
        timeoutTimer_->invalidate();
    std::weak_ptr<URLConnection> weak = shared_from_this();
    // The weak capture keeps the timer from extending the connection's life.
    timeoutTimer_ = Timer::create(currentRequest_.timeoutInterval(), false, [weak](Timer&) {
        if (auto connection = weak.lock())
            connection->timedOut();
    });
    loop_->add(timeoutTimer_);
}

void URLConnection::timedOut() {
    // A firing that was already queued before end() invalidated the timer is ignored here.
    if (state_ != State::Running)
        return;
    fail(makeURLError(kURLErrorTimedOut, currentRequest_.url().absoluteString()));
}

void URLConnection::handleEvent(std::uint64_t hop, TransferEvent& event) {
    // Drops events after the end and events of any earlier hop.
    if (state_ != State::Running || hop != hop_)
        return;
    auto self = shared_from_this();
    // A head, a chunk or a redirect counts as a sign of life for the work token; completion does
    // not.
    if (event.kind != TransferEvent::Kind::Complete)
        work_->answered();
    switch (event.kind) {
    case TransferEvent::Kind::Response:
        restartTimeout();
        deliver([&](URLConnectionDelegate& d) { d.connectionDidReceiveResponse(*this, *event.response); });
        break;
    case TransferEvent::Kind::Data:
        restartTimeout();
        deliver([&](URLConnectionDelegate& d) { d.connectionDidReceiveData(*this, event.data); });
        break;
    case TransferEvent::Kind::Redirect:
        // This transfer is finished; the next hop's launch replaces it, and the new hop number
        // silences anything it still sends.
        transfer_.reset();
        handleRedirect(std::move(*event.response), std::move(*event.redirectTarget), std::move(event.data));
        break;
    case TransferEvent::Kind::Complete:
        // Cleared before fail() or finish() so end() does not cancel a transfer that has already
        // completed.
        transfer_.reset();
        if (event.error)
            fail(*event.error);
        else
            finish();
        break;
    }
}

void URLConnection::handleRedirect(URLResponse response, URL target, Data body) {
    // With kMaximumRedirects at 16, sixteen redirects are followed and the seventeenth fails with
    // -1007.
    if (++redirects_ > kMaximumRedirects) {
        fail(makeURLError(kURLErrorHTTPTooManyRedirects, target.absoluteString()));
        return;
    }
    // A server never leads anyone to a local file: such a hop is neither offered to the
    // delegate (who could hand the target on) nor delivered as the final reply.
    if (target.isFileURL()) {
        fail(makeURLError(kURLErrorNoPermissionsToReadFile, target.absoluteString()));
        return;
    }
    // The delegate sees the rewritten request, such as the GET that follows a 303, and may replace
    // it, decline it, or end the connection.
    auto answer = askWillSend(redirectedRequest(currentRequest_, response, target), &response);
    if (state_ != State::Running)
        return;
    if (answer) {
        // The chosen request is checked in sendHop, so a hop to a scheme other than http or https
        // fails there with -1002.
        sendHop(std::move(*answer));
        return;
    }
    // Not followed: the redirect reply is the final one.
    if (!deliver([&](URLConnectionDelegate& d) { d.connectionDidReceiveResponse(*this, response); }))
        return;
    // An empty redirect body produces no data callback, and the load then finishes normally.
    if (!body.empty() && !deliver([&](URLConnectionDelegate& d) { d.connectionDidReceiveData(*this, body); }))
        return;
    finish();
}

void URLConnection::fail(const Error& error) {
    if (state_ != State::Running)
        return;
    auto self = shared_from_this();
    // Fetched before end(), which drops the connection's hold on the delegate; the callback runs
    // after end(), so the connection is already Done during it and a cancel() from inside does
    // nothing.
    auto target = delegate();
    end();
    if (!target)
        return;
    callGuarded("URLConnection: failure callback", [&] { target->connectionDidFailWithError(*this, error); });
}

void URLConnection::finish() {
    if (state_ != State::Running)
        return;
    auto self = shared_from_this();
    auto target = delegate();
    end();
    if (!target)
        return;
    callGuarded("URLConnection: finish callback", [&] { target->connectionDidFinishLoading(*this); });
}

bool URLConnection::canHandleRequest(const URLRequest& request) {
    // Same rules as a hop being sent, so a true answer does not promise the host will answer.
    return !unsendableReason(request).has_value();
}

std::shared_ptr<URLConnection> URLConnection::sendAsynchronousRequest(URLRequest request,
                                                                      CompletionHandler completion,
                                                                      std::int64_t maximumBodyLength) {
    auto connection =
        create(std::move(request), std::make_shared<CompletionDelegate>(std::move(completion)), false);
    connection->setMaximumBodyLength(maximumBodyLength);
    connection->start();
    return connection;
}

URLConnection::SynchronousResponse URLConnection::sendSynchronousRequest(const URLRequest& request,
                                                                         std::int64_t maximumBodyLength) {
    struct Inbox {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<TransferEvent> events;
    };
    auto failure = [](std::int64_t code, const URLRequest& r) {
        SynchronousResponse out;
        out.error = makeURLError(code, r.url().absoluteString());
        return out;
    };

    URLRequest current = request;
    // Each pass sends one hop, with no delegate; every redirect is followed until the count passes
    // kMaximumRedirects, as in the asynchronous form.
    for (int redirects = 0;; ++redirects) {
        if (redirects > kMaximumRedirects)
            return failure(kURLErrorHTTPTooManyRedirects, current);
        if (auto reason = unsendableReason(current))
            return failure(*reason, current);

        auto inbox = std::make_shared<Inbox>();
        auto transfer = Transport::shared().start(current, maximumBodyLength, [inbox](TransferEvent&& e) {
            // Runs on the transport thread; a chunk's bytes are copied into data and bytes is
            // emptied, so each queued event holds its own copy.
            if (e.kind == TransferEvent::Kind::Data)
                e.data.assign(e.bytes.begin(), e.bytes.end());
            e.bytes = {};
            {
                std::lock_guard lock(inbox->mutex);
                inbox->events.push_back(std::move(e));
            }
            inbox->ready.notify_one();
        });
        const auto idle = std::chrono::duration<double>(current.timeoutInterval());
        SynchronousResponse out;
        std::optional<TransferEvent> redirect;
        while (!redirect) {
            TransferEvent event;
            {
                std::unique_lock lock(inbox->mutex);
                // The deadline is recomputed before every wait, so the time-out measures idleness:
                // with a 60-second interval, a body arriving every 10 seconds never times out.
                auto deadline = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::nanoseconds>(idle);
                if (!inbox->ready.wait_until(lock, deadline, [&] { return !inbox->events.empty(); })) {
                    lock.unlock();
                    // The callback still holds the inbox, so events that arrive after this return
                    // find it alive.
                    Transport::shared().cancel(transfer);
                    return failure(kURLErrorTimedOut, current);
                }
                event = std::move(inbox->events.front());
                inbox->events.pop_front();
            }
            switch (event.kind) {
            case TransferEvent::Kind::Response:
                // A new reply replaces the previous one and discards any body already gathered.
                out.response = std::move(event.response);
                out.data.clear();
                break;
            case TransferEvent::Kind::Data:
                out.data.insert(out.data.end(), event.data.begin(), event.data.end());
                break;
            case TransferEvent::Kind::Redirect:
                redirect = std::move(event);
                break;
            case TransferEvent::Kind::Complete:
                if (event.error) {
                    SynchronousResponse failed;
                    failed.error = std::move(event.error);
                    return failed;
                }
                return out;
            }
        }
        // The redirect reply and its body are dropped; the loop validates the rewritten request
        // before sending it.
        current = redirectedRequest(current, *redirect->response, *redirect->redirectTarget);
    }
}

std::size_t URLConnection::cancelAllForTesting() {
    std::vector<std::shared_ptr<URLConnection>> mine;
    RunLoop* here = &RunLoop::current();
    {
        std::lock_guard lock(registry().mutex);
        // Gathered under the lock and cancelled after it, because cancel() ends in end(), which
        // takes this same non-recursive mutex.
        for (auto& [key, connection] : registry().running)
            if (connection->loop_ == here)
                mine.push_back(connection);
    }
    for (auto& connection : mine)
        connection->cancel();
    return mine.size();
}

std::size_t URLConnection::runningCount() {
    std::lock_guard lock(registry().mutex);
    return registry().running.size();
}

void startPreparingNetwork() {
    static std::once_flag started;
    // call_once makes concurrent and repeated calls start the work only once; the work just forces
    // Transport::shared() to be built off the calling thread.
    std::call_once(started, [] { startStartupWork([] { (void)Transport::shared(); }); });
}

} // namespace platform
