/*
 * Tests URLConnection against loopback services under a manual clock. load creates an unstarted
 * connection with a RecordingDelegate, applies a body cap, starts it, and runs the main loop until
 * the delegate reports an end; the test then compares the recorded events, body, response and
 * error. Other tests use connections that start themselves, the completion and synchronous forms,
 * a worker thread's run loop, or an InStartOrder scope in which answers are handed back in the
 * order their loads began. Network work runs on a real I/O thread, so waits are bounded by
 * kRealLimit or by real-time polling that leaves the main loop unrun.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <zlib.h>

#include "NetTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "support/InStartOrder.h"
#include "support/LoopbackServices.h"
#include "support/ManualClockScope.h"

using namespace platform;
using nettest::RecordingDelegate;
using services::Fault;

namespace {

// Real-time limit for clock.runUntil when the awaited event depends on the I/O thread and the
// server.
constexpr double kRealLimit = 10.0;
// Body of the fixture /net/hello.txt, expected wherever a load ends up there.
const std::string kHello = "Hello from the loopback services.\n";

class URLConnectionTest : public ::testing::Test {
  protected:
    fwtest::ManualClockScope clock;
    fwtest::LoopbackServices services;

    URLRequest request(std::string_view path) { return URLRequest(services.urlFor(path)); }

    std::shared_ptr<RecordingDelegate> load(URLRequest r,
                                            std::int64_t cap = URLConnection::kDefaultMaximumBodyLength) {
        auto delegate = std::make_shared<RecordingDelegate>();
        // false leaves the connection unstarted, so the cap is in place before start.
        auto connection = URLConnection::create(std::move(r), delegate, false);
        connection->setMaximumBodyLength(cap);
        connection->start();
        // EXPECT, so a timed-out load still returns its delegate; the caller's own checks then
        // fail.
        EXPECT_TRUE(clock.runUntil([&] { return delegate->ended(); }, kRealLimit));
        return delegate;
    }

    // Waits, without running the main loop, until the I/O thread has queued something for it.
    static bool waitForQueuedWork() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (RunLoop::main().queuedTaskCount() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Cycles through a to z, so repeated(28) is the alphabet followed by "ab". Lost, extra or shifted
// bytes change the string.
std::string repeated(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Non-2xx statuses such as 404 and 418 arrive as responses with a body, not as errors.
TEST_F(URLConnectionTest, ReportsStatusAsAResponseNotAFailure) {
    services.handle("GET", "/teapot", [](const services::LoggedRequest&) {
        return services::ServiceReply{
            418, "short and stout", "text/plain; charset=UTF-8", {{"X-Kind", "pot"}}};
    });
    struct Case {
        const char* path;
        int status;
        std::string body;
        const char* mimeType;
    };
    const Case cases[] = {
        {"/net/hello.txt", 200, kHello, "text/plain"},
        {"/net/absent.json", 404, "Not Found", "text/plain"},
        {"/teapot", 418, "short and stout", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto d = load(request(c.path));
        ASSERT_TRUE(d->response);
        EXPECT_FALSE(d->error);
        EXPECT_EQ(d->response->statusCode(), c.status);
        EXPECT_EQ(d->body, c.body);
        EXPECT_EQ(d->response->mimeType(), c.mimeType);
        // These replies are not chunked, so the expected length equals the body size.
        EXPECT_EQ(d->response->expectedContentLength(), static_cast<std::int64_t>(c.body.size()));
        EXPECT_EQ(d->response->url().absoluteString(), services.url(c.path));
        // The first event is will-send for the original URL, with no redirect status.
        EXPECT_EQ(d->events.front(), "will-send " + services.url(c.path));
        EXPECT_EQ(d->events.back(), "finish");
    }
    auto pot = load(request("/teapot"));
    // Header lookup ignores case. "text/plain; charset=UTF-8" splits into the MIME type text/plain
    // and the encoding name "utf-8".
    EXPECT_EQ(pot->response->valueForHTTPHeaderField("x-KIND"), "pot");
    EXPECT_EQ(pot->response->textEncodingName(), "utf-8");
}

// 200,000 bytes sent in 4096-byte chunks with no Content-Length.
TEST_F(URLConnectionTest, ChunkedBodyArrivesInPiecesWithUnknownLength) {
    const std::string body = repeated(200'000);
    services.setFault("/chunked", Fault::chunked(body, 4096));
    auto d = load(request("/chunked"));
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->body, body);
    // dataCallbacks counts every data call, while the events list shows a single "data" entry for
    // them.
    EXPECT_GT(d->dataCallbacks, 1);
    // A chunked reply has no declared length, so the response reports kUnknownLength.
    EXPECT_EQ(d->response->expectedContentLength(), URLResponse::kUnknownLength);
    EXPECT_EQ(d->events, (std::vector<std::string>{"will-send " + services.url("/chunked"), "response 200",
                                                   "data", "finish"}));
}

// `text` in the gzip format, as a server compresses a reply.
std::string gzipped(const std::string& text) {
    // Window bits of 15 + 16 ask zlib for a gzip header and trailer instead of the zlib wrapper.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sized at deflateBound plus slack, so one Z_FINISH call can write the whole stream.
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // Z_STREAM_END means all input was consumed and the stream closed. The string is then cut to
    // total_out.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The server's reply carries Content-Encoding: gzip and the compressed bytes.
TEST_F(URLConnectionTest, ARequestThatAcceptsCompressionGetsTheBodyUncompressed) {
    const std::string text = repeated(100'000);
    const std::string squeezed = gzipped(text);
    // The repeating alphabet shrinks 100,000 bytes to under 10,000, so the 50,000 cap below can
    // only be exceeded by the decompressed size.
    ASSERT_LT(squeezed.size(), 10'000u);
    services.handle("GET", "/squeezed", [squeezed](const services::LoggedRequest&) {
        return services::ServiceReply{200, squeezed, "application/octet-stream", {{"Content-Encoding", "gzip"}}};
    });
    URLRequest accepting = request("/squeezed");
    // Asking for gzip is what makes the connection decompress the body.
    accepting.setValue("gzip", "Accept-Encoding");
    auto d = load(accepting);
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->body, text);
    EXPECT_EQ(services.requestsTo("/squeezed").back().header("Accept-Encoding"), "gzip");
    // The cap counts the bytes after decompression.
    auto capped = load(accepting, 50'000);
    ASSERT_TRUE(capped->error);
    EXPECT_EQ(capped->error->code, kURLErrorDataLengthExceedsMaximum);
    // A request that does not ask for compression is handed the bytes as they came.
    auto plain = load(request("/squeezed"));
    ASSERT_TRUE(plain->finished);
    EXPECT_EQ(plain->body, squeezed);
}

// Each hop is offered through will-send with the new URL and the redirect status. "r3?step=3"
// resolves against /r2 to /r3?step=3. Four requests reach the server: r1, r2, r3 and hello.
TEST_F(URLConnectionTest, RedirectChainOffersEveryHopToTheDelegate) {
    services.setFault("/r1", Fault::redirect(services.url("/r2"), 302));
    services.setFault("/r2", Fault::redirect("r3?step=3", 301)); // relative, resolved against /r2
    services.setFault("/r3", Fault::redirect("/net/hello.txt", 307));
    auto d = load(request("/r1"));
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->events, (std::vector<std::string>{
                             "will-send " + services.url("/r1"),
                             "will-send " + services.url("/r2") + " after 302",
                             "will-send " + services.url("/r3?step=3") + " after 301",
                             "will-send " + services.url("/net/hello.txt") + " after 307",
                             "response 200",
                             "data",
                             "finish",
                         }));
    EXPECT_EQ(d->body, kHello);
    EXPECT_EQ(d->response->url().absoluteString(), services.url("/net/hello.txt"));
    EXPECT_EQ(services.requests().size(), 4u);
}

// The delegate is offered the unloadable URL first. The load then fails as unsupported, with that
// URL as the failing one.
TEST_F(URLConnectionTest, RedirectToASchemeWeCannotLoadIsOfferedThenFails) {
    const std::string store = "itms-apps://store.example/app?id=42&mt=8";
    services.setFault("/click", Fault::redirect(store, 302));
    auto d = load(request("/click"));
    EXPECT_EQ(d->offeredURLs, (std::vector<std::string>{services.url("/click"), store}));
    ASSERT_TRUE(d->error);
    EXPECT_EQ(d->error->code, kURLErrorUnsupportedURL);
    EXPECT_EQ(d->error->userInfo.at(kURLErrorFailingURLStringKey), Value(store));
    // No final response is reported, because the redirect reply is not one.
    EXPECT_FALSE(d->response); // the redirect reply is not a final response
}

TEST_F(URLConnectionTest, DelegateAnswersShapeTheLoad) {
    services.setFault("/hop", Fault::redirect("/net/hello.txt", 302));
    services.handle("GET", "/hop-body", [](const services::LoggedRequest&) {
        return services::ServiceReply{302, "moved along", "text/plain", {{"Location", "/net/hello.txt"}}};
    });

    // Declining a redirect makes the redirect reply the final one, with its body.
    auto declined = std::make_shared<RecordingDelegate>();
    // The first request, which has no redirect, is passed through. Any hop is declined.
    declined->willSend = [](const URLRequest& r, const URLResponse* redirect) {
        return redirect ? std::nullopt : std::optional(r);
    };
    // Created without the start argument, the connection starts by itself.
    URLConnection::create(request("/hop-body"), declined);
    ASSERT_TRUE(clock.runUntil([&] { return declined->ended(); }, kRealLimit));
    EXPECT_TRUE(declined->finished);
    EXPECT_EQ(declined->response->statusCode(), 302);
    EXPECT_EQ(declined->body, "moved along");
    EXPECT_EQ(services.requestCount("/net/hello.txt"), 0u);

    // Answering another request sends that one instead.
    auto rewritten = std::make_shared<RecordingDelegate>();
    // The first request is replaced by one to /hop with an extra field. The hop that follows is
    // passed unchanged.
    rewritten->willSend = [&](const URLRequest& r, const URLResponse* redirect) {
        if (redirect)
            return std::optional(r);
        URLRequest other(services.urlFor("/hop"));
        other.setValue("yes", "X-Rewritten");
        return std::optional(other);
    };
    URLConnection::create(request("/net/absent.json"), rewritten);
    ASSERT_TRUE(clock.runUntil([&] { return rewritten->ended(); }, kRealLimit));
    EXPECT_EQ(rewritten->body, kHello);
    EXPECT_EQ(services.requestCount("/net/absent.json"), 0u);
    ASSERT_EQ(services.requestsTo("/hop").size(), 1u);
    EXPECT_EQ(services.requestsTo("/hop")[0].header("x-rewritten"), "yes");
    // Fields carry over to the redirect hop.
    EXPECT_EQ(services.requestsTo("/net/hello.txt").back().header("X-Rewritten"), "yes");

    // Declining the first request ends the load as cancelled, without sending anything.
    auto refused = std::make_shared<RecordingDelegate>();
    // Declining every request, including the first.
    refused->willSend = [](const URLRequest&, const URLResponse*) { return std::nullopt; };
    URLConnection::create(request("/never"), refused);
    ASSERT_TRUE(clock.runUntil([&] { return refused->ended(); }, kRealLimit));
    // The load ends as cancelled, and nothing reaches the server.
    EXPECT_EQ(refused->error->code, kURLErrorCancelled);
    EXPECT_EQ(services.requestCount("/never"), 0u);
}

// The POST to /form arrives with its body, headers and query. Its 303 is followed by a GET with no
// body and no Content-Type.
TEST_F(URLConnectionTest, PostBodyAndHeadersReachTheServerAndSeeOtherTurnsIntoGet) {
    services.setFault("/form", Fault::redirect("/net/hello.txt", 303));
    URLRequest post = request("/form?src=test");
    post.setHTTPMethod("POST");
    post.setValue("multipart/form-data; boundary=0xKhTmLbOuNdArY", "Content-Type");
    post.setValue("token 1", "X-Client");
    const std::string body = "--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; "
                             "name=\"v\"\r\n\r\n2.4M\r\n--0xKhTmLbOuNdArY--\r\n";
    post.setHTTPBody(std::string_view(body));
    auto d = load(post);
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->body, kHello);

    auto logged = services.requestsTo("/form");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].body, body);
    EXPECT_EQ(logged[0].header("content-type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    EXPECT_EQ(logged[0].header("X-Client"), "token 1");
    EXPECT_EQ(logged[0].queryValue("src"), "test");

    auto followed = services.requestsTo("/net/hello.txt");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].method, "GET");
    EXPECT_TRUE(followed[0].body.empty());
    // The follow-up GET does not carry the POST's Content-Type.
    EXPECT_FALSE(followed[0].header("Content-Type"));
}

// The reply is held back by delay(60), while the request times out at 15 on the manual clock.
TEST_F(URLConnectionTest, TimesOutOnTheManualClock) {
    services.setFault("/slow", Fault::delay(60));
    URLRequest slow = request("/slow");
    slow.setTimeoutInterval(15);
    auto d = std::make_shared<RecordingDelegate>();
    URLConnection::create(slow, d);
    // Waits in real time until the server has the request, so the advances below run while it is
    // known to be pending.
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/slow") == 1; }, kRealLimit));
    // At 14.9 the time-out of 15 is not yet reached.
    clock.advance(14.9);
    EXPECT_FALSE(d->ended());
    // 14.9 + 0.2 = 15.1 passes 15, so the load fails as timed out.
    clock.advance(0.2);
    ASSERT_TRUE(d->error);
    EXPECT_EQ(d->error->code, kURLErrorTimedOut);
    EXPECT_EQ(d->error->domain, kURLErrorDomain);
    // A timed-out connection is no longer counted as running.
    EXPECT_EQ(URLConnection::runningCount(), 0u);
}

TEST_F(URLConnectionTest, NoCallbackAfterCancelEvenOneAlreadyOnItsWay) {
    // Cancelled before its first turn: nothing at all, and the request never goes out.
    auto early = std::make_shared<RecordingDelegate>();
    // Cancelled straight after creation, before the loop runs: not even will-send is recorded.
    URLConnection::create(request("/net/hello.txt"), early)->cancel();
    clock.drain();
    EXPECT_TRUE(early->events.empty());

    // Cancelled while the reply waits in the run loop's queue. The server holds the reply
    // until the request has gone out and the loop is idle, so no part of it is delivered first.
    struct Held {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto held = std::make_shared<Held>();
    services.handle("GET", "/net/held.txt", [held](const services::LoggedRequest&) {
        std::unique_lock lock(held->mutex);
        // The handler blocks for up to 30 s until the test sets open.
        held->opened.wait_for(lock, std::chrono::seconds(30), [&] { return held->open; });
        return services::ServiceReply{200, kHello, "text/plain", {}};
    });
    auto late = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::create(request("/net/held.txt"), late);
    // This drain sends the request, which records will-send.
    clock.drain(); // the first request goes out
    {
        std::lock_guard lock(held->mutex);
        held->open = true;
    }
    held->opened.notify_all();
    // The reply now sits queued on the main loop, undelivered. The cancel must drop it.
    ASSERT_TRUE(waitForQueuedWork());
    connection->cancel();
    clock.drain();
    // Only will-send was recorded: no response, data or finish.
    EXPECT_EQ(late->events, (std::vector<std::string>{"will-send " + services.url("/net/held.txt")}));
    EXPECT_FALSE(connection->isRunning());

    // Cancelled from inside a callback: the rest of the body never arrives.
    services.setFault("/big", Fault::chunked(repeated(100'000), 1000));
    auto inside = std::make_shared<RecordingDelegate>();
    // Cancels from inside the first data callback.
    inside->onData = [](URLConnection& c) { c.cancel(); };
    URLConnection::create(request("/big"), inside);
    ASSERT_TRUE(clock.runUntil([&] { return inside->dataCallbacks > 0; }, kRealLimit));
    clock.drain();
    // Exactly one data callback, and no finish after it.
    EXPECT_EQ(inside->dataCallbacks, 1);
    EXPECT_EQ(inside->events.back(), "data");
    EXPECT_EQ(URLConnection::runningCount(), 0u);
}

TEST_F(URLConnectionTest, FailuresCarryThePlatformCodes) {
    services.handle("GET", "/large", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, repeated(5000), "text/plain", {}};
    });
    services.setFault("/large-chunked", Fault::chunked(repeated(5000), 500));
    services.setFault("/cut", Fault::truncated(repeated(1000), 100));
    services.setFault("/closed", Fault::closeConnection());
    struct Case {
        std::string url;
        std::int64_t cap;
        std::int64_t code;
    };
    const Case cases[] = {
        {services.url("/large"), 1000, kURLErrorDataLengthExceedsMaximum},         // by Content-Length
        {services.url("/large-chunked"), 1000, kURLErrorDataLengthExceedsMaximum}, // by counting
        {services.url("/cut"), URLConnection::kDefaultMaximumBodyLength, kURLErrorNetworkConnectionLost},
        {services.url("/closed"), URLConnection::kDefaultMaximumBodyLength, kURLErrorNetworkConnectionLost},
        {fwtest::LoopbackServices::closedPortURL() + "/x", URLConnection::kDefaultMaximumBodyLength,
         kURLErrorCannotConnectToHost},
        {"http://host.that.does.not.exist.invalid/x", URLConnection::kDefaultMaximumBodyLength,
         kURLErrorCannotFindHost},
        {"ftp://127.0.0.1/file", URLConnection::kDefaultMaximumBodyLength, kURLErrorUnsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto d = load(URLRequest(*URL::parse(c.url)), c.cap);
        ASSERT_TRUE(d->error);
        EXPECT_EQ(d->error->code, c.code);
        // The failing URL string in userInfo is the URL as requested.
        EXPECT_EQ(d->error->userInfo.at(kURLErrorFailingURLStringKey), Value(c.url));
        EXPECT_FALSE(d->finished);
    }
    // A body exactly at the cap is fine.
    auto fits = load(request("/large"), 5000);
    EXPECT_TRUE(fits->finished);
    EXPECT_EQ(fits->body.size(), 5000u);
}

TEST_F(URLConnectionTest, AConnectionNobodyHoldsStillCompletes) {
    auto d = std::make_shared<RecordingDelegate>();
    std::weak_ptr<URLConnection> weak = URLConnection::create(request("/net/hello.txt"), d);
    // The connection stays alive while it runs, even with only the weak pointer held.
    EXPECT_FALSE(weak.expired()); // it keeps itself alive
    ASSERT_TRUE(clock.runUntil([&] { return d->ended(); }, kRealLimit));
    EXPECT_EQ(d->body, kHello);
    EXPECT_TRUE(weak.expired()); // and lets go when done

    // Without any delegate the request still goes out.
    URLConnection::create(request("/ping?nid=7"), nullptr);
    ASSERT_TRUE(clock.runUntil([&] { return URLConnection::runningCount() == 0; }, kRealLimit));
    ASSERT_EQ(services.requestsTo("/ping").size(), 1u);
    EXPECT_EQ(services.requestsTo("/ping")[0].queryValue("nid"), "7");
}

TEST_F(URLConnectionTest, DelegateLifetime) {
    // Held strongly by default: the caller may drop its own reference.
    std::weak_ptr<RecordingDelegate> watch;
    {
        auto d = std::make_shared<RecordingDelegate>();
        watch = d;
        URLConnection::create(request("/net/hello.txt"), d);
    }
    ASSERT_FALSE(watch.expired());
    // The predicate allows for the delegate already being gone.
    ASSERT_TRUE(clock.runUntil([&] { return watch.expired() || watch.lock()->ended(); }, kRealLimit));
    // Runs anything still queued after the end before checking that the delegate was let go.
    clock.drain();
    EXPECT_TRUE(watch.expired()); // released once the load ended

    // Held weakly on request: once the delegate is gone the connection stops by itself.
    services.setFault("/slow", Fault::delay(60));
    auto d = std::make_shared<RecordingDelegate>();
    // true starts the connection at once. Weak keeps only a weak reference to the delegate.
    URLConnection::create(request("/slow"), d, true, URLConnection::DelegateHold::Weak);
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/slow") == 1; }, kRealLimit));
    // Drops the only strong reference while the reply is still held back.
    d.reset();
    clock.advance(61); // the time-out finds nobody to tell
    EXPECT_EQ(URLConnection::runningCount(), 0u);
}

// An exception thrown in a delegate callback is logged and stops the connection. The last recorded
// event is "response 200", with no data or finish.
TEST_F(URLConnectionTest, ADelegateThatThrowsStopsTheConnection) {
    // Collects the log lines so the exception's message can be found.
    LogCapture log;
    auto d = std::make_shared<RecordingDelegate>();
    d->onResponse = [](URLConnection&) { throw std::runtime_error("bad delegate"); };
    URLConnection::create(request("/net/hello.txt"), d);
    ASSERT_TRUE(clock.runUntil([&] { return URLConnection::runningCount() == 0; }, kRealLimit));
    clock.drain();
    EXPECT_EQ(d->events.back(), "response 200");
    EXPECT_TRUE(log.contains("bad delegate"));
}

TEST_F(URLConnectionTest, CompletionFormGivesResponseAndDataOrAnError) {
    struct Outcome {
        bool called = false;
        std::optional<URLResponse> response;
        std::string data;
        std::optional<Error> error;
    };
    // Sends with a completion that stores what it was given, then runs the loop until the
    // completion has been called.
    auto run = [&](URLRequest r) {
        auto outcome = std::make_shared<Outcome>();
        URLConnection::sendAsynchronousRequest(
            std::move(r), [outcome](const auto& response, const Data& data, const auto& error) {
                outcome->called = true;
                outcome->response = response;
                outcome->data.assign(data.begin(), data.end());
                outcome->error = error;
            });
        EXPECT_TRUE(clock.runUntil([&] { return outcome->called; }, kRealLimit));
        return outcome;
    };
    services.setFault("/moved", Fault::redirect("/net/hello.txt"));
    auto ok = run(request("/moved"));
    ASSERT_TRUE(ok->response);
    EXPECT_EQ(ok->response->statusCode(), 200);
    EXPECT_EQ(ok->data, kHello);
    EXPECT_FALSE(ok->error);

    auto missing = run(request("/net/absent.json"));
    ASSERT_TRUE(missing->response);
    EXPECT_EQ(missing->response->statusCode(), 404);
    // A 404 is a response, not an error.
    EXPECT_FALSE(missing->error);

    // No response and no data, only an error.
    auto refused = run(URLRequest(*URL::parse(fwtest::LoopbackServices::closedPortURL())));
    EXPECT_FALSE(refused->response);
    EXPECT_TRUE(refused->data.empty());
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, kURLErrorCannotConnectToHost);

    // Cancelled: the completion is never called.
    auto dropped = std::make_shared<bool>(false);
    auto c = URLConnection::sendAsynchronousRequest(
        request("/net/hello.txt"), [dropped](const auto&, const auto&, const auto&) { *dropped = true; });
    // Cancelling the connection returned by sendAsynchronousRequest means the completion is never
    // called.
    c->cancel();
    clock.drain();
    EXPECT_FALSE(*dropped);
}

// The synchronous send, made from a separate thread, follows redirects and reports failures in the
// result instead of a response.
TEST_F(URLConnectionTest, SynchronousSendFromABackgroundThread) {
    services.setFault("/moved", Fault::redirect("/net/hello.txt", 301));
    services.setFault("/store", Fault::redirect("itms-apps://store.example/app", 302));
    services.setFault("/slow", Fault::delay(60));
    struct Case {
        std::string url;
        double timeout;
        // When status is 0, code holds the expected error.
        int status; // 0: failure expected
        std::int64_t code;
        std::string body;
    };
    const Case cases[] = {
        {services.url("/net/hello.txt"), 60, 200, 0, kHello},
        {services.url("/moved"), 60, 200, 0, kHello},
        {services.url("/net/absent.json"), 60, 404, 0, "Not Found"},
        {services.url("/store"), 60, 0, kURLErrorUnsupportedURL, ""},
        {fwtest::LoopbackServices::closedPortURL(), 60, 0, kURLErrorCannotConnectToHost, ""},
        {services.url("/slow"), 0.2, 0, kURLErrorTimedOut, ""}, // real time, as the send blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        URLRequest r(*URL::parse(c.url));
        r.setTimeoutInterval(c.timeout);
        URLConnection::SynchronousResponse result;
        // The result is read only after the join.
        std::thread worker([&] { result = URLConnection::sendSynchronousRequest(r); });
        worker.join();
        if (c.status) {
            ASSERT_TRUE(result.response);
            EXPECT_EQ(result.response->statusCode(), c.status);
            EXPECT_EQ(std::string(result.data.begin(), result.data.end()), c.body);
            EXPECT_FALSE(result.error);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, c.code);
            EXPECT_FALSE(result.response);
            EXPECT_TRUE(result.data.empty());
        }
    }
}

// Callbacks go to the run loop of the thread that created the connection, not to the main thread.
TEST_F(URLConnectionTest, CallbacksArriveOnTheRunLoopThatStartedTheConnection) {
    // A delegate that notes the thread of every callback.
    struct ThreadNoting : URLConnectionDelegate {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::atomic<bool> done{false};
        void note() {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        void connectionDidReceiveResponse(URLConnection&, const URLResponse&) override { note(); }
        void connectionDidReceiveData(URLConnection&, const Data&) override { note(); }
        void connectionDidFinishLoading(URLConnection&) override {
            note();
            done = true;
        }
        // A failure only sets done, so it records fewer than three threads and fails the size
        // check below.
        void connectionDidFailWithError(URLConnection&, const Error&) override { done = true; }
    };
    auto d = std::make_shared<ThreadNoting>();
    std::thread::id workerId;
    // The connection is created on the new thread, so its callbacks go to that thread's run loop.
    auto worker = Thread::start("net-test", [&] {
        workerId = std::this_thread::get_id();
        URLConnection::create(request("/net/hello.txt"), d);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The main thread only sleeps and never runs its loop, so callbacks can arrive only on the
    // worker's loop.
    while (!d->done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker->stop();
    ASSERT_TRUE(d->done);
    // Response, at least one data call, and finish make at least three.
    ASSERT_GE(d->threads.size(), 3u);
    for (auto id : d->threads)
        EXPECT_EQ(id, workerId);
}

TEST_F(URLConnectionTest, TooManyRedirectsFail) {
    // /loop redirects to itself, so only the redirect limit ends the load.
    services.setFault("/loop", Fault::redirect("/loop", 302));
    auto d = load(request("/loop"));
    ASSERT_TRUE(d->error);
    EXPECT_EQ(d->error->code, kURLErrorHTTPTooManyRedirects);
    // The original request plus kMaximumRedirects followed hops reach the server before the load
    // fails.
    EXPECT_EQ(services.requestCount("/loop"), static_cast<std::size_t>(URLConnection::kMaximumRedirects + 1));
}

} // namespace

// A server handler that holds its reply until it is let go (or 30 s pass).
struct HeldReply {
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by mutex. Handlers wait on opened until it is true.
    bool open = false;
    // Closes again, so one HeldReply can serve successive iterations.
    void hold() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // Sets open under the lock, then notifies after releasing it.
    void letGo() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Waits in real time, without running the main loop, until `condition` holds.
bool waitWithoutRunning(const std::function<bool()>& condition) {
    // Polls every millisecond for up to 10 s real time, and returns false on time-out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Without ordering, the fast load ends while the slow one is still out. In start order, the fast
// answer waits until the earlier slow load ends.
TEST_F(URLConnectionTest, InStartOrderALaterLoadsAnswerWaitsForAnEarlierLoadToEnd) {
    auto held = std::make_shared<HeldReply>();
    services.handle("GET", "/net/slow.txt", [held](const services::LoggedRequest&) {
        std::unique_lock lock(held->mutex);
        held->opened.wait_for(lock, std::chrono::seconds(30), [&] { return held->open; });
        return services::ServiceReply{200, kHello, "text/plain", {}};
    });
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "in start order" : "as they come");
        // The order scope lives only through the ordered iteration and ends with it.
        std::optional<fwtest::InStartOrder> order;
        if (ordered)
            order.emplace();
        // Each iteration starts with the slow reply held back.
        held->hold();
        auto slow = std::make_shared<RecordingDelegate>();
        auto fast = std::make_shared<RecordingDelegate>();
        // Created first, so the slow load comes first in start order.
        auto slowConnection = URLConnection::create(request("/net/slow.txt"), slow);
        auto fastConnection = URLConnection::create(request("/net/hello.txt"), fast);
        if (!ordered) {
            // The fast reply comes first and is delivered while the slow one is still out.
            ASSERT_TRUE(clock.runUntil([&] { return fast->ended(); }, kRealLimit));
            EXPECT_FALSE(slow->ended());
        } else {
            // The fast reply has come back, but waits in line behind the slow load.
            clock.drain();
            // A held answer means the fast reply has come back but is kept out of line.
            ASSERT_TRUE(waitWithoutRunning([] { return WorkInFlight::heldAnswerCount() > 0; }));
            clock.drain();
            EXPECT_FALSE(fast->ended());
            // The fast load may already have recorded will-send, but nothing from its reply has
            // been delivered.
            EXPECT_TRUE(fast->events.empty() ||
                        fast->events ==
                            std::vector<std::string>{"will-send " + services.url("/net/hello.txt")});
        }
        // Releasing the slow reply lets both loads end. Afterwards no answer is held.
        held->letGo();
        ASSERT_TRUE(clock.runUntil([&] { return slow->ended() && fast->ended(); }, kRealLimit));
        EXPECT_EQ(slow->body, kHello);
        EXPECT_EQ(fast->body, kHello);
        EXPECT_EQ(WorkInFlight::heldAnswerCount(), 0u);
    }
}

// A held-back earlier load that is written off or cancelled no longer keeps a later answer
// waiting.
TEST_F(URLConnectionTest, InStartOrderLoadsPassedOverOrCancelledHoldNothingBack) {
    fwtest::InStartOrder order;
    auto held = std::make_shared<HeldReply>();
    services.handle("GET", "/net/silent.txt", [held](const services::LoggedRequest&) {
        std::unique_lock lock(held->mutex);
        held->opened.wait_for(lock, std::chrono::seconds(30), [&] { return held->open; });
        return services::ServiceReply{200, kHello, "text/plain", {}};
    });
    for (const char* way : {"passed over", "cancelled"}) {
        SCOPED_TRACE(way);
        held->hold();
        auto silent = std::make_shared<RecordingDelegate>();
        auto fast = std::make_shared<RecordingDelegate>();
        auto silentConnection = URLConnection::create(request("/net/silent.txt"), silent);
        URLConnection::create(request("/net/hello.txt"), fast);
        clock.drain();
        // The fast answer is back and is waiting behind the silent load.
        ASSERT_TRUE(waitWithoutRunning([] { return WorkInFlight::heldAnswerCount() > 0; }));
        if (std::string(way) == "passed over")
            WorkInFlight::writeOff();
        else
            silentConnection->cancel();
        ASSERT_TRUE(clock.runUntil([&] { return fast->ended(); }, kRealLimit));
        EXPECT_EQ(fast->body, kHello);
        // The silent load does not end, because its reply is still held by the server.
        EXPECT_FALSE(silent->ended());
        // Releases the server's reply, cancels the silent load, and drains, so nothing carries
        // into the next iteration.
        held->letGo();
        silentConnection->cancel();
        clock.drain();
    }
}
