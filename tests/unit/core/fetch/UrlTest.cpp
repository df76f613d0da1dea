#include "core/fetch/Url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct NormalizeCase
{
    const char* input;
    const char* expected;
};

TEST(UrlNormalize, Table)
{
    const NormalizeCase cases[] = {
        // A bare host name gains the scheme and a slash.
        {"partner.com", "http://partner.com/"},
        {"www.partner.com", "http://www.partner.com/"},
        // A host with a path, or with a slash and a query, gains only the scheme.
        {"partner.com/links.html", "http://partner.com/links.html"},
        {"partner.com/?page=2", "http://partner.com/?page=2"},
        // "http://" in any case: unchanged, and no slash appended even without a path.
        {"http://partner.com", "http://partner.com"},
        {"HTTP://Partner.COM", "HTTP://Partner.COM"},
        {"hTtP://partner.com/a", "hTtP://partner.com/a"},
        // Platform deviation 1: https is kept (any case).
        {"https://partner.com/a", "https://partner.com/a"},
        {"HTTPS://partner.com", "HTTPS://partner.com"},
        // High bytes escaped with upper-case hex; other bytes stay.
        {"partner.com/caf\xE9", "http://partner.com/caf%E9"},
        {"http://partner.com/\xD0\x9F", "http://partner.com/%D0%9F"},
        {"partner.com/a b", "http://partner.com/a b"},
        // The rules as written: no slash in the input at all means one is appended.
        {"partner.com?x=1", "http://partner.com?x=1/"},
        {"", "http:///"},
        // Other schemes are not recognised.
        {"ftp://files.com/x", "http://ftp://files.com/x"},
        // A host written in Unicode is fetched by its punycode name; the path keeps its escapes.
        {"пример.example", "http://xn--e1afmkfd.example/"},
        {"ПРИМЕР.example/страница", "http://xn--e1afmkfd.example/%D1%81%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0"},
        {"http://user:pw@пример.example:8080/?q=я", "http://user:pw@xn--e1afmkfd.example:8080/?q=%D1%8F"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        // A name no IDNA conversion accepts is escaped as before, and fails to fetch.
        {"http://-пример.example/", "http://-%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.example/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeUrl(c.input), c.expected) << "input: " << c.input;
}

TEST(UrlEscapeHighBytes, EachHighByteBecomesPercentHex)
{
    EXPECT_EQ(EscapeHighBytes("caf\xE9"), "caf%E9");
    EXPECT_EQ(EscapeHighBytes("\x80\xFF\x7F"), "%80%FF\x7F");
    EXPECT_EQ(EscapeHighBytes("a b%20c"), "a b%20c");
    EXPECT_EQ(EscapeHighBytes(""), "");
}

struct SplitCase
{
    const char* url;
    ServiceType service;
    const char* host;
    const char* object;
    int port;
};

TEST(UrlSplit, Table)
{
    const SplitCase cases[] = {
        {"http://partner.com", ServiceType::Http, "partner.com", "/", 80},
        {"http://partner.com/", ServiceType::Http, "partner.com", "/", 80},
        {"https://partner.com/a", ServiceType::Https, "partner.com", "/a", 443},
        {"HTTP://Partner.com/X", ServiceType::Http, "Partner.com", "/X", 80},
        {"http://partner.com:8080/a?b=1", ServiceType::Http, "partner.com", "/a?b=1", 8080},
        {"https://partner.com:8443", ServiceType::Https, "partner.com", "/", 8443},
        {"http://partner.localhost:1234/links.html", ServiceType::Http, "partner.localhost", "/links.html", 1234},
        // Dot segments resolved, spaces percent-encoded.
        {"http://partner.com/a/../b/./c", ServiceType::Http, "partner.com", "/b/c", 80},
        {"http://partner.com/a/b/../../c", ServiceType::Http, "partner.com", "/c", 80},
        {"http://partner.com/a b", ServiceType::Http, "partner.com", "/a%20b", 80},
        {"http://partner.com/%7Euser/", ServiceType::Http, "partner.com", "/%7Euser/", 80},
        {"http://partner.com/caf%E9", ServiceType::Http, "partner.com", "/caf%E9", 80}, // as NormalizeUrl escapes
        // The query as written, the fragment dropped.
        {"http://partner.com/p?q=a b&c=%41#frag", ServiceType::Http, "partner.com", "/p?q=a b&c=%41", 80},
        {"http://partner.com/p?x=../y", ServiceType::Http, "partner.com", "/p?x=../y", 80},
        {"http://partner.com/p#frag?x", ServiceType::Http, "partner.com", "/p", 80},
        {"http://partner.com?x=1", ServiceType::Http, "partner.com", "/?x=1", 80},
        {"http://partner.com/*", ServiceType::Http, "partner.com", "/*", 80},
        // Other schemes.
        {"ftp://files.com/x", ServiceType::Ftp, "files.com", "/x", 21},
        {"file:///etc/hosts", ServiceType::File, "", "/etc/hosts", 0},
        {"gopher://g.com/", ServiceType::Gopher, "g.com", "/", 70},
        {"news://n.com/x", ServiceType::News, "n.com", "/x", 119},
        {"mailto:someone@partner.com", ServiceType::Mailto, "", "someone@partner.com", 0},
        {"foo://bar.com/x", ServiceType::Other, "bar.com", "/x", 0},
    };
    for (const auto& c : cases) {
        CUrlParts parts;
        ASSERT_TRUE(SplitUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.service, c.service) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.object, c.object) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
    }
}

TEST(UrlSplit, RelativeAndMalformedFail)
{
    const char* failing[] = {
        "",
        "page.html",
        "/path/page.html",
        "#frag",
        "?q=1",
        "partner.com/x",
        "../up.html",
        "javascript:void(0)",
        "http://",
        "http://a b.com/",
        "http://partner.com:99999/",
    };
    for (const char* url : failing) {
        CUrlParts parts;
        parts.host = "untouched";
        EXPECT_FALSE(SplitUrl(url, parts)) << url;
    }
}

struct HrefCase
{
    const char* page; // nullptr: no page to take a scheme from
    std::string_view href;
    bool parsed;
    ServiceType service;
    const char* host;
    const char* object;
    int port;
};

constexpr ServiceType kHttp = ServiceType::Http;
constexpr ServiceType kHttps = ServiceType::Https;
constexpr ServiceType kNone = ServiceType::Other;
const char* const kHttpPage = "http://partner.example/links.html";
const char* const kHttpsPage = "https://partner.example/links.html";

TEST(UrlParseHref, Table)
{
    using namespace std::string_view_literals;
    const HrefCase cases[] = {
        // "\" is "/" in http(s): it ends the authority, so what follows an "@" after it is path.
        {kHttpPage, "http://evil.example\\@to.example/", true, kHttp, "evil.example", "/@to.example/", 80},
        {nullptr, "http:\\\\to.example\\a\\b", true, kHttp, "to.example", "/a/b", 80},
        {nullptr, "https://to.example\\p?q=\\", true, kHttps, "to.example", "/p?q=\\", 443},
        {nullptr, "http://to.example:8080\\x", true, kHttp, "to.example", "/x", 8080},
        // C0 controls and blanks around the href are trimmed; tabs and line feeds inside vanish.
        {kHttpPage, " http://to.example/ ", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "\x01\x1F\n\t http://to.example/a\x0C", true, kHttp, "to.example", "/a", 80},
        {kHttpPage, "http://to.example/a\x7F", true, kHttp, "to.example", "/a%7F", 80},
        {kHttpPage, "\0 http://to.example/\0"sv, true, kHttp, "to.example", "/", 80},
        {kHttpPage, "ht\ttp://to.\nexam\rple/pa\tth?q=\n1", true, kHttp, "to.example", "/path?q=1", 80},
        {kHttpPage, "http://to.example/a b ", true, kHttp, "to.example", "/a%20b", 80},
        // The host is what follows the last "@" of the authority.
        {kHttpPage, "http://user:pass@to.example/", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "http://to.example@evil.example/", true, kHttp, "evil.example", "/", 80},
        {kHttpPage, "http://to.example:80@evil.example/", true, kHttp, "evil.example", "/", 80},
        {kHttpPage, "http://a@b@to.example/", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "http://@to.example/", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "http://evil.example/@to.example/", true, kHttp, "evil.example", "/@to.example/", 80},
        {kHttpPage, "http://to.example@/", false, kNone, "", "", 0},
        // Protocol-relative hrefs take the page's scheme, with any mix and number of slashes.
        {kHttpPage, "//to.example/x", true, kHttp, "to.example", "/x", 80},
        {kHttpsPage, "//to.example/x", true, kHttps, "to.example", "/x", 443},
        {kHttpPage, "\\\\to.example", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "/\\to.example", true, kHttp, "to.example", "/", 80},
        {kHttpPage, "///to.example:81", true, kHttp, "to.example", "/", 81},
        {kHttpPage, " //to.example/ ", true, kHttp, "to.example", "/", 80},
        {nullptr, "//to.example/x", false, kNone, "", "", 0},
        {"ftp://partner.example/", "//to.example/x", false, kNone, "", "", 0},
        // "http:" without two slashes: a path on a page of the same scheme, a host otherwise.
        {kHttpPage, "http:to.example", false, kNone, "", "", 0},
        {kHttpPage, "http:/to.example", false, kNone, "", "", 0},
        {kHttpPage, "http:/\\to.example", true, kHttp, "to.example", "/", 80},
        {kHttpsPage, "http:to.example", true, kHttp, "to.example", "/", 80},
        {nullptr, "HTTPS:to.example/A", true, kHttps, "to.example", "/A", 443},
        // Relative hrefs stay relative.
        {kHttpPage, "/to.example/", false, kNone, "", "", 0},
        {kHttpPage, "#top", false, kNone, "", "", 0},
        {kHttpPage, "?p=2", false, kNone, "", "", 0},
        {kHttpPage, "page.html", false, kNone, "", "", 0},
        {kHttpPage, "../up.html", false, kNone, "", "", 0},
        {kHttpPage, "to.example/x", false, kNone, "", "", 0},
        {kHttpPage, "", false, kNone, "", "", 0},
        {kHttpPage, " \t ", false, kNone, "", "", 0},
        // Hosts: lower case, percent-decoded, punycode; IPv4 and IPv6 numbers canonical.
        {nullptr, "HTTP://TO.Example/A", true, kHttp, "to.example", "/A", 80},
        {nullptr, "http://to%2Eexample/", true, kHttp, "to.example", "/", 80},
        {nullptr, "http://ПРИМЕР.example/", true, kHttp, "xn--e1afmkfd.example", "/", 80},
        {nullptr, "http://пример。example/", true, kHttp, "xn--e1afmkfd.example", "/", 80},
        {nullptr, "http://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.example/", true, kHttp, "xn--e1afmkfd.example", "/", 80},
        {nullptr, "http://XN--E1AFMKFD.example/", true, kHttp, "xn--e1afmkfd.example", "/", 80},
        {nullptr, "http://faß.example/", true, kHttp, "xn--fa-hia.example", "/", 80},
        {nullptr, "http://ｔｏ.example/", true, kHttp, "to.example", "/", 80},
        {nullptr, "http://xn--zz.example/", false, kNone, "", "", 0},
        {nullptr, "http://to example/", false, kNone, "", "", 0},
        {nullptr, "http://to%20example/", false, kNone, "", "", 0},
        {nullptr, "http://to<x>.example/", false, kNone, "", "", 0},
        {nullptr, "http://to%25.example/", false, kNone, "", "", 0},
        {nullptr, "http:///", false, kNone, "", "", 0},
        {nullptr, "http://", false, kNone, "", "", 0},
        {nullptr, "http://0x7F.1/", true, kHttp, "127.0.0.1", "/", 80},
        {nullptr, "http://2130706433/", true, kHttp, "127.0.0.1", "/", 80},
        {nullptr, "http://0300.0250.1.1./", true, kHttp, "192.168.1.1", "/", 80},
        {nullptr, "http://1.2.3.256/", false, kNone, "", "", 0},
        {nullptr, "http://1.2.3.4.5/", false, kNone, "", "", 0},
        {nullptr, "http://to.example.1/", false, kNone, "", "", 0},
        {nullptr, "http://4294967296/", false, kNone, "", "", 0},
        {nullptr, "http://[::1]:8080/", true, kHttp, "[::1]", "/", 8080},
        {nullptr, "http://[0:0:0:0:0:0:0:1]/", true, kHttp, "[::1]", "/", 80},
        {nullptr, "http://[1:0:0:2::3:0]/", true, kHttp, "[1::2:0:0:3:0]", "/", 80},
        {nullptr, "http://[::FFFF:127.0.0.1]/", true, kHttp, "[::ffff:7f00:1]", "/", 80},
        {nullptr, "http://[1::2::3]/", false, kNone, "", "", 0},
        {nullptr, "http://[::1/", false, kNone, "", "", 0},
        // Ports: the default when none or an empty one is named; out of range or not a number fails.
        {nullptr, "http://to.example:/", true, kHttp, "to.example", "/", 80},
        {nullptr, "https://to.example:0443/", true, kHttps, "to.example", "/", 443},
        {nullptr, "http://to.example:65535/", true, kHttp, "to.example", "/", 65535},
        {nullptr, "http://to.example:65536/", false, kNone, "", "", 0},
        {nullptr, "http://to.example:8a/", false, kNone, "", "", 0},
        // Paths: dot segments (also escaped) resolved, unsafe bytes escaped; query escaped, fragment gone.
        {nullptr, "http://to.example/a/./b/../c", true, kHttp, "to.example", "/a/c", 80},
        {nullptr, "http://to.example/a/%2e%2E/b/.%2e", true, kHttp, "to.example", "/", 80},
        {nullptr, "http://to.example/a/b/..", true, kHttp, "to.example", "/a/", 80},
        {nullptr, "http://to.example/../..//x/.", true, kHttp, "to.example", "//x/", 80},
        {nullptr, "http://to.example/caf\xC3\xA9<\"`{}>", true, kHttp, "to.example", "/caf%C3%A9%3C%22%60%7B%7D%3E",
         80},
        {nullptr, "http://to.example/%7e/*", true, kHttp, "to.example", "/%7e/*", 80},
        {nullptr, "http://to.example?x=1", true, kHttp, "to.example", "/?x=1", 80},
        {nullptr, "http://to.example/p?q=a b'\"<>\xC3\xA9/../x#f?g", true, kHttp, "to.example",
         "/p?q=a%20b%27%22%3C%3E%C3%A9/../x", 80},
        {nullptr, "http://to.example/p?", true, kHttp, "to.example", "/p?", 80},
        {nullptr, "http://to.example/p#a?b", true, kHttp, "to.example", "/p", 80},
        // Other schemes: those with an authority are split as before; the rest name no site.
        {kHttpPage, "ftp://Files.example/x", true, ServiceType::Ftp, "Files.example", "/x", 21},
        {kHttpPage, "foo://bar.example/x", true, ServiceType::Other, "bar.example", "/x", 0},
        {kHttpPage, "javascript:location='http://to.example/'", false, kNone, "", "", 0},
        {kHttpPage, "mailto:me@to.example", false, kNone, "", "", 0},
        {kHttpPage, "tel:+100", false, kNone, "", "", 0},
    };
    for (const auto& c : cases) {
        const std::string trace = std::string(c.href) + " on " + (c.page ? c.page : "no page");
        SCOPED_TRACE(trace);
        CUrlParts page;
        if (c.page) {
            ASSERT_TRUE(ParseHref(nullptr, c.page, page));
        }
        CUrlParts parts;
        const bool parsed = ParseHref(c.page ? &page : nullptr, c.href, parts);
        EXPECT_EQ(parsed, c.parsed);
        if (!parsed || !c.parsed)
            continue;
        EXPECT_EQ(parts.service, c.service);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.object, c.object);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(UrlParseHref, ReusedPartsCarryNothingOver)
{
    CUrlParts parts;
    ASSERT_TRUE(ParseHref(nullptr, "http://a-long-host-name.example/a/long/path/that/fills/the/buffer?q=1", parts));
    ASSERT_TRUE(ParseHref(nullptr, "https://b.example", parts));
    EXPECT_EQ(parts.host, "b.example");
    EXPECT_EQ(parts.object, "/");
    EXPECT_EQ(parts.port, 443);
}

TEST(UrlKey, SpellingsOfOneAddressShareTheirKey)
{
    CUrlParts page;
    ASSERT_TRUE(ParseHref(nullptr, "https://partner.example/", page));
    auto key = [&page](std::string_view href) {
        CUrlParts parts;
        EXPECT_TRUE(ParseHref(&page, href, parts)) << href;
        std::string out = "stale";
        UrlKey(parts, out);
        return out;
    };
    const std::string same = key("https://other.example/a?b");
    EXPECT_EQ(same, "https://other.example:443/a?b");
    for (std::string_view href : {"HTTPS://Other.Example/A?B", "https://other.example:443/a?b#frag",
                                  " //other.example/x/../a?b ", "https:\\\\other.example\\a?b"})
        EXPECT_EQ(key(href), same) << href;
    for (std::string_view href : {"http://other.example/a?b", "https://other.example:8443/a?b",
                                  "https://other.example/a?c", "https://www.other.example/a?b"})
        EXPECT_NE(key(href), same) << href;
}

TEST(UrlHostToAscii, UnicodeLabelsBecomePunycode)
{
    std::string out;
    ASSERT_TRUE(HostToAscii("Пример.EXAMPLE", out));
    EXPECT_EQ(out, "xn--e1afmkfd.example");
    ASSERT_TRUE(HostToAscii("ex-ample..bücher.", out));
    EXPECT_EQ(out, "ex-ample..xn--bcher-kva.");
    ASSERT_TRUE(HostToAscii(std::string("日本\xEF\xBC\x8Ejp\xEF\xBD\xA1") + "com", out));
    EXPECT_EQ(out, "xn--wgv71a.jp.com");
    EXPECT_FALSE(HostToAscii("bad\xFF.example", out));
    EXPECT_FALSE(HostToAscii("xn--zz.example", out));
}

TEST(UrlSplit, ThreadSafe)
{
    // Runs once or twice per anchor on pages with thousands of links, from several threads.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 5000; ++i) {
                CUrlParts parts;
                const std::string url = "http://host" + std::to_string(t) + ".com/p/" + std::to_string(i) + "?x=1";
                if (!SplitUrl(url, parts) || parts.host != "host" + std::to_string(t) + ".com" ||
                    parts.object != "/p/" + std::to_string(i) + "?x=1" || parts.port != 80)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
