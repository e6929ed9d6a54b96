#pragma once
// Scripted behaviour for a chat request, chosen by the last user message:
// leading words that start with "!" are keywords ("!warn !blocked tell me"),
// a few of which take a number ("!fast 500"). The rest is the prompt.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qb::fake {

struct Scenario {
  std::set<std::string, std::less<>> keywords;      // without the "!"
  std::map<std::string, int, std::less<>> numbers;  // keyword -> its number
  std::string prompt;                               // text after the keywords

  bool has(std::string_view keyword) const { return keywords.count(keyword) != 0; }
  int number(std::string_view keyword, int fallback) const;
};

// Pure; never fails (text without keywords is all prompt).
Scenario parse_scenario(std::string_view text);

// The warning the platform attaches for "!warn", on either road.
inline constexpr std::string_view kWarningText = "Policy notice: this conversation may contain confidential data.";

// The reply text that "!markdown" and "!redact" ask for, the same on either
// road: Markdown naming `model`, a reply with redacted passages, or, with
// both words, the Markdown followed by a paragraph of redacted passages.
// None when the scenario asks for neither.
std::optional<std::string> compliance_reply(const Scenario& scenario, std::string_view model);

}  // namespace qb::fake
