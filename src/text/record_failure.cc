// The texts that say why a record did not read.

#include <charconv>
#include <cstdio>

#include "text/record_machine.h"
#include "text/utf8_stream.h"

namespace qb::text {
namespace record_machine {

void append_quoted(std::string& out, std::string_view text) {
  // A found value is the input's own bytes: quoted lossily, so that the
  // failure text is always well-formed UTF-8 whatever arrived.
  std::string decoded;
  // `decoded` is declared outside the test because `text` then views it, and it must outlive the
  // loop below.
  if (!is_well_formed_utf8(text)) text = decoded = decode_utf8_lossy(text);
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
  // 32 bytes hold any 64-bit integer and the shortest round-trip form of any double, so the error
  // code is not checked.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace

std::string number_text(std::uint64_t value) { return to_text(value); }
std::string number_text(std::int64_t value) { return to_text(value); }

std::string float_text(double value) {
  std::string text = to_text(value);
  // The letters ".eEn" catch a fraction, an exponent, "inf" and "nan". So "1" becomes "1.0", while
  // "1e+300" and "nan" stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 1.0 reads back as a float
  return text;
}

std::string expected_text(const FieldSpec* field, const RecordSpec* record) {
  // A null field means the record itself had the wrong type, so `record` must then be non-null;
  // its name is what was expected.
  if (field == nullptr) return "struct " + std::string(record->name);
  switch (field->type) {
    case FieldType::kText:
      return "a string";
    case FieldType::kU64:
      return "u64";
    case FieldType::kRecord:
      return "struct " + std::string(field->element->name);
    case FieldType::kList:
      return "a sequence";
  }
  // Reached only for a type value outside the listed enumerators.
  return "a value";
}

}  // namespace record_machine

using record_machine::expected_text;
using record_machine::number_text;

std::string RecordReader::Machine::failure() const {
  switch (fault_) {
    case Fault::kNone:
      // With no fault but no finished value, the input ended early. A finished read gives the
      // empty text.
      return done_ ? std::string() : "incomplete JSON value";
    case Fault::kSyntax:
      return "invalid JSON: " + detail_;
    case Fault::kByteOrderMark:
      return "a byte-order mark precedes the JSON value";
    case Fault::kInvalidUtf8:
      return "a key or text is not valid UTF-8";
    case Fault::kInvalidType:
      return "invalid type: " + detail_ + ", expected " + expected_text(fault_field_, fault_spec_);
    case Fault::kMissingField:
      return "missing field `" + std::string(fault_field_->key) + "`";
    case Fault::kDuplicateField:
      return "duplicate field `" + std::string(fault_field_->key) + "`";
    case Fault::kShortArray:
      // For example, "invalid length 2, expected struct X with 3 elements", from the count found
      // and the spec's field count.
      return "invalid length " + number_text(fault_count_) + ", expected struct " + std::string(fault_spec_->name) +
             " with " + number_text(fault_spec_->fields.size()) + " elements";
    case Fault::kLongArray:
      return "invalid length " + number_text(fault_count_) + ", expected fewer elements in array";
    case Fault::kTooDeep:
      return "records nested too deeply";
    case Fault::kInternal:
      return "out of memory while reading";
  }
  // Reached only for a fault value outside the listed enumerators.
  return "unreadable record";
}

}  // namespace qb::text
