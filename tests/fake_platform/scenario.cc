/*
 * Splits a chat message into its leading "!" keywords, the numbers a few of them take, and the
 * remaining prompt, and builds the canned Markdown and redaction replies that the chat routes send
 * for those keywords.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qb::fake {
namespace {

// Keywords whose following word, when it is a number, belongs to them.
constexpr std::string_view kNumbered[] = {"fast", "numbered", "paragraphs", "503-then-ok", "status"};

// The cast keeps bytes above 127 from reaching std::isspace as negative values, which it does not
// accept.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<std::string> compliance_reply(const Scenario& scenario, std::string_view model) {
  const std::string redacted =
      "The customer's email is [REDACTED:pii-email] and the card on file is [REDACTED:credit-card].";
  if (!scenario.has("markdown")) {
    if (!scenario.has("redact")) return std::nullopt;
    return "Sure. " + redacted + " I have left everything else as it was.";
  }
  std::string markdown = "Here is some **Markdown** from " + std::string(model) +
                         ":\n\n"
                         "```python\ndef greet(name):\n    return f\"Hello, {name}!\"\n```\n\n"
                         "| Language | Typing |\n|---|---|\n| Python | dynamic |\n| C++ | static |\n\n"
                         "- [x] a finished task\n- [ ] an open task\n\n"
                         "Some ~~struck~~ text, `inline code` and a link: https://example.com\n";
  if (scenario.has("redact")) markdown += "\n" + redacted + "\n";
  return markdown;
}

int Scenario::number(std::string_view keyword, int fallback) const {
  auto it = numbers.find(keyword);
  return it == numbers.end() ? fallback : it->second;
}

Scenario parse_scenario(std::string_view text) {
  Scenario s;
  std::size_t pos = 0;
  auto next_word = [&](std::size_t from, std::size_t& start, std::size_t& end) {
    start = from;
    while (start < text.size() && is_space(text[start])) ++start;
    end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    return start < end;
  };
  std::size_t start, end;
  // Keywords end at the first word that does not start with "!" or at a lone "!", which then opens
  // the prompt; for "!warn !fast 500 hi" the loop reads warn, then fast with 500, and stops at
  // "hi".
  while (next_word(pos, start, end) && text[start] == '!' && end - start > 1) {
    std::string word(text.substr(start + 1, end - start - 1));
    pos = end;
    bool numbered = std::find(std::begin(kNumbered), std::end(kNumbered), word) != std::end(kNumbered);
    std::size_t nstart, nend;
    // A numbered keyword consumes the next word only when that whole word parses as an int:
    // from_chars takes a leading "-" but not "+", and an out-of-range or partly numeric word is
    // left in place, so "!fast !warn" still yields both keywords.
    if (numbered && next_word(pos, nstart, nend)) {
      int value = 0;
      auto [ptr, ec] = std::from_chars(text.data() + nstart, text.data() + nend, value);
      if (ec == std::errc() && ptr == text.data() + nend) {
        // A repeated keyword keeps one entry in the set, and its last number wins.
        s.numbers[word] = value;
        pos = nend;
      }
    }
    s.keywords.insert(std::move(word));
  }
  // Blanks before the prompt are skipped; trailing ones are kept.
  std::size_t rest = pos;
  while (rest < text.size() && is_space(text[rest])) ++rest;
  s.prompt = std::string(text.substr(rest));
  return s;
}

}  // namespace qb::fake
