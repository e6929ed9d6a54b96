#pragma once
// The argument rule: each command declares its arguments as an ordered list of
// (key, kind); read_arguments reads them in that order from the call's JSON
// object and stops at the first one that fails, with the plain-text argument
// error the page receives. Nothing of the command runs before this succeeds.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "shell/invocation.h"

namespace qb::app {

enum class ArgKind {
  kRequiredText,  // a JSON string
  kOptionalText,  // a JSON string; absent or null means none
  kOptionalU32,   // a JSON integer from 0 to 4294967295; absent or null means none
  kRequiredList,  // a JSON array whose every element passes the ArgSpec's element_check
  kChannel,       // {"__qbChannel": id} naming a channel the page holds; claimed on read
};

// Checks one element of a list argument: fails with the reader's failure
// text, which becomes the argument error's detail.
using ElementCheck = std::function<Result<Unit, std::string>(const nlohmann::json& element)>;

struct ArgSpec {
  std::string_view key;  // compared exactly
  ArgKind kind;
  ElementCheck element_check = {};  // kRequiredList only
};

// The arguments of one call, as read. Owns its values (texts, the list's
// JSON, the claimed channel); movable to a worker thread with its task.
// Asking for a key the command did not declare, or with another kind, is a
// programming error and throws std::logic_error.
class Args {
 public:
  const std::string& text(std::string_view key) const;                          // kRequiredText
  const std::optional<std::string>& optional_text(std::string_view key) const;  // kOptionalText
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;        // kOptionalU32
  const nlohmann::json& list(std::string_view key) const;                       // kRequiredList
  const std::shared_ptr<shell::Channel>& channel(std::string_view key) const;   // kChannel

 private:
  friend class ArgsBuilder;
  using Value = std::variant<std::optional<std::string>, std::optional<std::uint32_t>, nlohmann::json,
                             std::shared_ptr<shell::Channel>>;
  template <typename T>
  const T& get(std::string_view key) const;

  std::vector<std::pair<std::string_view, Value>> values_;
};

// The plain-text argument error: "invalid args `{key}` for command
// `{command}`: {what was wrong}". The shell rejects with it as a JSON string.
struct ArgumentError {
  std::string text;
};

using ClaimChannel = std::function<std::shared_ptr<shell::Channel>(std::uint64_t id)>;

// Reads `specs` in order from `args` (a JSON object; other keys ignored).
// `claim_channel` is used only for kChannel arguments. Call on the thread
// that delivered the call (channels are claimed there). Never throws.
Result<Args, ArgumentError> read_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                                           const nlohmann::json& args, const ClaimChannel& claim_channel);

}  // namespace qb::app
