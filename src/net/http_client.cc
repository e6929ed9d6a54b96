/*
 * Validates outgoing requests, formats failures as messages and runs exchanges over HTTP clients.
 * exchange and fetch either make a client from a factory or use a caller's client, and all paths
 * go through exchange_through, which tells failures before the response head from failures while
 * the body arrives. fetch_through adds a body collector capped at a byte limit. The header helpers
 * compare names case-insensitively over ASCII letters only.
 */
#include "net/http_client.h"

#include <algorithm>
#include <string_view>

#include "text/percent.h"

namespace qb::net {
namespace {

// Only ASCII A to Z change, so the result never depends on a locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110 token: one or more tchar.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    // Any byte not listed here, a space or any byte above 0x7F included, makes the text fail.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Tab and every byte from 0x20 up except DEL; bytes above 0x7F pass (obs-text).
bool is_header_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

bool is_url_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects space, control bytes and DEL; bytes above 0x7F pass here.
    return u > 0x20 && u != 0x7F;
  });
}

// A URL as a URL parser would write it: each byte from 0x80 up as "%XX", so
// that the text is ASCII whatever the server put in a Location header.
std::string percent_encode_non_ascii(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      text::append_percent_encoded(out, u);
    }
  }
  return out;
}

Failure builder_failure(const Request& request, std::string detail) {
  return Failure{FailureKind::kBuilder, request.url, std::move(detail)};
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
  // The lengths are compared first, which also keeps std::equal from reading past the end of `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    // Returns the first matching header; later ones with the same name are ignored. The view
    // points into `headers` and is valid only while they are.
    if (same_header_name(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::string describe(const Failure& failure) {
  // The URL is percent-encoded so that each message stays ASCII; a builder failure leaves the URL
  // out altogether.
  const std::string url = percent_encode_non_ascii(failure.url);
  switch (failure.kind) {
    case FailureKind::kBuilder:
      return "builder error";
    case FailureKind::kSend:
      return "error sending request for url (" + url + ")";
    case FailureKind::kRedirect:
      return "error following redirect for url (" + url + ")";
    case FailureKind::kBody:
      return "error reading response body for url (" + url + ")";
  }
  // Reached only by a kind value outside the listed enumerators.
  return "error sending request for url (" + url + ")";
}

Result<Unit, Failure> check_request(const Request& request) {
  // The checks run in this order and the first one that fails decides the detail; for headers, the
  // first bad one does.
  if (!is_url_text(request.url)) return builder_failure(request, "URL is empty or holds a space or control character");
  if (!is_token(request.method)) return builder_failure(request, "method is not a token");
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return builder_failure(request, "header name is not a token");
    if (!is_header_value(header.value)) {
      return builder_failure(request, "value of header " + header.name + " holds a control character");
    }
  }
  return Unit{};
}

bool append_within(std::string& kept, std::string_view chunk, std::size_t limit) {
  // Example: limit 10, kept 7, chunk of 5 bytes gives room 3; three bytes are appended and false
  // is returned. A chunk that exactly fills the room returns true.
  const std::size_t room = limit > kept.size() ? limit - kept.size() : 0;
  kept.append(chunk.substr(0, room));
  return chunk.size() <= room;
}

namespace {

// A null factory gives a null client, which exchange_through reports as a builder failure.
std::unique_ptr<HttpClient> make(const HttpClientFactory& make_client) { return make_client ? make_client() : nullptr; }

// exchange() through `client`, null when none could be made.
Result<Exchange, Failure> exchange_through(HttpClient* client, const Request& request, const HeadHandler& on_head,
                                           const ChunkHandler& on_chunk) {
  if (!client) return Failure{FailureKind::kBuilder, request.url, "no HTTP client"};
  bool head_seen = false;
  auto sent = client->send(
      request,
      [&](const ResponseHead& head) {
        head_seen = true;
        return on_head(head);
      },
      on_chunk);
  // Without a head, any failure is the whole result; once a head was seen, a failure becomes the
  // Exchange's body failure and the call itself succeeds.
  if (!head_seen) {
    // An implementation that ends without a head and without a failure breaks
    // the contract; report it as a send failure rather than an empty answer.
    if (!sent.ok()) return std::move(sent).error();
    return Failure{FailureKind::kSend, request.url, "no response head"};
  }
  if (!sent.ok()) return Exchange{std::move(sent).error()};
  return Exchange{};
}

Result<WholeResponse, Failure> fetch_through(HttpClient* client, const Request& request, std::size_t max_body_bytes) {
  WholeResponse response;
  auto sent = exchange_through(
      client, request,
      [&](const ResponseHead& head) {
        response.head = head;
        // Keeps the head and always asks for the body.
        return true;
      },
      [&](std::string_view chunk) {
        // On overflow the part that fits is kept, too_large is set and false asks the client to
        // stop delivering chunks.
        if (append_within(response.body, chunk, max_body_bytes)) return true;
        response.too_large = true;
        return false;
      });
  // A failure before the head is returned as is; a later one is carried in the response next to
  // the partial body.
  if (!sent.ok()) return std::move(sent).error();
  response.body_failure = std::move(sent.value().body_failure);
  return response;
}

}  // namespace

Result<Exchange, Failure> exchange(const HttpClientFactory& make_client, const Request& request,
                                   const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  return exchange_through(make(make_client).get(), request, on_head, on_chunk);
}

Result<WholeResponse, Failure> fetch(HttpClient& client, const Request& request, std::size_t max_body_bytes) {
  // The caller's client is used and kept; nothing is made or destroyed here.
  return fetch_through(&client, request, max_body_bytes);
}

Result<WholeResponse, Failure> fetch(const HttpClientFactory& make_client, const Request& request,
                                     std::size_t max_body_bytes) {
  // The client made here is destroyed once this call returns, so each fetch uses a fresh one.
  return fetch_through(make(make_client).get(), request, max_body_bytes);
}

}  // namespace qb::net
