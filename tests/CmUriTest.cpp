// CCmUri: the split of every supported form, the corner cases around ports,
// brackets, repeated separators and blanks, the failure rule and copies.
#include <gtest/gtest.h>

#include <string>

#include "CmUri.h"

namespace {

struct UriCase {
  const char* input;
  bool ok;
  const char* scheme = "";
  const char* user = "";
  const char* password = "";
  const char* host = "";
  unsigned short port = 0;
  const char* path = "";
  const char* query = "";
  const char* fragment = "";
};

// Expected parts of successful parses; a failing case lists only its input.
const UriCase kUriCases[] = {
    // Every part, and only the scheme and fragment lower-cased.
    {"http://alice:s3cret@host:8080/p/q?a=1#Top", true, "http", "alice", "s3cret", "host", 8080, "/p/q", "a=1", "top"},
    {"HTTP://Host/Path", true, "http", "", "", "Host", 80, "/Path", "", ""},
    {"http://h/P?Q=A#FrAg", true, "http", "", "", "h", 80, "/P", "Q=A", "frag"},
    // Default ports by scheme.
    {"https://host", true, "https", "", "", "host", 443, "", "", ""},
    {"https://host:8443", true, "https", "", "", "host", 8443, "", "", ""},
    {"ws://h/s", true, "ws", "", "", "h", 80, "/s", "", ""},
    {"wss://h/s", true, "wss", "", "", "h", 443, "/s", "", ""},
    {"file:///tmp/x", true, "file", "", "", "", 0, "/tmp/x", "", ""},
    {"foo://h/p?x", true, "foo", "", "", "h", 0, "/p", "x", ""},
    // stun and news: host and port only.
    {"stun:host:3479", true, "stun", "", "", "host", 3479, "", "", ""},
    {"stun:10.0.0.1", true, "stun", "", "", "10.0.0.1", 3478, "", "", ""},
    {"stun:[::1]:3478", true, "stun", "", "", "::1", 3478, "", "", ""},
    {"stun:[::1]:", true, "stun", "", "", "::1", 3478, "", "", ""},
    {"stun:host:", true, "stun", "", "", "host", 3478, "", "", ""},
    {"news:server:119", true, "news", "", "", "server", 119, "", "", ""},
    {"news:server", true, "news", "", "", "server", 0, "", "", ""},
    {"stun:\thost", true, "stun", "", "", "\thost", 3478, "", "", ""},  // tabs are not blanks
    // Ports: 0 takes the default, beyond 16 bits keeps the low 16, beyond 32 bits saturates first.
    {"stun:host:0", true, "stun", "", "", "host", 3478, "", "", ""},
    {"http://h:0/", true, "http", "", "", "h", 80, "/", "", ""},
    {"stun:host:65535", true, "stun", "", "", "host", 65535, "", "", ""},
    {"stun:host:65536", true, "stun", "", "", "host", 3478, "", "", ""},
    {"stun:host:70000", true, "stun", "", "", "host", 4464, "", "", ""},
    {"stun:host:2147483647", true, "stun", "", "", "host", 65535, "", "", ""},
    {"stun:host:4294967297", true, "stun", "", "", "host", 65535, "", "", ""},
    {"stun:host:99999999999999999999999999", true, "stun", "", "", "host", 65535, "", "", ""},
    {"stun:host:0000000000000000000000080", true, "stun", "", "", "host", 80, "", "", ""},
    // Hosts that do not split leave host empty; the URI still parses.
    {"http://[::1]/x", true, "http", "", "", "", 80, "/x", "", ""},
    {"http://[::1]", true, "http", "", "", "", 80, "", "", ""},
    {"http://[::1]:8080/", true, "http", "", "", "::1", 8080, "/", "", ""},
    {"http://fe80::1/", true, "http", "", "", "fe80::1", 80, "/", "", ""},
    {"http://host:80a/", true, "http", "", "", "", 80, "/", "", ""},
    {"http://host:-1/", true, "http", "", "", "", 80, "/", "", ""},
    // Empty parts.
    {"http://", true, "http", "", "", "", 80, "", "", ""},
    {"http:///path", true, "http", "", "", "", 80, "/path", "", ""},
    {"http://@host", true, "http", "", "", "host", 80, "", "", ""},
    {"http://:pw@host", true, "http", "", "pw", "host", 80, "", "", ""},
    {"http://user:@host", true, "http", "user", "", "host", 80, "", "", ""},
    {"http://host?", true, "http", "", "", "host", 80, "", "", ""},
    {"http://host#", true, "http", "", "", "host", 80, "", "", ""},
    {"http://host:/", true, "http", "", "", "host", 80, "/", "", ""},
    // User information.
    {"http://user@host", true, "http", "user", "", "host", 80, "", "", ""},
    {"http://host/a@b", true, "http", "", "", "host", 80, "/a@b", "", ""},
    {"http://a@b@c/", true, "http", "a", "", "b@c", 80, "/", "", ""},
    {"http://u:p:q@h", true, "http", "u", "p:q", "h", 80, "", "", ""},
    // Repeated '?' and '#': the last of each.
    {"http://h/p?a?b#x#y", true, "http", "", "", "h", 80, "/p?a", "b#x", "y"},
    {"http://h/p#a?b", true, "http", "", "", "h", 80, "/p", "", "a?b"},
    // Blanks around the scheme, the authority and the port.
    {"  HTTP : //host", true, "http", "", "", "host", 80, "", "", ""},
    {"http:// host :81 /x  ", true, "http", "", "", "host", 81, "/x", "", ""},
    {"stun: host : 5 ", true, "stun", "", "", "host", 5, "", "", ""},
    // Opaque forms: the path is the whole trimmed rest.
    {"mailto:someone", true, "mailto", "", "", "", 0, "someone", "", ""},
    {"mailto:  someone  ", true, "mailto", "", "", "", 0, "someone", "", ""},
    {"urn:a:b:c", true, "urn", "", "", "", 0, "a:b:c", "", ""},
    {":", true, "", "", "", "", 0, "", "", ""},
    // Failures.
    {"", false},
    {"no colon at all", false},
    {"http:host/path", false},
    {"http:", false},
    {"http: /", false},
    {"stun:[::1]", false},
    {"stun:[::1", false},
    {"stun:host:80a", false},
    {"stun:", false},
    {"stun: :5", false},
    {"news:", false},
    {"mailto:someone?subject=x", false},
    {"foo:bar#frag", false},
};

class UriTable : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriTable, SplitsAsExpected) {
  const UriCase& c = GetParam();
  CCmUri uri;
  ASSERT_EQ(c.ok, uri.Parse(c.input)) << c.input;
  EXPECT_EQ(c.input, uri.GetInputUrl());
  if (!c.ok) return;
  EXPECT_EQ(c.scheme, uri.GetScheme());
  EXPECT_EQ(c.user, uri.GetUsername());
  EXPECT_EQ(c.password, uri.GetPassword());
  EXPECT_EQ(c.host, uri.GetHostNameRef());
  EXPECT_EQ(c.host, uri.GetHostName());
  EXPECT_EQ(c.port, uri.GetPort());
  EXPECT_EQ(c.path, uri.GetPath());
  EXPECT_EQ(c.query, uri.GetQuery());
  EXPECT_EQ(c.fragment, uri.GetFragment());
}

INSTANTIATE_TEST_SUITE_P(CCmUri, UriTable, ::testing::ValuesIn(kUriCases));

TEST(CCmUri, FailureKeepsPreviousPartsButStoresInput) {
  CCmUri uri;
  ASSERT_TRUE(uri.Parse("https://u:p@host:8443/a?b#c"));
  EXPECT_FALSE(uri.Parse("stun:host:80a"));
  EXPECT_EQ("stun:host:80a", uri.GetInputUrl());
  EXPECT_EQ("https", uri.GetScheme());
  EXPECT_EQ("u", uri.GetUsername());
  EXPECT_EQ("p", uri.GetPassword());
  EXPECT_EQ("host", uri.GetHostNameRef());
  EXPECT_EQ(8443, uri.GetPort());
  EXPECT_EQ("/a", uri.GetPath());
  EXPECT_EQ("b", uri.GetQuery());
  EXPECT_EQ("c", uri.GetFragment());
  EXPECT_FALSE(uri.Parse(""));
  EXPECT_EQ("", uri.GetInputUrl());
  EXPECT_EQ("host", uri.GetHostNameRef());
}

TEST(CCmUri, SuccessClearsPartsTheNewTextLacks) {
  CCmUri uri;
  ASSERT_TRUE(uri.Parse("http://u:p@host:81/a?b#c"));
  ASSERT_TRUE(uri.Parse("stun:other"));
  EXPECT_EQ("", uri.GetUsername());
  EXPECT_EQ("", uri.GetPassword());
  EXPECT_EQ("", uri.GetPath());
  EXPECT_EQ("", uri.GetQuery());
  EXPECT_EQ("", uri.GetFragment());
  EXPECT_EQ("other", uri.GetHostNameRef());
  EXPECT_EQ(3478, uri.GetPort());
}

TEST(CCmUri, GetNameAndPortOmitsOnlyTheDefaultPort) {
  const struct {
    const char* input;
    const char* nameAndPort;
  } cases[] = {
      {"https://host", "host"},          {"https://host:8443", "host:8443"},
      {"http://host:443/", "host:443"},  {"stun:h", "h"},
      {"stun:h:3479", "h:3479"},         {"http://[::1]:8080/", "::1:8080"},
      {"mailto:x", ""},                  {"foo://h:7/?q", "h:7"},
  };
  for (const auto& c : cases) {
    CCmUri uri;
    ASSERT_TRUE(uri.Parse(c.input)) << c.input;
    EXPECT_EQ(c.nameAndPort, uri.GetNameAndPort()) << c.input;
  }
}

TEST(CCmUri, DefaultPortsAreCaseSensitive) {
  EXPECT_EQ(80, CCmUri::GetDefaultPort("http"));
  EXPECT_EQ(80, CCmUri::GetDefaultPort("ws"));
  EXPECT_EQ(443, CCmUri::GetDefaultPort("https"));
  EXPECT_EQ(443, CCmUri::GetDefaultPort("wss"));
  EXPECT_EQ(3478, CCmUri::GetDefaultPort("stun"));
  EXPECT_EQ(0, CCmUri::GetDefaultPort("HTTP"));
  EXPECT_EQ(0, CCmUri::GetDefaultPort("file"));
  EXPECT_EQ(0, CCmUri::GetDefaultPort(""));
}

TEST(CCmUri, ParseHostnamePortWritesNothingOnFailure) {
  CCmString host = "keep";
  unsigned short port = 7;
  for (const char* bad : {"", " ", ":80", "[::1", "[::1]x:80", "h:8 0", "h:+80", "h:0x50"}) {
    EXPECT_FALSE(CCmUri::ParseHostnamePort(bad, host, port)) << bad;
    EXPECT_EQ("keep", host);
    EXPECT_EQ(7, port);
  }
  EXPECT_TRUE(CCmUri::ParseHostnamePort(" [ fe80::1 ] : 9 ", host, port));
  EXPECT_EQ("fe80::1", host);
  EXPECT_EQ(9, port);
  EXPECT_TRUE(CCmUri::ParseHostnamePort("h", host, port));
  EXPECT_EQ("h", host);
  EXPECT_EQ(0, port);
}

class UriWithIsNumber : public CCmUri {
 public:
  using CCmUri::IsNumber;
};

TEST(CCmUri, IsNumberAcceptsEmptyNulLeadAndDigits) {
  EXPECT_TRUE(UriWithIsNumber::IsNumber(""));
  EXPECT_TRUE(UriWithIsNumber::IsNumber(CCmString("\0x", 2)));
  EXPECT_TRUE(UriWithIsNumber::IsNumber("0123456789"));
  EXPECT_FALSE(UriWithIsNumber::IsNumber("12a"));
  EXPECT_FALSE(UriWithIsNumber::IsNumber(" 1"));
  EXPECT_FALSE(UriWithIsNumber::IsNumber("-1"));
  EXPECT_FALSE(UriWithIsNumber::IsNumber(CCmString("1\0", 2)));
}

TEST(CCmUri, CopiesTakeAllPartsButNotReferences) {
  CCmUri* source = new CCmUri;
  source->AddReference();
  source->AddReference();
  ASSERT_TRUE(source->Parse("wss://u:p@h:1/x?q#f"));
  source->SetUsername("bob");
  source->SetPassword("pw2");

  CCmUri copy(*source);
  EXPECT_EQ(0u, copy.GetReference());
  CCmUri assigned;
  assigned.AddReference();
  assigned = *source;
  EXPECT_EQ(1u, assigned.GetReference());
  const CCmUri& self = assigned;
  assigned = self;  // assignment to itself changes nothing
  for (const CCmUri* u : {static_cast<const CCmUri*>(&copy), static_cast<const CCmUri*>(&assigned)}) {
    EXPECT_EQ("wss", u->GetScheme());
    EXPECT_EQ("bob", u->GetUsername());
    EXPECT_EQ("pw2", u->GetPassword());
    EXPECT_EQ("h", u->GetHostNameRef());
    EXPECT_EQ(1, u->GetPort());
    EXPECT_EQ("/x", u->GetPath());
    EXPECT_EQ("q", u->GetQuery());
    EXPECT_EQ("f", u->GetFragment());
    EXPECT_EQ("wss://u:p@h:1/x?q#f", u->GetInputUrl());
  }
  // The copy is independent of its source.
  ASSERT_TRUE(copy.Parse("stun:z"));
  EXPECT_EQ("h", source->GetHostNameRef());
  EXPECT_EQ(1u, source->ReleaseReference());
  EXPECT_EQ(0u, source->ReleaseReference());  // deleted here; ASan reports a leak otherwise
}

TEST(CCmUri, OddBytesAndLongTextsParseWithoutHarm) {
  CCmUri uri;
  EXPECT_FALSE(uri.Parse(CCmString("stun:h:\0", 8)));
  ASSERT_TRUE(uri.Parse(CCmString("http://h\0st:1/p", 15)));
  EXPECT_EQ(CCmString("h\0st", 4), uri.GetHostNameRef());
  EXPECT_EQ(1, uri.GetPort());
  const std::string colons(200000, ':');
  EXPECT_TRUE(uri.Parse("http://" + colons));
  EXPECT_EQ(colons, uri.GetHostNameRef());
  EXPECT_TRUE(uri.Parse("http://" + std::string(200000, '@') + "h"));
  EXPECT_EQ(std::string(199999, '@') + "h", uri.GetHostNameRef());  // user information ends at the first '@'
  EXPECT_TRUE(uri.Parse(std::string("X\xC3\x89:\xC3\x89")));
  EXPECT_EQ("x\xC3\x89", uri.GetScheme());
}

}  // namespace
