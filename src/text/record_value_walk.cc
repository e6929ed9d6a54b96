// Reading a record from an already-read JSON value: a walk over the value
// that feeds the state machine the events the tokenizer would.

#include <nlohmann/json.hpp>

#include "text/record_machine.h"

namespace qb::text {
namespace {

using Machine = RecordReader::Machine;
using record_machine::Fault;

// Recurses depth first and makes one machine call per JSON node, in document order. The first call
// that returns false stops the walk, and that false is passed up through every level. An object's
// keys come in the order nlohmann::json iterates them.
bool walk(Machine& m, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return m.null();
    case Type::boolean:
      return m.boolean(value.get<bool>());
    case Type::number_integer:
      return m.integer(value.get<std::int64_t>());
    case Type::number_unsigned:
      return m.unsigned_integer(value.get<std::uint64_t>());
    case Type::number_float:
      return m.floating(value.get<double>());
    case Type::string:
      return m.string(value.get_ref<const std::string&>(), true);
    case Type::binary:
      return m.bytes();
    case Type::object:
      if (!m.start_object()) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!m.key(it.key(), true)) return false;
        // When the machine asks to skip the value after this key, no recursion is made for it, so
        // none of that value's events or faults reach the machine.
        if (m.skips_next_value()) continue;
        if (!walk(m, it.value())) return false;
      }
      return m.end_object();
    case Type::array:
      if (!m.start_array(value.size())) return false;
      for (const auto& element : value) {
        if (!walk(m, element)) return false;
      }
      return m.end_array();
    case Type::discarded:
      break;
  }
  // A discarded value, which nlohmann::json uses for input filtered out while parsing, has no
  // event, so it ends as a syntax fault.
  return m.fail(Fault::kSyntax);
}

}  // namespace

// Always restarts the first machine for this spec and record. The result is true only when the
// walk succeeds and done() accepts the final state.
bool RecordReader::read_value(const RecordSpec& spec, void* record, const nlohmann::json& value) {
  Machine& m = *machines_[0];
  m.start(spec, record);
  try {
    return walk(m, value) && m.done();
  } catch (...) {
    m.fail(Fault::kInternal);
    return false;
  }
}

}  // namespace qb::text
