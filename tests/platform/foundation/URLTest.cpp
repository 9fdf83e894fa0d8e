#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/URL.h"

using namespace platform;

namespace {
const std::optional<std::string> none;
std::optional<std::string> some(const char* s) {
    return std::string(s);
}
} // namespace

TEST(URL, ComponentsOfWellFormedURLs) {
    struct Case {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        const char* resourceSpecifier;
    };
    const Case cases[] = {
        {"http://ads.example.com:8080/a/b.php?x=1&y=2#top", "http", some("ads.example.com"), 8080, "/a/b.php",
         some("x=1&y=2"), some("top"), "//ads.example.com:8080/a/b.php?x=1&y=2#top"},
        {"https://Host.Example/", "https", some("Host.Example"), std::nullopt, "/", none, none,
         "//Host.Example/"},
        {"http://h", "http", some("h"), std::nullopt, "", none, none, "//h"},
        {"http://h/dir/", "http", some("h"), std::nullopt, "/dir", none, none, "//h/dir/"},
        {"http://h/a%20b/%C3%A4", "http", some("h"), std::nullopt, "/a b/ä", none, none, "//h/a%20b/%C3%A4"},
        {"http://h/?", "http", some("h"), std::nullopt, "/", some(""), none, "//h/?"},
        {"http://[::1]:9/x", "http", some("::1"), 9, "/x", none, none, "//[::1]:9/x"},
        {"tel:+1-555-0100", "tel", none, std::nullopt, "+1-555-0100", none, none, "+1-555-0100"},
        {"mailto:a@b.example?subject=hi", "mailto", none, std::nullopt, "a@b.example", some("subject=hi"),
         none, "a@b.example?subject=hi"},
        {"about:blank", "about", none, std::nullopt, "blank", none, none, "blank"},
        {"file:///tmp/x.html", "file", some(""), std::nullopt, "/tmp/x.html", none, none, "///tmp/x.html"},
        {"lmsg://ad/loadAdURL?url=http%3A%2F%2Fx&type=1", "lmsg", some("ad"), std::nullopt, "/loadAdURL",
         some("url=http%3A%2F%2Fx&type=1"), none, "//ad/loadAdURL?url=http%3A%2F%2Fx&type=1"},
        {"page.html?a=1", "", none, std::nullopt, "page.html", some("a=1"), none, "page.html?a=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text); // kept exactly as written
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->isAbsolute(), std::string(c.scheme) != "");
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->resourceSpecifier(), c.resourceSpecifier);
    }
}

TEST(URL, UserInfoAndPathPieces) {
    auto url = URL::parse("ftp://me:s%40cret@files.example/pub/archive.tar.gz");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->user(), "me");
    EXPECT_EQ(url->password(), "s@cret");
    EXPECT_EQ(url->host(), "files.example");
    EXPECT_EQ(url->lastPathComponent(), "archive.tar.gz");
    EXPECT_EQ(url->pathExtension(), "gz");
    EXPECT_EQ(URL::parse("http://h/")->lastPathComponent(), "/");
    EXPECT_EQ(URL::parse("http://h/.profile")->pathExtension(), "");
    EXPECT_EQ(URL::parse("http://h")->lastPathComponent(), "");
    EXPECT_FALSE(URL::parse("http://h/")->user());
}

TEST(URL, TextThatIsNoURLIsRefused) {
    for (const char* bad :
         {"", "http://h/a b", "http://h/<script>", "http://h/\"q\"", "http://h/a|b", "http://h/{x}",
          "http://h/a\\b", "http://h/%zz", "http://h/%4", "http://h/ä", "http://h/a#b#c", "http://h:80x/",
          "http://h:99999/", "http://[::1/", "http://h/[x]", "http://h/\x01", "http://a[b]/"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
}

TEST(URL, ResolvesReferencesAgainstABase) {
    // The examples of RFC 3986 section 5.4.
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (auto [reference, expected] : cases) {
        auto resolved = URL::parse(reference, *base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    // A query resolved against an endpoint keeps the endpoint's path.
    auto endpoint = URL::parse("http://config.example/getInfo.php");
    EXPECT_EQ(URL::parse("?appid=k&appver=300&client=1", *endpoint)->absoluteString(),
              "http://config.example/getInfo.php?appid=k&appver=300&client=1");
    EXPECT_EQ(URL::parse("x", *URL::parse("http://h"))->absoluteString(), "http://h/x");
    EXPECT_FALSE(URL::parse("a b", *base));

    // Against a base without an authority, a path that comes out beginning with "//" stays a
    // path ("/." before it): the result names no host and resolves to itself.
    for (auto [noAuthority, expected] :
         {std::pair{"about:blank", "about:/.//evil.example/x"}, {"x:", "x:/.//evil.example/x"}}) {
        SCOPED_TRACE(noAuthority);
        auto resolved = URL::parse("a/..//evil.example/x", *URL::parse(noAuthority));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), expected);
        EXPECT_FALSE(resolved->host());
        EXPECT_EQ(resolved->resolve(resolved->absoluteString()), resolved);
    }
}

TEST(URL, PercentEncodingIsPerValue) {
    EXPECT_EQ(percentEncode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
    EXPECT_EQ(percentEncode("100%"), "100%25");
    EXPECT_EQ(percentEncode("http://x/?a=1 2#f", kURLLegalMarks), "http://x/?a=1%202#f");
    EXPECT_EQ(percentEncode("a-b", ""), "a%2Db"); // a caller can escape even the unreserved marks
    EXPECT_EQ(percentDecode("a%20b%C3%A9+c"), "a bé+c");
    EXPECT_EQ(percentDecode("%41%42"), "AB");
    EXPECT_FALSE(percentDecode("%zz"));
    EXPECT_FALSE(percentDecode("abc%4"));
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%E9"));                          // Latin-1 byte: not UTF-8
    EXPECT_EQ(percentDecode("%E9", false), std::string("\xE9")); // unless bytes are wanted
}

TEST(URL, QueryItemsReadAndAppend) {
    auto url = URL::parse("http://h/p?a=1&b=x%20y&&flag&a=2&bad=%E9#frag"); // %E9: not UTF-8
    ASSERT_TRUE(url);
    auto items = url->queryItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"b", "x y"}));
    EXPECT_EQ(items[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(url->queryValue("a"), "1"); // the first one
    EXPECT_FALSE(url->queryValue("bad"));
    EXPECT_FALSE(url->queryValue("missing"));

    struct Case {
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/p", "http://h/p?k=v%26w%3D1"},
        {"http://h/p?a=1", "http://h/p?a=1&k=v%26w%3D1"},
        {"http://h/p?", "http://h/p?k=v%26w%3D1"},
        {"http://h/p?a=1&", "http://h/p?a=1&k=v%26w%3D1"},
        {"http://h/p#f", "http://h/p?k=v%26w%3D1#f"},
        // A "?" that ends the query belongs to the last value: the item still stands apart.
        {"http://h/p?a=?", "http://h/p?a=?&k=v%26w%3D1"},
        {"http://h/p??#f", "http://h/p??&k=v%26w%3D1#f"},
    };
    for (const auto& c : cases) {
        auto appended = URL::parse(c.base)->appendingQueryItem("k", "v&w=1");
        EXPECT_EQ(appended.absoluteString(), c.expected) << c.base;
        EXPECT_EQ(appended.queryValue("k"), "v&w=1");
    }
    auto two = URL::parse("http://h/")->appendingQueryItems({{"a b", "1"}, {"c", "é"}});
    EXPECT_EQ(two.absoluteString(), "http://h/?a%20b=1&c=%C3%A9");
}

TEST(URL, FileURLsRoundTripPaths) {
    auto url = URL::fileURL("/tmp/a dir/r#1?.html");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20dir/r%231%3F.html");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.filePath(), "/tmp/a dir/r#1?.html");
    EXPECT_EQ(url.pathExtension(), "html");
    EXPECT_EQ(URL::fileURL("/").absoluteString(), "file:///");
    EXPECT_EQ(URL::fileURL("/tmp/dir/").absoluteString(), "file:///tmp/dir/");
    EXPECT_FALSE(URL::parse("http://h/x")->isFileURL());
    EXPECT_TRUE(URL::parse("http://h/x")->filePath().empty());
    EXPECT_EQ(URL::parse("http://h/x#f")->withoutFragment().absoluteString(), "http://h/x");
}
