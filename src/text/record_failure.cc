// The texts that say why a record did not read.

#include <charconv>
#include <cstdio>

#include "text/record_machine.h"

namespace qb::text {
namespace record_machine {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

namespace {

template <typename N>
std::string to_text(N value) {
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace

std::string number_text(std::uint64_t value) { return to_text(value); }
std::string number_text(std::int64_t value) { return to_text(value); }

std::string float_text(double value) {
  std::string text = to_text(value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 1.0 reads back as a float
  return text;
}

std::string expected_text(const FieldSpec* field, const RecordSpec* record) {
  if (field == nullptr) return "struct " + std::string(record->name);
  switch (field->type) {
    case FieldType::text:
      return "a string";
    case FieldType::u64:
      return "u64";
    case FieldType::record:
      return "struct " + std::string(field->element->name);
    case FieldType::list:
      return "a sequence";
  }
  return "a value";
}

}  // namespace record_machine

using record_machine::expected_text;
using record_machine::number_text;

std::string RecordReader::Machine::failure() const {
  switch (fault_) {
    case Fault::none:
      return done_ ? std::string() : "incomplete JSON value";
    case Fault::syntax:
      return "invalid JSON: " + detail_;
    case Fault::byte_order_mark:
      return "a byte-order mark precedes the JSON value";
    case Fault::invalid_utf8:
      return "a key or text is not valid UTF-8";
    case Fault::invalid_type:
      return "invalid type: " + detail_ + ", expected " + expected_text(fault_field_, fault_spec_);
    case Fault::missing_field:
      return "missing field `" + std::string(fault_field_->key) + "`";
    case Fault::duplicate_field:
      return "duplicate field `" + std::string(fault_field_->key) + "`";
    case Fault::short_array:
      return "invalid length " + number_text(fault_count_) + ", expected struct " + std::string(fault_spec_->name) +
             " with " + number_text(fault_spec_->fields.size()) + " elements";
    case Fault::long_array:
      return "invalid length " + number_text(fault_count_) + ", expected fewer elements in array";
    case Fault::too_deep:
      return "records nested too deeply";
    case Fault::internal:
      return "out of memory while reading";
  }
  return "unreadable record";
}

}  // namespace qb::text
