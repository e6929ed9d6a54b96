/*
 * Reads JSON text, or an already parsed nlohmann value, into a record whose shape a RecordSpec
 * declares, and stops at the first value that breaks that shape. Machine is the state machine that
 * fills the record. FanOut lets one nlohmann SAX pass feed one or two machines, so a single parse
 * can fill two differently shaped records. walk replays a parsed value as the same events. Before
 * parsing, ill-formed UTF-8 is replaced by a marker that a machine rejects only when it lands in a
 * key or text it reads. Each read restarts machine 0 (and machine 1 for pairs), so failure()
 * describes only the latest read, as machine 0 saw it.
 */
#include "gateway/record_reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <new>

#include <nlohmann/json.hpp>

#include "gateway/utf8_stream.h"

namespace qb::gateway {
namespace {

// Sentinel for Frame::next in object frames: no declared field's value is pending, either before
// the first key or after an undeclared one.
constexpr std::uint32_t kUndeclared = 0xFFFFFFFFu;
// The size nlohmann passes to start_array when parsing text, where the element count is not known
// in advance.
constexpr std::size_t kUnknownLength = static_cast<std::size_t>(-1);
// Records are not recursive, so real nesting stays far below this; the bound
// only keeps a hostile declaration from growing the frame stack.
constexpr std::size_t kMaxFrames = 32;

enum class Fault : std::uint8_t {
  none,
  syntax,
  byte_order_mark,
  invalid_utf8,
  invalid_type,
  missing_field,
  duplicate_field,
  short_array,
  long_array,
  too_deep,
  internal,
};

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

template <typename N>
std::string number_text(N value) {
  // 32 characters hold any 64-bit integer and the shortest round-trip form of any double.
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

std::string float_text(double value) {
  std::string text = number_text(value);
  // For example, to_chars gives "1" for 1.0, which becomes "1.0", while "1e+20", "nan" and "inf"
  // already contain one of the tested characters and stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 1.0 reads back as a float
  return text;
}

std::string expected_text(const FieldSpec* field, const RecordSpec* record) {
  // A null field means the mismatch hit a whole record (the root or a list element), so the
  // expected thing is that record.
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

void reset_record(const RecordSpec& spec, void* record) {
  // Each declared field returns to its reset state, so nothing from the record's earlier contents
  // survives a new read.
  for (const FieldSpec& f : spec.fields) f.reset(f.member(record));
}

}  // namespace

// The state machine for one target record: fed JSON events (from the SAX
// parser or from a walk over a parsed value), it fills the record and stops
// at the first violation of the declared shape.
struct RecordReader::Machine {
  // One open object or array. `seen` has one bit per field, so the duplicate and missing-field
  // checks only work for records declaring at most 32 fields.
  struct Frame {
    enum class Kind : std::uint8_t { object, array, list } kind;
    const RecordSpec* spec;       // object/array: the record; list: the element record
    void* target;                 // object/array: the record; list: the std::vector
    const FieldSpec* list_field;  // list: the field owning the vector
    std::uint32_t seen;           // object: one bit per declared field given
    std::uint32_t next;           // object: the field whose value comes next; array: next field index
    std::size_t length;           // array: element count when known
  };

  // Where the next value goes.
  struct Slot {
    // root is the outermost value, skip is the value of an undeclared key, field is a declared
    // field of the open record, and element is one item of a list.
    enum class Kind : std::uint8_t { root, skip, field, element } kind;
    const FieldSpec* field = nullptr;  // field
    void* record = nullptr;            // field: the record holding it
  };

  void start(const RecordSpec& spec, void* record) {
    // Resets all read state, the marker included, so a read with no set_marker call never runs
    // UTF-8 marker checks. The fault details are left as they were, but failure() only reads the
    // ones the new fault sets.
    root_spec_ = &spec;
    root_ = record;
    marker_ = {};
    depth_ = 0;
    skip_depth_ = 0;
    done_ = false;
    fault_ = Fault::none;
  }

  // `marker` (which must outlive the read) stands for ill-formed UTF-8 in a
  // sanitised input; keys and texts that are read must not hold it.
  void set_marker(std::string_view marker) { marker_ = marker; }

  // done_ becomes true when the outermost record closes. A fault recorded afterwards still makes
  // the read fail.
  bool done() const { return done_ && fault_ == Fault::none; }

  // --- events ---------------------------------------------------------------

  bool null() {
    // While inside a skipped container, every event is accepted unchanged, since only the depth
    // count matters there.
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::skip) return true;
    // Null is accepted only for an optional field, and it empties the field. For a required field,
    // a list element or the root it is a type mismatch.
    if (slot.kind == Slot::Kind::field && slot.field->kind == FieldKind::optional) {
      slot.field->reset(slot.field->member(slot.record));
      return true;
    }
    return mismatch(slot, "null");
  }

  // No FieldType takes a boolean, so a boolean is accepted only as a skipped value. The same holds
  // for floats and byte arrays below.
  bool boolean(bool value) { return scalar([&] { return std::string("boolean `") + (value ? "true" : "false") + "`"; }); }

  bool integer(std::int64_t value) {
    if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value));  // only "-0" gets here
    // A negative integer never fits a u64 field. For example, -5 in a u64 field reports "invalid
    // type: integer `-5`, expected u64".
    return scalar([&] { return "integer `" + number_text(value) + "`"; });
  }

  bool unsigned_integer(std::uint64_t value) {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::skip) return true;
    // Only u64 fields take integers. Assigning to the optional form makes the field present.
    if (slot.kind == Slot::Kind::field && slot.field->type == FieldType::u64) {
      void* storage = slot.field->member(slot.record);
      if (slot.field->kind == FieldKind::optional) {
        *static_cast<std::optional<std::uint64_t>*>(storage) = value;
      } else {
        *static_cast<std::uint64_t*>(storage) = value;
      }
      return true;
    }
    return mismatch(slot, "integer `" + number_text(value) + "`");
  }

  bool floating(double value) { return scalar([&] { return "floating point `" + float_text(value) + "`"; }); }

  bool bytes() { return scalar([] { return std::string("byte array"); }); }

  // `may_move`: the caller no longer needs `value`.
  bool string(std::string& value, bool may_move) {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::skip) return true;
    // The type is checked before the UTF-8 marker, so a string in the wrong place reports a type
    // mismatch even if it holds the marker.
    if (slot.kind != Slot::Kind::field || slot.field->type != FieldType::text) {
      std::string found = "string ";
      append_quoted(found, value);
      return mismatch(slot, std::move(found));
    }
    if (!check_utf8(value)) return false;
    void* storage = slot.field->member(slot.record);
    // For an optional text, emplace starts from an empty string, replacing any earlier value.
    std::string& target = slot.field->kind == FieldKind::optional
                              ? static_cast<std::optional<std::string>*>(storage)->emplace()
                              : *static_cast<std::string*>(storage);
    if (may_move) {
      target = std::move(value);
    } else {
      target.assign(value);
    }
    return true;
  }

  bool start_object(std::size_t /*size*/) {
    // The declared size is not needed, since object fields are matched by key.
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot slot;
    if (!take_slot(slot)) return false;
    // Starting at 1 begins counting the nested containers of a skipped value. Each start inside
    // adds one and each end removes one, so the count returns to 0 at this value's own end.
    if (slot.kind == Slot::Kind::skip) return skip_depth_ = 1, true;
    const RecordSpec* spec = nullptr;
    void* record = open_record(slot, spec);
    if (record == nullptr) return mismatch(slot, "map");
    // next starts as kUndeclared; the first key sets it.
    return push({Frame::Kind::object, spec, record, nullptr, 0, kUndeclared, 0});
  }

  bool key(std::string_view key) {
    if (skip_depth_ > 0) return true;
    Frame& top = frames_[depth_ - 1];  // the parser only sends keys inside an object
    // Every key is checked against the marker, including keys the record does not declare.
    if (!marker_.empty() && key.find(marker_) != std::string_view::npos) return fail(Fault::invalid_utf8);
    const auto fields = top.spec->fields;
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // A second occurrence of a declared key fails at once, even if its first value was accepted.
      if (top.seen & (1u << i)) {
        fault_field_ = &fields[i];
        return fail(Fault::duplicate_field);
      }
      top.seen |= 1u << i;
      top.next = i;
      return true;
    }
    // An undeclared key sends its value to a skip slot, so unknown keys are ignored along with
    // their values.
    top.next = kUndeclared;
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& top = frames_[depth_ - 1];
    const auto fields = top.spec->fields;
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
      // Only required fields must appear. An absent optional or defaulted field keeps the value
      // its record already has.
      if (fields[i].kind == FieldKind::required && !(top.seen & (1u << i))) {
        fault_field_ = &fields[i];
        return fail(Fault::missing_field);
      }
    }
    return pop();
  }

  bool start_array(std::size_t size) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::skip) return skip_depth_ = 1, true;
    // A list field in array form becomes a list frame, whose items each become a new element of
    // the vector. Any other array is a record given positionally.
    if (slot.kind == Slot::Kind::field && slot.field->type == FieldType::list) {
      void* list = slot.field->open(slot.field->member(slot.record));
      return push({Frame::Kind::list, slot.field->element, list, slot.field, 0, 0, 0});
    }
    const RecordSpec* spec = nullptr;
    void* record = open_record(slot, spec);
    if (record == nullptr) return mismatch(slot, "sequence");
    return push({Frame::Kind::array, spec, record, nullptr, 0, 0, size});
  }

  bool end_array() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& top = frames_[depth_ - 1];
    if (top.kind == Frame::Kind::array) {
      const auto fields = top.spec->fields;
      // Fields left unfilled must all be defaulted. For a record with fields (a, b, c) where only
      // c is defaulted, [1, 2] is accepted, but [1] reports "invalid length 1, expected struct …
      // with 3 elements".
      for (std::size_t i = top.next; i < fields.size(); ++i) {
        if (fields[i].kind != FieldKind::defaulted) {
          fault_spec_ = top.spec;
          fault_count_ = top.next;
          return fail(Fault::short_array);
        }
      }
    }
    return pop();
  }

  // True right after a key whose value the record does not declare: a walker
  // over a parsed value may then leave that value out (see skipped_value).
  bool skipping_value() const {
    // Requires the event just before to be the key: once a value is taken, next resets to
    // kUndeclared and this would also hold between keys.
    return skip_depth_ == 0 && depth_ > 0 && frames_[depth_ - 1].kind == Frame::Kind::object &&
           frames_[depth_ - 1].next == kUndeclared;
  }
  void skipped_value() {}

  bool fail_syntax(std::string what) {
    // Only the first fault's text is kept; later failures while the parse unwinds do not replace
    // it.
    if (fault_ == Fault::none) detail_ = std::move(what);
    return fail(Fault::syntax);
  }
  bool fail(Fault fault) {
    // The first fault wins, so failure() describes the value that broke the shape, not a later
    // effect of it.
    if (fault_ == Fault::none) fault_ = fault;
    return false;
  }

  std::string failure() const {
    switch (fault_) {
      case Fault::none:
        // A read that finished with no fault reports an empty string. One that stopped before
        // closing the root reports an incomplete value.
        return done_ ? std::string() : "incomplete JSON value";
      case Fault::syntax:
        return "invalid JSON: " + detail_;
      case Fault::byte_order_mark:
        return "a byte-order mark precedes the JSON value";
      case Fault::invalid_utf8:
        return "a key or text is not valid UTF-8";
      case Fault::invalid_type:
        // For example, a number in a text field gives "invalid type: integer `3`, expected a
        // string".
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

 private:
  template <typename Describe>
  bool scalar(Describe describe) {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::skip) return true;
    return mismatch(slot, describe());
  }

  // Resolves where the next value goes and consumes that place.
  bool take_slot(Slot& slot) {
    // At depth 0 the value is the document's root.
    if (depth_ == 0) {
      slot.kind = Slot::Kind::root;
      return true;
    }
    Frame& top = frames_[depth_ - 1];
    switch (top.kind) {
      case Frame::Kind::object:
        if (top.next == kUndeclared) {
          slot.kind = Slot::Kind::skip;
        } else {
          slot.kind = Slot::Kind::field;
          slot.field = &top.spec->fields[top.next];
          slot.record = top.target;
          // Consuming the field here means the next value without a new key gets no field.
          // take_slot never hands the same declared field two values.
          top.next = kUndeclared;
        }
        return true;
      case Frame::Kind::array:
        // Too many positional values. For example, with a 2-field record and [1, 2, 3, 4], text
        // parsing (size unknown) stops at the third value and reports 3, while walk knows the size
        // and reports 4.
        if (top.next >= top.spec->fields.size()) {
          fault_count_ = top.length != kUnknownLength ? top.length : top.next + 1;
          return fail(Fault::long_array);
        }
        slot.kind = Slot::Kind::field;
        slot.field = &top.spec->fields[top.next++];
        slot.record = top.target;
        return true;
      case Frame::Kind::list:
        // The element slot turns into a record only through open_record. A scalar there is a
        // mismatch naming the element record.
        slot.kind = Slot::Kind::element;
        return true;
    }
    return false;
  }

  // For a value that opens a record (object or array form): the fresh record,
  // or null when the slot does not hold a record.
  void* open_record(const Slot& slot, const RecordSpec*& spec) {
    switch (slot.kind) {
      case Slot::Kind::root:
        spec = root_spec_;
        // Only the root record is reset here. List elements are freshly appended, and nested
        // records come from the field's own open function.
        reset_record(*spec, root_);
        return root_;
      case Slot::Kind::element: {
        const Frame& top = frames_[depth_ - 1];
        spec = top.spec;
        return top.list_field->append(top.target);
      }
      case Slot::Kind::field:
        if (slot.field->type != FieldType::record) return nullptr;
        spec = slot.field->element;
        return slot.field->open(slot.field->member(slot.record));
      case Slot::Kind::skip:
        break;
    }
    return nullptr;
  }

  bool mismatch(const Slot& slot, std::string found) {
    detail_ = std::move(found);
    // A field mismatch names the expected field type. A root or element mismatch names the record
    // expected there.
    if (slot.kind == Slot::Kind::field) {
      fault_field_ = slot.field;
      fault_spec_ = nullptr;
    } else {
      fault_field_ = nullptr;
      fault_spec_ = slot.kind == Slot::Kind::root ? root_spec_ : frames_[depth_ - 1].spec;
    }
    return fail(Fault::invalid_type);
  }

  bool check_utf8(std::string_view text) {
    if (!marker_.empty() && text.find(marker_) != std::string_view::npos) return fail(Fault::invalid_utf8);
    return true;
  }

  bool push(const Frame& frame) {
    // Nesting beyond kMaxFrames open records or lists fails instead of overrunning frames_.
    if (depth_ == kMaxFrames) return fail(Fault::too_deep);
    frames_[depth_++] = frame;
    return true;
  }

  bool pop() {
    // Closing the frame that brought depth back to 0 completes the read.
    if (--depth_ == 0) done_ = true;
    return true;
  }

  const RecordSpec* root_spec_ = nullptr;
  void* root_ = nullptr;
  std::string_view marker_;  // stands for ill-formed UTF-8 in a sanitised input; empty when none
  std::array<Frame, kMaxFrames> frames_{};
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;  // > 0 while inside a skipped object or array
  bool done_ = false;

  Fault fault_ = Fault::none;
  const FieldSpec* fault_field_ = nullptr;
  const RecordSpec* fault_spec_ = nullptr;
  std::size_t fault_count_ = 0;
  std::string detail_;  // syntax error text, or the found value of a type mismatch
};

namespace {

using Machine = RecordReader::Machine;

// nlohmann SAX handler that feeds one or two machines; parsing stops as soon
// as every machine has failed.
template <std::size_t N>
class FanOut {
 public:
  using json = nlohmann::json;

  // All machines start alive. A machine that returns false is never fed again.
  explicit FanOut(std::array<Machine*, N> machines) : machines_(machines) { alive_.fill(true); }

  bool alive(std::size_t i) const { return alive_[i]; }

  bool null() { return each([](Machine& m, bool) { return m.null(); }); }
  bool boolean(bool v) { return each([v](Machine& m, bool) { return m.boolean(v); }); }
  bool number_integer(json::number_integer_t v) { return each([v](Machine& m, bool) { return m.integer(v); }); }
  bool number_unsigned(json::number_unsigned_t v) {
    return each([v](Machine& m, bool) { return m.unsigned_integer(v); });
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return each([v](Machine& m, bool) { return m.floating(v); });
  }
  // `last` is true only for the last machine still alive, so only that machine may move the string
  // out. Earlier ones must copy it, since a later machine still reads it.
  bool string(json::string_t& v) { return each([&v](Machine& m, bool last) { return m.string(v, last); }); }
  bool binary(json::binary_t&) { return each([](Machine& m, bool) { return m.bytes(); }); }
  bool start_object(std::size_t n) { return each([n](Machine& m, bool) { return m.start_object(n); }); }
  bool key(json::string_t& k) { return each([&k](Machine& m, bool) { return m.key(k); }); }
  bool end_object() { return each([](Machine& m, bool) { return m.end_object(); }); }
  bool start_array(std::size_t n) { return each([n](Machine& m, bool) { return m.start_array(n); }); }
  bool end_array() { return each([](Machine& m, bool) { return m.end_array(); }); }
  // A syntax error ends every live machine with the parser's message. Returning false stops the
  // parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    for (std::size_t i = 0; i < N; ++i) {
      if (alive_[i]) machines_[i]->fail_syntax(error.what());
      alive_[i] = false;
    }
    return false;
  }

 private:
  template <typename F>
  bool each(F f) {
    // Returning false, which stops nlohmann's parse, happens only once no machine is alive. For
    // example, when the first of two machines hits a type mismatch, the second keeps reading.
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!alive_[i]) continue;
      bool last = true;
      for (std::size_t j = i + 1; j < N; ++j) last = last && !alive_[j];
      alive_[i] = f(*machines_[i], last);
      any = any || alive_[i];
    }
    return any;
  }

  std::array<Machine*, N> machines_;
  std::array<bool, N> alive_;
};

// Checked separately because the parser would skip it; parse rejects such input outright.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True when `text` holds code point U+FDxx (0xD0 <= xx <= 0xEF) raw or as a
// "\u" escape (conservatively: any "\uFDxx", escaped backslash or not).
bool mentions_noncharacter(std::string_view text, unsigned low_byte) {
  const char raw[] = {'\xEF', '\xB7', static_cast<char>(0x80 | (low_byte & 0x3F)), '\0'};
  if (text.find(std::string_view(raw, 3)) != std::string_view::npos) return true;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    // The escape needs six characters from the backslash. Any later match is even closer to the
    // end, so scanning stops.
    if (at + 6 > text.size()) break;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (lower(text[at + 2]) == 'f' && lower(text[at + 3]) == 'd' && lower(text[at + 4]) == kHex[low_byte >> 4] &&
        lower(text[at + 5]) == kHex[low_byte & 0xF]) {
      return true;
    }
  }
  return false;
}

// The parser checks UTF-8 in every string, skipped ones included, but the
// reading rule examines only keys and texts that are read. For ill-formed
// input, each ill-formed part is replaced by a noncharacter that the input
// does not otherwise mention, and the machines fail if one reaches a key or
// a text they read. Returns false when no such noncharacter is free.
bool sanitise(std::string_view text, std::string& sanitised, std::string& marker) {
  // The 32 candidates are tried in order, and the first one the input never mentions becomes the
  // marker. This guarantees a marker found in a key or text came from an ill-formed part, not from
  // the input itself.
  for (unsigned low = 0xD0; low <= 0xEF; ++low) {
    if (mentions_noncharacter(text, low)) continue;
    marker = {'\xEF', '\xB7', static_cast<char>(0x80 | (low & 0x3F))};
    // decode_utf8_lossy writes the marker in place of each ill-formed part, so the parser sees
    // well-formed text.
    sanitised = decode_utf8_lossy(text, marker);
    return true;
  }
  return false;
}

template <std::size_t N>
std::array<bool, N> parse(std::array<Machine*, N> machines, std::string_view text) {
  std::array<bool, N> result{};
  auto fail_all = [&](Fault fault) {
    for (Machine* m : machines) m->fail(fault);
    return result;
  };
  // All machines fail with the same fault, and the all-false result is returned.
  if (text.starts_with(kByteOrderMark)) return fail_all(Fault::byte_order_mark);  // the parser would skip it

  std::string sanitised;
  std::string marker;
  // Well-formed input is parsed as given, with an empty marker that turns the marker checks off.
  if (!is_well_formed_utf8(text)) {
    if (!sanitise(text, sanitised, marker)) return fail_all(Fault::invalid_utf8);
    text = sanitised;
  }
  for (Machine* m : machines) m->set_marker(marker);

  try {
    FanOut<N> sax(machines);
    // sax_parse stops early when a FanOut event returns false.
    const bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax);
    // A machine succeeds only if the parse reached the end, the machine never failed, and its root
    // closed.
    for (std::size_t i = 0; i < N; ++i) result[i] = parsed && sax.alive(i) && machines[i]->done();
  } catch (...) {
    return fail_all(Fault::internal);
  }
  return result;
}

// Replays a parsed value as the events the SAX parser would send, except that object sizes and
// array sizes are known here.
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
    case Type::string: {
      // The stored string is copied so the machine can move from it without changing `value`.
      std::string copy = value.get_ref<const std::string&>();
      return m.string(copy, true);
    }
    case Type::binary:
      return m.bytes();
    case Type::object:
      if (!m.start_object(value.size())) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!m.key(it.key())) return false;
        // The value of an undeclared key is not walked at all, so nothing inside it is checked.
        if (m.skipping_value()) {
          m.skipped_value();
          continue;
        }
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
  // A discarded value never comes from a normal parse and counts as a syntax fault.
  return m.fail(Fault::syntax);
}

}  // namespace

// Two machines allow read_json_pair. The single reads use only the first.
RecordReader::RecordReader() : machines_{std::make_unique<Machine>(), std::make_unique<Machine>()} {}
RecordReader::~RecordReader() = default;

bool RecordReader::read_json(const RecordSpec& spec, void* record, std::string_view text) {
  machines_[0]->start(spec, record);
  // The text is parsed once, for machine 0 alone.
  return parse<1>({machines_[0].get()}, text)[0];
}

std::pair<bool, bool> RecordReader::read_json_pair(const RecordSpec& first_spec, void* first,
                                                   const RecordSpec& second_spec, void* second,
                                                   std::string_view text) {
  machines_[0]->start(first_spec, first);
  machines_[1]->start(second_spec, second);
  // One parse fills both records. Each result stands on its own, so one record can be filled while
  // the other fails.
  const auto result = parse<2>({machines_[0].get(), machines_[1].get()}, text);
  return {result[0], result[1]};
}

bool RecordReader::read_value(const RecordSpec& spec, void* record, const nlohmann::json& value) {
  Machine& m = *machines_[0];
  m.start(spec, record);
  try {
    // The walk stops at the first event a machine refuses, and done() then confirms the root
    // closed with no fault.
    return walk(m, value) && m.done();
  } catch (...) {
    m.fail(Fault::internal);
    return false;
  }
}

// Only machine 0 is reported, so after a pair read the second record's failure is not described
// here.
std::string RecordReader::failure() const { return machines_[0]->failure(); }

}  // namespace qb::gateway
