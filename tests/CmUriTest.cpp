// CCmUri: the split of every supported form, the corner cases around ports,
// brackets, repeated separators and blanks, the failure rule and copies.
#include <gtest/gtest.h>

#include <string>

#include "CmUri.h"

namespace {

// scheme|user|password|host|port|path|query|fragment, and the name-and-port.
std::string Parts(const CCmUri& u) {
  return u.GetScheme() + "|" + u.GetUsername() + "|" + u.GetPassword() + "|" + u.GetHostNameRef() + "|" +
         std::to_string(u.GetPort()) + "|" + u.GetPath() + "|" + u.GetQuery() + "|" + u.GetFragment() + " -> " +
         u.GetNameAndPort();
}

struct UriCase {
  const char* input;
  const char* parts;  // null: Parse fails
};

const UriCase kUriCases[] = {
    // Only the scheme and the fragment are lower-cased; default ports by scheme.
    {"http://alice:s3cret@host:8080/p/q?a=1#Top", "http|alice|s3cret|host|8080|/p/q|a=1|top -> host:8080"},
    {"HTTP://Host/Path?Q=A#FrAg", "http|||Host|80|/Path|Q=A|frag -> Host"},
    {"https://host", "https|||host|443||| -> host"},
    {"https://host:8443", "https|||host|8443||| -> host:8443"},
    {"http://host:443/", "http|||host|443|/|| -> host:443"},
    {"wss://h/s", "wss|||h|443|/s|| -> h"},
    {"file:///tmp/x", "file||||0|/tmp/x|| -> "},
    {"foo://h:7/p?x", "foo|||h|7|/p|x| -> h:7"},
    // stun and news: host and port only.
    {"stun:host:3479", "stun|||host|3479||| -> host:3479"},
    {"stun:10.0.0.1", "stun|||10.0.0.1|3478||| -> 10.0.0.1"},
    {"stun:[::1]:3478", "stun|||::1|3478||| -> ::1"},
    {"stun:[::1]:", "stun|||::1|3478||| -> ::1"},
    {"stun:host:", "stun|||host|3478||| -> host"},
    {"news:server", "news|||server|0||| -> server"},
    {"stun:\thost", "stun|||\thost|3478||| -> \thost"},  // tabs are not blanks
    // Ports: 0 takes the default, beyond 16 bits keeps the low 16, beyond 32 bits saturates first.
    {"stun:host:0", "stun|||host|3478||| -> host"},
    {"stun:host:65535", "stun|||host|65535||| -> host:65535"},
    {"stun:host:65536", "stun|||host|3478||| -> host"},
    {"stun:host:70000", "stun|||host|4464||| -> host:4464"},
    {"stun:host:4294967297", "stun|||host|65535||| -> host:65535"},
    {"stun:host:99999999999999999999999999", "stun|||host|65535||| -> host:65535"},
    // Hosts that do not split leave host empty; the URI still parses.
    {"http://[::1]/x", "http||||80|/x|| -> "},
    {"http://[::1]", "http||||80||| -> "},
    {"http://[::1]:8080/", "http|||::1|8080|/|| -> ::1:8080"},
    {"http://fe80::1/", "http|||fe80::1|80|/|| -> fe80::1"},
    {"http://host:80a/", "http||||80|/|| -> "},
    {"http://host:-1/", "http||||80|/|| -> "},
    // Empty parts.
    {"http://", "http||||80||| -> "},
    {"http:///path", "http||||80|/path|| -> "},
    {"http://:pw@host?#", "http||pw|host|80||| -> host"},
    {"http://host:/", "http|||host|80|/|| -> host"},
    // User information ends at the first '@' and splits at its first ':'.
    {"http://user@host", "http|user||host|80||| -> host"},
    {"http://host/a@b", "http|||host|80|/a@b|| -> host"},
    {"http://a@b@c/", "http|a||b@c|80|/|| -> b@c"},
    {"http://u:p:q@h", "http|u|p:q|h|80||| -> h"},
    // Repeated '?' and '#': the last of each.
    {"http://h/p?a?b#x#y", "http|||h|80|/p?a|b#x|y -> h"},
    {"http://h/p#a?b", "http|||h|80|/p||a?b -> h"},
    // Blanks around the scheme, the authority and the port.
    {"  HTTP : //host", "http|||host|80||| -> host"},
    {"http:// host :81 /x  ", "http|||host|81|/x|| -> host:81"},
    {"stun: host : 5 ", "stun|||host|5||| -> host:5"},
    // Opaque forms: the path is the whole trimmed rest.
    {"mailto:  someone  ", "mailto||||0|someone|| -> "},
    {"urn:a:b:c", "urn||||0|a:b:c|| -> "},
    // Failures.
    {"", nullptr},
    {"no colon at all", nullptr},
    {"http:host/path", nullptr},
    {"http:", nullptr},
    {"stun:[::1]", nullptr},
    {"stun:[::1", nullptr},
    {"stun:host:80a", nullptr},
    {"stun: :5", nullptr},
    {"news:", nullptr},
    {"mailto:someone?subject=x", nullptr},
    {"foo:bar#frag", nullptr},
};

class UriTable : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriTable, SplitsAsExpected) {
  const UriCase& c = GetParam();
  CCmUri uri;
  ASSERT_EQ(c.parts != nullptr, uri.Parse(c.input)) << c.input;
  EXPECT_EQ(c.input, uri.GetInputUrl());
  if (c.parts) {
    EXPECT_EQ(c.parts, Parts(uri)) << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(CCmUri, UriTable, ::testing::ValuesIn(kUriCases));

TEST(CCmUri, FailureKeepsPreviousPartsAndSuccessReplacesAll) {
  CCmUri uri;
  ASSERT_TRUE(uri.Parse("https://u:p@host:8443/a?b#c"));
  const std::string parsed = Parts(uri);
  EXPECT_FALSE(uri.Parse("stun:host:80a"));
  EXPECT_EQ("stun:host:80a", uri.GetInputUrl());
  EXPECT_EQ(parsed, Parts(uri));
  EXPECT_FALSE(uri.Parse(""));
  EXPECT_EQ("", uri.GetInputUrl());
  EXPECT_EQ(parsed, Parts(uri));
  ASSERT_TRUE(uri.Parse("stun:other"));
  EXPECT_EQ("stun|||other|3478||| -> other", Parts(uri));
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
  EXPECT_EQ(0, CCmUri::GetDefaultPort("HTTP"));  // exact, case-sensitive scheme names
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
  EXPECT_FALSE(UriWithIsNumber::IsNumber(CCmString("1\0", 2)));
}

TEST(CCmUri, CopiesTakeAllPartsButNotReferences) {
  CCmUri* source = new CCmUri;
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
  EXPECT_EQ("wss|bob|pw2|h|1|/x|q|f -> h:1", Parts(copy));
  EXPECT_EQ(Parts(copy), Parts(assigned));
  EXPECT_EQ(source->GetInputUrl(), assigned.GetInputUrl());
  ASSERT_TRUE(copy.Parse("stun:z"));  // the copy is independent of its source
  EXPECT_EQ("h", source->GetHostNameRef());
  EXPECT_EQ(0u, source->ReleaseReference());  // deleted here; ASan reports a leak otherwise
}

TEST(CCmUri, OddBytesAndLongTextsParseWithoutHarm) {
  CCmUri uri;
  EXPECT_FALSE(uri.Parse(CCmString("stun:h:\0", 8)));
  ASSERT_TRUE(uri.Parse(CCmString("http://h\0st:1/p", 15)));
  EXPECT_EQ(CCmString("h\0st", 4), uri.GetHostNameRef());
  const std::string colons(200000, ':');
  EXPECT_TRUE(uri.Parse("http://" + colons));
  EXPECT_EQ(colons, uri.GetHostNameRef());
  EXPECT_TRUE(uri.Parse(std::string("X\xC3\x89:\xC3\x89")));
  EXPECT_EQ("x\xC3\x89", uri.GetScheme());
}

}  // namespace
