/*
 * Reads a call's JSON arguments into an Args store by walking the command's ArgSpecs in order.
 * read_arguments drives the loop. read_one checks one spec by its kind and appends the typed value
 * through ArgsBuilder, the one friend that fills values_. The first failure becomes an
 * ArgumentError naming the key and command. Afterwards get finds a value by key and by variant
 * alternative, so a command reads only what it declared, with the declared kind.
 */
#include "app/arguments.h"

#include <limits>
#include <stdexcept>
#include <tuple>

namespace qb::app {

using nlohmann::json;

// Linear scan of values_ in reading order, where the first entry with a matching name decides. A
// match holding another alternative throws instead of going on.
template <typename T>
const T& Args::get(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name != key) continue;
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    throw std::logic_error("argument `" + std::string(key) + "` read as another kind than declared");
  }
  throw std::logic_error("argument `" + std::string(key) + "` is not declared by the command");
}

const std::string& Args::text(std::string_view key) const {
  // Required and optional texts share the optional<string> alternative. A required text is always
  // stored with a value, so an empty one here means the key was declared kOptionalText and came in
  // absent or null.
  const auto& value = get<std::optional<std::string>>(key);
  if (!value) throw std::logic_error("argument `" + std::string(key) + "` is optional, not required");
  return *value;
}
const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return get<std::optional<std::string>>(key);
}
std::optional<std::uint32_t> Args::optional_u32(std::string_view key) const {
  return get<std::optional<std::uint32_t>>(key);
}
const json& Args::list(std::string_view key) const { return get<json>(key); }
const std::shared_ptr<shell::Channel>& Args::channel(std::string_view key) const {
  return get<std::shared_ptr<shell::Channel>>(key);
}

// Builds Args for read_arguments, which is the only place that fills them.
class ArgsBuilder {
 public:
  template <typename T>
  static void add(Args& args, std::string_view key, T value) {
    // std::in_place_type makes the stored alternative exactly T, never one reached by converting
    // value.
    args.values_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::in_place_type<T>, std::move(value)));
  }
};

namespace {

constexpr std::string_view kExpectText = "a string";
constexpr std::string_view kExpectU32 = "an unsigned 32-bit integer";
constexpr std::string_view kExpectList = "an array";
constexpr std::string_view kExpectChannel = "a channel";

// Names what was found without echoing a text's content: an argument may be a
// secret given where something else was expected.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "an unsupported value";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Reads one argument into `out`, or fails with what is wrong with it.
Result<Unit, std::string> read_one(const ArgSpec& spec, const json& args, const ClaimChannel& claim_channel,
                                   Args& out) {
  // When args is not an object nothing is present: every required key reports missing and every
  // optional one reads as none.
  const auto found = args.is_object() ? args.find(spec.key) : args.end();
  const bool present = args.is_object() && found != args.end();
  const bool optional = spec.kind == ArgKind::kOptionalText || spec.kind == ArgKind::kOptionalU32;
  // Null counts as absent only for the two optional kinds. A null for a required text, list or
  // channel falls through to the switch and fails as invalid type: null.
  if (!present || (optional && found->is_null())) {
    if (!optional) return "missing required key " + std::string(spec.key);
    if (spec.kind == ArgKind::kOptionalText)
      ArgsBuilder::add(out, spec.key, std::optional<std::string>());
    else
      ArgsBuilder::add(out, spec.key, std::optional<std::uint32_t>());
    return Unit{};
  }
  const json& value = *found;

  switch (spec.kind) {
    case ArgKind::kRequiredText:
    case ArgKind::kOptionalText:
      if (!value.is_string()) return invalid_type(value, kExpectText);
      ArgsBuilder::add(out, spec.key, std::optional<std::string>(value.get<std::string>()));
      return Unit{};

    case ArgKind::kOptionalU32: {
      if (!value.is_number_integer()) return invalid_type(value, kExpectU32);
      // Unsigned and signed JSON integers are range-checked separately. 4294967295 fits, while
      // 4294967296 or -1 fails with an invalid value detail. 3.0 is rejected earlier as floating
      // point.
      const bool fits = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                            : value.get<std::int64_t>() >= 0 &&
                                  value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
      if (!fits) return "invalid value: " + describe(value) + ", expected " + std::string(kExpectU32);
      ArgsBuilder::add(out, spec.key, std::optional<std::uint32_t>(value.get<std::uint32_t>()));
      return Unit{};
    }

    case ArgKind::kRequiredList:
      if (!value.is_array()) return invalid_type(value, kExpectList);
      if (spec.element_check) {
        for (const json& element : value) {
          // The first failing element ends the read, and its failure text becomes this argument's
          // detail; nothing is added to out.
          if (auto checked = spec.element_check(element); !checked.ok()) return checked;
        }
      }
      ArgsBuilder::add(out, spec.key, json(value));
      return Unit{};

    case ArgKind::kChannel: {
      const auto id = value.is_object() ? value.find(shell::kChannelMarker) : value.end();
      // Parsed text gives unsigned numbers, but a value built in code may hold a signed one.
      const bool valid_id =
          id != value.end() && id->is_number_integer() && (id->is_number_unsigned() || id->get<std::int64_t>() >= 0);
      if (!valid_id) {
        return invalid_type(value, kExpectChannel);
      }
      // The channel is claimed only after its id passes the shape check. With no claim_channel, or
      // when it yields null, the read fails naming the id, e.g. no channel with id 7.
      auto channel = claim_channel ? claim_channel(id->get<std::uint64_t>()) : nullptr;
      if (!channel) return "invalid value: no channel with id " + id->dump();
      ArgsBuilder::add(out, spec.key, std::move(channel));
      return Unit{};
    }
  }
  return std::string("unsupported argument kind");
}

}  // namespace

Result<Args, ArgumentError> read_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                                           const json& args, const ClaimChannel& claim_channel) {
  Args out;
  for (const ArgSpec& spec : specs) {
    Result<Unit, std::string> read = Unit{};
    try {
      read = read_one(spec, args, claim_channel, out);
    } catch (const std::exception& e) {
      // An exception from read_one, such as one from an element_check or claim_channel, becomes
      // the detail text, so read_arguments itself does not throw.
      read = std::string(e.what());
    }
    if (!read.ok()) {
      // Returns at the first failing spec, so later specs are not read. For example: invalid args
      // `maxTokens` for command `send_message_stream`: invalid value: integer `4294967296`,
      // expected an unsigned 32-bit integer.
      return ArgumentError{"invalid args `" + std::string(spec.key) + "` for command `" + std::string(command) +
                           "`: " + read.error()};
    }
  }
  return out;
}

}  // namespace qb::app
