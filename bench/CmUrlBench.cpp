// URL parsing and address text conversion beside their peers:
//  - CCmUri::Parse against OpenSSL's OSSL_parse_url on typical web and
//    web-socket URLs (both split scheme, user, host, port, path, query and
//    fragment);
//  - CCmHttpUrl::Init + GetAsciiSpec against OSSL_HTTP_parse_url plus the
//    same canonical rebuild;
//  - cm_inet_pton / cm_inet_ntop against the C library's inet_pton /
//    inet_ntop and libuv's uv_inet_pton / uv_inet_ntop.
// Every benchmark checks what it produced and stops with an error when wrong.
#include <arpa/inet.h>  // the C library's converters are a peer here
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/http.h>
#include <uv.h>

#include <cstring>
#include <string>

#include "CmHttpUrl.h"
#include "CmInetAddr.h"
#include "CmUri.h"

namespace {

struct UriSample {
  const char* url;
  const char* host;
  unsigned short port;
};

const UriSample kUris[] = {
    {"https://media.example.com:8443/room/42?token=abc#top", "media.example.com", 8443},
    {"wss://signal.example.net/ws?session=9f8e7d", "signal.example.net", 443},
    {"http://10.1.2.3:8080/api/v1/stats", "10.1.2.3", 8080},
    {"https://user:secret@cdn.example.org/assets/app.js", "cdn.example.org", 443},
};
constexpr size_t kUriCount = sizeof(kUris) / sizeof(kUris[0]);

struct CanonicalSample {
  const char* url;
  const char* canonical;
};

const CanonicalSample kCanonicals[] = {
    {"https://media.example.com:8443/room/42", "https://media.example.com:8443/room/42"},
    {"http://10.1.2.3:8080/api/v1/stats", "http://10.1.2.3:8080/api/v1/stats"},
    {"https://cdn.example.org/assets/app.js", "https://cdn.example.org/assets/app.js"},
    {"http://conference.example.com:80/join", "http://conference.example.com/join"},
};
constexpr size_t kCanonicalCount = sizeof(kCanonicals) / sizeof(kCanonicals[0]);

void BM_UriParse_Zar(benchmark::State& state) {
  // The strings are built once: the peer takes C strings, so neither side
  // pays for constructing its input inside the loop.
  CCmString urls[kUriCount];
  for (size_t i = 0; i < kUriCount; ++i) urls[i] = kUris[i].url;
  CCmUri uri;
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    const UriSample& s = kUris[i];
    if (!uri.Parse(urls[i]) || uri.GetHostNameRef() != s.host || uri.GetPort() != s.port) ++wrong;
    benchmark::ClobberMemory();
    i = (i + 1) % kUriCount;
  }
  if (wrong) state.SkipWithError("CCmUri split a URL wrongly");
}
BENCHMARK(BM_UriParse_Zar);

// OSSL_parse_url leaves the port 0 when the URL has none; the default port
// by scheme is part of the same work CCmUri does.
int DefaultPort(const char* aScheme) {
  if (strcmp(aScheme, "http") == 0 || strcmp(aScheme, "ws") == 0) return 80;
  if (strcmp(aScheme, "https") == 0 || strcmp(aScheme, "wss") == 0) return 443;
  if (strcmp(aScheme, "stun") == 0) return 3478;
  return 0;
}

void BM_UriParse_OpenSSL(benchmark::State& state) {
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    const UriSample& s = kUris[i];
    char *scheme = nullptr, *user = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr,
         *frag = nullptr;
    int portNum = 0;
    if (!OSSL_parse_url(s.url, &scheme, &user, &host, &port, &portNum, &path, &query, &frag)) {
      ++wrong;
    } else {
      if (portNum == 0) portNum = DefaultPort(scheme);
      if (strcmp(host, s.host) != 0 || portNum != s.port) ++wrong;
    }
    for (char* p : {scheme, user, host, port, path, query, frag}) OPENSSL_free(p);
    benchmark::ClobberMemory();
    i = (i + 1) % kUriCount;
  }
  if (wrong) state.SkipWithError("OSSL_parse_url split a URL wrongly");
}
BENCHMARK(BM_UriParse_OpenSSL);

void BM_HttpUrlCanonical_Zar(benchmark::State& state) {
  CCmString urls[kCanonicalCount];
  for (size_t i = 0; i < kCanonicalCount; ++i) urls[i] = kCanonicals[i].url;
  CCmHttpUrl url;
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    if (url.Init(urls[i]) != 1 || url.GetAsciiSpec() != kCanonicals[i].canonical) ++wrong;
    benchmark::ClobberMemory();
    i = (i + 1) % kCanonicalCount;
  }
  if (wrong) state.SkipWithError("CCmHttpUrl rebuilt a URL wrongly");
}
BENCHMARK(BM_HttpUrlCanonical_Zar);

void BM_HttpUrlCanonical_OpenSSL(benchmark::State& state) {
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    int ssl = 0, portNum = 0;
    char *user = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr, *frag = nullptr;
    if (!OSSL_HTTP_parse_url(kCanonicals[i].url, &ssl, &user, &host, &port, &portNum, &path, &query, &frag)) {
      ++wrong;
    } else {
      std::string canonical = ssl ? "https://" : "http://";
      canonical += host;
      if (portNum != (ssl ? 443 : 80)) canonical += ":" + std::to_string(portNum);
      if (path[0] != '/') canonical += '/';
      canonical += path;
      if (canonical != kCanonicals[i].canonical) ++wrong;
    }
    for (char* p : {user, host, port, path, query, frag}) OPENSSL_free(p);
    benchmark::ClobberMemory();
    i = (i + 1) % kCanonicalCount;
  }
  if (wrong) state.SkipWithError("OSSL_HTTP_parse_url rebuilt a URL wrongly");
}
BENCHMARK(BM_HttpUrlCanonical_OpenSSL);

// ---- address text conversion

struct AddrSample {
  bool v6;
  const char* text;
  unsigned char bytes[16];
};

const AddrSample kAddrs[] = {
    {false, "192.168.1.20", {192, 168, 1, 20}},
    {false, "10.0.0.1", {10, 0, 0, 1}},
    {true, "2001:db8::1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {true, "fe80::1:2:3:4", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4}},
};
constexpr size_t kAddrCount = sizeof(kAddrs) / sizeof(kAddrs[0]);

// Each converter behind one signature; the families are the caller's own.
struct PtonPeer {
  static int Zar(bool v6, const char* t, void* d) { return cm_inet_pton(v6 ? CM_AF_INET6 : CM_AF_INET, t, d); }
  static int Libc(bool v6, const char* t, void* d) { return inet_pton(v6 ? AF_INET6 : AF_INET, t, d); }
  static int Libuv(bool v6, const char* t, void* d) { return uv_inet_pton(v6 ? AF_INET6 : AF_INET, t, d) == 0; }
};

struct NtopPeer {
  static bool Zar(bool v6, const void* s, char* d, int n) {
    return cm_inet_ntop(v6 ? CM_AF_INET6 : CM_AF_INET, s, d, n) != nullptr;
  }
  static bool Libc(bool v6, const void* s, char* d, int n) {
    return inet_ntop(v6 ? AF_INET6 : AF_INET, s, d, static_cast<socklen_t>(n)) != nullptr;
  }
  static bool Libuv(bool v6, const void* s, char* d, int n) {
    return uv_inet_ntop(v6 ? AF_INET6 : AF_INET, s, d, static_cast<size_t>(n)) == 0;
  }
};

template <int (*Pton)(bool, const char*, void*)>
void BM_InetPton(benchmark::State& state) {
  unsigned char out[16];
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    const AddrSample& a = kAddrs[i];
    if (Pton(a.v6, a.text, out) != 1 || memcmp(out, a.bytes, a.v6 ? 16 : 4) != 0) ++wrong;
    benchmark::ClobberMemory();
    i = (i + 1) % kAddrCount;
  }
  if (wrong) state.SkipWithError("text parsed to the wrong address");
}
BENCHMARK_TEMPLATE(BM_InetPton, &PtonPeer::Zar)->Name("BM_InetPton_Zar");
BENCHMARK_TEMPLATE(BM_InetPton, &PtonPeer::Libc)->Name("BM_InetPton_Libc");
BENCHMARK_TEMPLATE(BM_InetPton, &PtonPeer::Libuv)->Name("BM_InetPton_Libuv");

template <bool (*Ntop)(bool, const void*, char*, int)>
void BM_InetNtop(benchmark::State& state) {
  char out[CM_IP_TEXT_SIZE];
  size_t i = 0, wrong = 0;
  for (auto _ : state) {
    const AddrSample& a = kAddrs[i];
    if (!Ntop(a.v6, a.bytes, out, sizeof(out)) || strcmp(out, a.text) != 0) ++wrong;
    benchmark::ClobberMemory();
    i = (i + 1) % kAddrCount;
  }
  if (wrong) state.SkipWithError("address printed as the wrong text");
}
BENCHMARK_TEMPLATE(BM_InetNtop, &NtopPeer::Zar)->Name("BM_InetNtop_Zar");
BENCHMARK_TEMPLATE(BM_InetNtop, &NtopPeer::Libc)->Name("BM_InetNtop_Libc");
BENCHMARK_TEMPLATE(BM_InetNtop, &NtopPeer::Libuv)->Name("BM_InetNtop_Libuv");

// url_string_encode beside an snprintf-based encoder of the same output.
const char kFormText[] = "name=Zoe Example&room=42 B/2&note=caf\xc3\xa9 au lait!";
const char kFormEncoded[] =
    "name%3dZoe+Example%26room%3d42+B%2f2%26note%3dcaf%c3%a9+au+lait%21";

void BM_UrlEncode_Zar(benchmark::State& state) {
  char out[sizeof(kFormText) * 3 + 1];
  for (auto _ : state) {
    benchmark::DoNotOptimize(url_string_encode(kFormText, out, static_cast<int>(sizeof(out))));
    benchmark::ClobberMemory();
  }
  if (strcmp(out, kFormEncoded) != 0) state.SkipWithError("url_string_encode produced a different text");
}
BENCHMARK(BM_UrlEncode_Zar);

void BM_UrlEncode_Snprintf(benchmark::State& state) {
  char out[sizeof(kFormText) * 3 + 1];
  for (auto _ : state) {
    size_t n = 0;
    for (const char* p = kFormText; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out[n++] = static_cast<char>(c);
      else if (c == ' ') out[n++] = '+';
      else n += static_cast<size_t>(snprintf(out + n, sizeof(out) - n, "%%%02x", c));
    }
    out[n] = '\0';
    benchmark::ClobberMemory();
  }
  if (strcmp(out, kFormEncoded) != 0) state.SkipWithError("the snprintf encoder produced a different text");
}
BENCHMARK(BM_UrlEncode_Snprintf);

}  // namespace

BENCHMARK_MAIN();
