#pragma once
// Scripted behaviour for a chat request, chosen by the last user message:
// leading words that start with "!" are keywords ("!warn !blocked tell me"),
// a few of which take a number ("!fast 500"). The rest is the prompt.

#include <map>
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

}  // namespace qb::fake
