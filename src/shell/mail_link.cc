#include "shell/mail_link.h"

#include <array>

#include "text/percent.h"

namespace qb::shell {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The field name percent-decoded and lower-cased, so "%61ttach" and "ATTACH" read as "attach".
std::string field_name(std::string_view name) {
  std::string out = text::percent_decode(name);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_kept_field(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kKept = {"to", "cc", "bcc", "subject", "body"};
  const std::string decoded = field_name(name);
  for (const std::string_view kept : kKept) {
    if (decoded == kept) return true;
  }
  return false;
}

}  // namespace

std::string without_mail_attachments(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  std::string scheme(url.substr(0, kScheme.size()));
  for (char& c : scheme) c = ascii_lower(c);
  if (scheme != kScheme) return std::string(url);
  // A fragment means nothing to a mail address, and mail programs that split
  // fields on "&" alone would read fields hidden behind it.
  url = url.substr(0, url.find('#'));
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);

  std::string_view query = url.substr(question + 1);
  std::string out(url.substr(0, question));
  char separator = '?';
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    if (is_kept_field(field.substr(0, field.find('=')))) {
      out += separator;
      out += field;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace qb::shell
