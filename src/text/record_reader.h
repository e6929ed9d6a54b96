#pragma once
// Strict, all-or-nothing readers for the JSON records the program receives.
//
// A record type is described once, as a table of fields (key, type, kind),
// by specialising RecordDecl; one generic reader then accepts the record in
// object form ({"key": value, ...}) or array form ([value, ...] in
// declaration order) under these rules:
//   - undeclared keys are skipped with their (well-formed) value;
//   - a declared key given twice fails;
//   - required: absent or null fails; optional: absent and null both mean
//     absent; defaulted: absent means the empty value, null fails;
//   - in array form every field up to the last given one must be there
//     (null standing for an absent optional); only defaulted fields may be
//     missing from the end, and extra elements fail;
//   - a text is read from JSON text: exactly one value, surrounded only by
//     space, tab, LF or CR; strict RFC 8259 syntax; no byte-order mark.
//
// Field storage follows from (type, kind):
//   text    required/defaulted std::string     optional std::optional<std::string>
//   u64     required/defaulted std::uint64_t   optional std::optional<std::uint64_t>
//   record  required/defaulted R               optional std::optional<R>
//   list    required/defaulted std::vector<R>  optional std::optional<std::vector<R>>
// u64 takes only a non-negative JSON integer up to 2^64-1 (1.0, 1e3, -1 and
// "3600" fail). R is any type with a RecordDecl.
//
// Declaring a record:
//   template <> struct RecordDecl<Foo> {
//     static constexpr std::string_view name = "Foo";
//     static constexpr FieldSpec fields[] = {
//         field<&Foo::id>("id", FieldKind::kRequired),
//         field<&Foo::note>("note", FieldKind::kOptional)};
//   };
//   ReadResult<Foo> foo = read_record_json<Foo>(text);
//
// Texts are parsed by the strict tokenizer of json_tokenizer.h; nothing here
// throws (an allocation failure is reported as a failed read). Readers hold
// no shared state and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace qb::text {

enum class FieldKind : std::uint8_t { kRequired, kOptional, kDefaulted };
enum class FieldType : std::uint8_t { kText, kU64, kRecord, kList };

struct RecordSpec;
class JsonTokenizer;

// One declared field. Built by field<>(); the function pointers give the
// generic reader type-erased access to the field's storage.
struct FieldSpec {
  std::string_view key;
  FieldType type;
  FieldKind kind;
  const RecordSpec* element;      // record: the nested record; list: the element record; else null
  void* (*member)(void* record);  // the field's storage inside `record`
  // The two below take the record, not the storage: one call, not two.
  void (*reset)(void* record);  // the field to absent / empty / default
  void* (*open)(void* record);  // record: present R* (stale fields), list: present std::vector<R>* (stale elements)
  void* (*item)(void* list,
                std::size_t index);  // list: element `index` (kept, stale fields) or, at the end, a fresh one
  void (*truncate)(void* list, std::size_t size);  // list: drops the elements from `size` on
};

// One record type: its name (for failure texts) and its fields in declaration order.
struct RecordSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Specialise for each record type: `name` and `fields` (see the header comment).
template <typename R>
struct RecordDecl;

// The failure of a read: a one-line reason.
struct ReadError {
  std::string message;
};

// A record that read whole, or the reason it did not; never a partial record.
template <typename T>
using ReadResult = Result<T, ReadError>;

}  // namespace qb::text

// The type-erasure internals of field<>(), which build on the declarations above.
#include "text/record_reader_detail.h"

namespace qb::text {

// Declares the field stored in `Member`; the type follows from the member's
// C++ type, and `kind` must agree with it (optional <=> std::optional).
template <auto Member>
consteval FieldSpec field(std::string_view key, FieldKind kind) {
  using M = typename detail::MemberOf<decltype(Member)>::Type;
  using S = detail::Storage<M>;
  if (S::kOptional != (kind == FieldKind::kOptional)) {
    throw "an optional field is stored in std::optional, and only an optional one";
  }
  return FieldSpec{key,
                   detail::field_type_of<typename S::Plain>(),
                   kind,
                   S::element(),
                   &detail::member_of<Member>,
                   &detail::reset_member<Member>,
                   &detail::open_member<Member>,
                   &S::item,
                   &S::truncate};
}

template <typename R>
constexpr const RecordSpec& record_spec() {
  return detail::kRecordSpec<R>;
}

// Reads records with reusable scratch state. One instance per thread of use;
// reusing it (and the target records) across reads avoids allocations on hot
// paths. On failure the target record holds unspecified partial contents;
// the typed helpers below never expose those.
class RecordReader {
 public:
  RecordReader();
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads the JSON text `text` (bytes; keys and texts that are read must be
  // valid UTF-8, strings inside skipped values are not examined) into
  // `*record`, which must be of the type `spec` describes.
  bool read_json(const RecordSpec& spec, void* record, std::string_view text);

  // Reads the same text as two records at once, in one pass. Returns which
  // of the two read; the failure text is the first record's.
  std::pair<bool, bool> read_json_pair(const RecordSpec& first_spec, void* first, const RecordSpec& second_spec,
                                       void* second, std::string_view text);

  // Reads an already-parsed JSON value (steps of syntax already done).
  bool read_value(const RecordSpec& spec, void* record, const nlohmann::json& value);

  // The reason the last read of the first record failed.
  std::string failure() const;

  struct Machine;  // the per-record state machine (record_machine.h)

 private:
  std::unique_ptr<Machine> machines_[2];
  std::unique_ptr<JsonTokenizer> tokenizer_;
};

// Typed helpers: a fresh record or the failure text.
template <typename R>
ReadResult<R> read_record_json(std::string_view text) {
  RecordReader reader;
  R record{};
  if (reader.read_json(record_spec<R>(), &record, text)) return record;
  return ReadError{reader.failure()};
}

template <typename R>
ReadResult<R> read_record_value(const nlohmann::json& value) {
  RecordReader reader;
  R record{};
  if (reader.read_value(record_spec<R>(), &record, value)) return record;
  return ReadError{reader.failure()};
}

}  // namespace qb::text
