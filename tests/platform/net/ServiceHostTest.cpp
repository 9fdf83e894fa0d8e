/*
 * Tests the loopback service host both through the platform's real HTTP client and through raw TCP
 * sockets. The fixture's get builds a URLRequest for services.url, adds a form Content-Type when
 * there is a body, and sends it synchronously; text turns the reply bytes into a string.
 * RawConnection writes requests and reads replies by hand, so a test can see whether the server
 * keeps a connection open, closes it, or drops it on stop. The tests cover file serving, the
 * request log, the precedence of handlers and faults, keep-alive rules, stopping, and new
 * connections arriving while open ones hold the workers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/net/URLConnection.h"
#include "support/LoopbackServices.h"

using namespace platform;
using services::Fault;

namespace {

// The loopback services seen through real HTTP.
class ServiceHostTest : public ::testing::Test {
  protected:
    // The loopback host under test, reached through services.url(...) for requests and
    // services.host() for its port, log, handlers and stop.
    fwtest::LoopbackServices services;

    // Defaults to a GET with no body. A POST passes its method and a form-encoded body.
    URLConnection::SynchronousResponse get(std::string_view pathAndQuery, const char* method = "GET",
                                           std::string body = {}) {
        URLRequest r(*URL::parse(services.url(pathAndQuery)));
        r.setHTTPMethod(method);
        // A 10-second time-out keeps a stuck reply from hanging the test.
        r.setTimeoutInterval(10);
        // The Content-Type is set only with a body, so bodiless requests are logged without one.
        if (!body.empty()) {
            r.setValue("application/x-www-form-urlencoded", "Content-Type");
            r.setHTTPBody(std::string_view(body));
        }
        return URLConnection::sendSynchronousRequest(r);
    }
    static std::string text(const URLConnection::SynchronousResponse& r) {
        return {r.data.begin(), r.data.end()};
    }
};

// One TCP connection to the services, written and read by hand, so that what happens to the
// connection itself shows.
class RawConnection {
public:
    // The outcome of the connect is kept in connected_. Tests assert connected() before sending.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closes the socket in every case, even when the connect failed.
    ~RawConnection() { ::close(fd_); }

    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        // MSG_NOSIGNAL makes a send to a connection the server has closed fail with an error
        // instead of raising SIGPIPE. A partial send counts as failure.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // One reply: its head, then as many body bytes as its Content-Length says (none for HEAD).
    // Empty when the connection ends first.
    std::string reply(bool head = false) {
        // Reads until the blank line that ends the head has arrived.
        while (buffer_.find("\r\n\r\n") == std::string::npos)
            if (!receive())
                return {};
        // headEnd points just past the four bytes of the blank line.
        const std::size_t headEnd = buffer_.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        // Uses a Content-Length only if it lies inside this reply's head, so one in a later
        // pipelined reply is never taken. For HEAD the length is ignored, because no body follows.
        if (auto at = buffer_.find("Content-Length: "); !head && at != std::string::npos && at < headEnd)
            length = std::stoul(buffer_.substr(at + 16));
        while (buffer_.size() < headEnd + length)
            if (!receive())
                return {};
        std::string out = buffer_.substr(0, headEnd + length);
        // Bytes past this reply stay in buffer_ for the next call.
        buffer_.erase(0, headEnd + length);
        return out;
    }

    // Whether the server closes the connection within `wait` (nothing more comes).
    bool closesWithin(std::chrono::milliseconds wait) {
        // A time-out or poll error counts as not closed. Once the socket is readable, only a
        // zero-byte recv, the peer's orderly close, returns true; arriving data returns false.
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    // Waits up to 10 s for each chunk. A time-out, an error or the end of the stream returns
    // false, so reply() gives up with an empty string.
    bool receive() {
        char chunk[4096];
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0)
            return false;
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    // Bytes received but not yet handed out by reply().
    std::string buffer_;
};

// Files are looked up by path alone: the query is ignored. A folder is not served, and ".." is
// refused whether written plainly or percent-encoded.
TEST_F(ServiceHostTest, ServesFixtureFilesByPathOnly) {
    struct Case {
        const char* target;
        int status;
        const char* mime;
    };
    const Case cases[] = {
        {"/net/hello.txt", 200, "text/plain"},
        {"/net/hello.txt?ignored=1&x=%20", 200, "text/plain"},
        {"/net/reply.json", 200, "application/json"},
        {"/net", 404, "text/plain"},                  // a folder is no file
        {"/net/../net/hello.txt", 404, "text/plain"}, // never leaves through ".."
        {"/net/%2e%2e/net/hello.txt", 404, "text/plain"},
        {"/net/absent.txt", 404, "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = get(c.target);
        ASSERT_TRUE(r.response);
        EXPECT_EQ(r.response->statusCode(), c.status);
        EXPECT_EQ(r.response->mimeType(), c.mime);
    }
    // The JSON fixture's contents are served, checked by their first bytes.
    EXPECT_EQ(text(get("/net/reply.json")).substr(0, 8), "{\"news\":");
}

// The log keeps each request as sent: the path without its query, the raw query, and the decoded
// query items.
TEST_F(ServiceHostTest, LogsEveryRequestAsReceived) {
    get("/pushNotification/commonPhp/getDevicedata.php?appName=Ferro%20Wick&deviceToken=ab12&flag");
    get("/form", "POST", "a=1&b=x+y&c=%26");
    auto log = services.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/pushNotification/commonPhp/getDevicedata.php");
    EXPECT_EQ(log[0].rawQuery, "appName=Ferro%20Wick&deviceToken=ab12&flag");
    // A query name without '=' is logged with an empty value, and %20 decodes to a space.
    EXPECT_EQ(log[0].queryItems, (std::vector<services::NameValue>{
                                     {"appName", "Ferro Wick"}, {"deviceToken", "ab12"}, {"flag", ""}}));
    EXPECT_EQ(log[0].queryValue("deviceToken"), "ab12");
    // Header lookup ignores case: the client sent "Host".
    EXPECT_TRUE(log[0].header("host").has_value());

    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, "a=1&b=x+y&c=%26");
    EXPECT_EQ(log[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // Form items decode '+' to a space and %26 to '&'.
    EXPECT_EQ(log[1].formItems(), (std::vector<services::NameValue>{{"a", "1"}, {"b", "x y"}, {"c", "&"}}));
    EXPECT_EQ(services.requestCount("/form"), 1u);
    // Clearing the log leaves it empty for the following checks.
    services.host().clearRequestLog();
    EXPECT_TRUE(services.requests().empty());
}

// A 50,005-byte form body is logged byte for byte. The reply is a 404, since nothing serves POST
// /event.
TEST_F(ServiceHostTest, LargeFormBodiesAreLoggedWhole) {
    std::string body = "data=" + std::string(50'000, 'Z');
    auto r = get("/event", "POST", body);
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->statusCode(), 404); // nothing serves POST /event here, but it was received
    ASSERT_EQ(services.requestsTo("/event").size(), 1u);
    EXPECT_EQ(services.requestsTo("/event")[0].body, body);
}

// A handler wins over the fixture file, and a fault wins over the handler. Removing one layer
// exposes the one beneath.
TEST_F(ServiceHostTest, HandlersAndFaultsTakePrecedenceInOrder) {
    services.handle("GET", "/net/hello.txt", [](const services::LoggedRequest& req) {
        return services::ServiceReply{200, "handled " + req.queryValue("n").value_or("-"), "text/plain", {}};
    });
    EXPECT_EQ(text(get("/net/hello.txt?n=1")), "handled 1");

    // onlyTimes(2): the next two requests get 503 with the body "busy", and the third one reaches
    // the handler again and is answered "handled 3".
    services.setFault("/net/hello.txt", Fault::errorStatus(503, "busy").onlyTimes(2));
    EXPECT_EQ(get("/net/hello.txt").response->statusCode(), 503);
    EXPECT_EQ(text(get("/net/hello.txt")), "busy");
    EXPECT_EQ(text(get("/net/hello.txt?n=3")), "handled 3"); // the fault has lapsed

    services.host().removeHandler("GET", "/net/hello.txt");
    EXPECT_EQ(text(get("/net/hello.txt")), "Hello from the loopback services.\n");

    // A reply fault sets its own body and MIME type. clearFault then restores the file's 200.
    services.setFault("/net/hello.txt", Fault::reply(200, "<html>error</html>", "text/html"));
    auto html = get("/net/hello.txt");
    EXPECT_EQ(text(html), "<html>error</html>");
    EXPECT_EQ(html.response->mimeType(), "text/html");
    services.host().clearFault("/net/hello.txt");
    EXPECT_EQ(get("/net/hello.txt").response->statusCode(), 200);
}

TEST_F(ServiceHostTest, AConnectionStaysOpenOnlyAfterARequestWithoutBodyThatAllowsIt) {
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* name;
        std::string request;
        bool head;
        bool staysOpen;
    };
    // Only a lone bodiless HTTP/1.1 GET or HEAD keeps the connection open. Connection: close,
    // HTTP/1.0, a body, or bytes sent beyond the first request each make the server close after
    // the first reply.
    const Case cases[] = {
        {"GET", "GET /net/hello.txt HTTP/1.1\r\n" + host + "\r\n", false, true},
        {"HEAD", "HEAD /net/hello.txt HTTP/1.1\r\n" + host + "\r\n", true, true},
        {"GET asking to close", "GET /net/hello.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", false,
         false},
        {"GET of HTTP/1.0", "GET /net/hello.txt HTTP/1.0\r\n" + host + "\r\n", false, false},
        {"POST with a body", "POST /form HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\na=1", false, false},
        {"GET sent together with the next request",
         "GET /net/hello.txt HTTP/1.1\r\n" + host + "\r\nGET /net/hello.txt HTTP/1.1\r\n" + host + "\r\n",
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(services.host().port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send(c.request));
        // For HEAD the reply's Content-Length is not followed by a body, so none is read.
        const std::string first = connection.reply(c.head);
        // POST /form is answered 404, since nothing serves it; every other case gets 200.
        EXPECT_EQ(first.substr(0, 12), c.request.starts_with("POST") ? "HTTP/1.1 404" : "HTTP/1.1 200");
        if (!c.staysOpen) {
            EXPECT_TRUE(connection.closesWithin(std::chrono::seconds(10)));
            continue;
        }
        // The same connection answers the next request, and the next one after that.
        for (int again = 0; again < 2; ++again) {
            ASSERT_TRUE(connection.send(c.request));
            EXPECT_EQ(connection.reply(c.head), first);
        }
    }
}

// Stopping must not wait for a kept-alive connection's idle wait. Stop returns within 2 s, and the
// client sees an orderly close within 1 s.
TEST_F(ServiceHostTest, StopEndsTheWaitOfAnOpenConnectionAtOnce) {
    RawConnection connection(services.host().port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /net/hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(connection.reply().substr(0, 12), "HTTP/1.1 200");
    // The connection now waits for a next request, for seconds; stopping does not wait with it.
    auto started = std::chrono::steady_clock::now();
    services.host().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(connection.closesWithin(std::chrono::seconds(1)));
}

TEST_F(ServiceHostTest, AnOpenConnectionGivesWayToConnectionsWaitingForAWorker) {
    // Every worker held by a connection that waits for its next request: a connection more is
    // still answered, long before the open ones would have run out of time.
    std::vector<std::unique_ptr<RawConnection>> open;
    const std::string get = "GET /net/hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Forty connections, each left open after one answered GET.
    for (int i = 0; i < 40; ++i) {
        open.push_back(std::make_unique<RawConnection>(services.host().port()));
        ASSERT_TRUE(open.back()->connected());
        ASSERT_TRUE(open.back()->send(get));
        ASSERT_EQ(open.back()->reply().substr(0, 12), "HTTP/1.1 200") << i;
    }
    auto started = std::chrono::steady_clock::now();
    RawConnection late(services.host().port());
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(late.send(get));
    EXPECT_EQ(late.reply().substr(0, 12), "HTTP/1.1 200");
    // The late connection must be answered within 3 s while all forty stay open.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(ServiceHostTest, StopsPromptlyEvenWithADelayedReplyPending) {
    // The reply to /slow is held back, so the request stays pending when the host is stopped.
    services.setFault("/slow", Fault::delay(120));
    URLRequest r(*URL::parse(services.url("/slow")));
    // The request is copied into the thread. The synchronous send blocks that thread until it gets
    // a reply or a failure.
    std::thread client([r] { URLConnection::sendSynchronousRequest(r); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins for up to 10 s until the host has logged the request, so stop runs while the delayed
    // reply is still pending.
    while (services.requestCount("/slow") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(services.requestCount("/slow"), 1u);
    auto started = std::chrono::steady_clock::now();
    services.host().stop();
    // The join returns only once stopping has ended the client's pending request.
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(services.host().isRunning());
}

} // namespace
