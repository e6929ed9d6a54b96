#pragma once
// The record reader's state machine, shared by its two feeds: the tokenizer
// (record_reader.cc) and the walk over an already-read value
// (record_value_walk.cc). Internal to the reader: include record_reader.h.

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/record_reader.h"

namespace qb::text {
namespace record_machine {

constexpr std::uint32_t kUndeclared = 0xFFFFFFFFu;
constexpr std::size_t kUnknownLength = static_cast<std::size_t>(-1);
// Records are not recursive, so real nesting stays far below this; the bound
// only keeps a hostile declaration from growing the frame stack.
constexpr std::size_t kMaxFrames = 32;

enum class Fault : std::uint8_t {
  kNone,
  kSyntax,
  kByteOrderMark,
  kInvalidUtf8,
  kInvalidType,
  kMissingField,
  kDuplicateField,
  kShortArray,
  kLongArray,
  kTooDeep,
  kInternal,
};

template <typename Word>
inline Word load(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Keys are short: word-sized loads (the first and the last word overlap when
// the length is not a multiple) beat a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load<std::uint64_t>(x + i) != load<std::uint64_t>(y + i)) return false;
    }
    return load<std::uint64_t>(x + n - 8) == load<std::uint64_t>(y + n - 8);
  }
  if (n >= 4) {
    return load<std::uint32_t>(x) == load<std::uint32_t>(y) &&
           load<std::uint32_t>(x + n - 4) == load<std::uint32_t>(y + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

template <typename Word>
inline void copy_word(char* to, const char* from) {
  std::memcpy(to, from, sizeof(Word));
}

// Stores `text` in `target`. A reused record mostly receives a text no longer
// than the one it holds (the same member of the next record): that is copied
// in place with word moves, avoiding the library's out-of-line calls.
inline void store_text(std::string& target, std::string_view text) {
  const std::size_t n = text.size();
  if (n > target.size() || n > 32) {
    target.clear();
    target.append(text);
    return;
  }
  char* to = target.data();
  const char* from = text.data();
  if (n >= 16) {  // first and last 16 bytes, overlapping
    copy_word<std::uint64_t>(to, from);
    copy_word<std::uint64_t>(to + 8, from + 8);
    copy_word<std::uint64_t>(to + n - 16, from + n - 16);
    copy_word<std::uint64_t>(to + n - 8, from + n - 8);
  } else if (n >= 8) {
    copy_word<std::uint64_t>(to, from);
    copy_word<std::uint64_t>(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    copy_word<std::uint32_t>(to, from);
    copy_word<std::uint32_t>(to + n - 4, from + n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
  target.erase(n);
}

// Failure texts (record_failure.cc).
// `text` in double quotes, with '"', '\\' and control characters escaped and
// each ill-formed UTF-8 sequence as U+FFFD.
void append_quoted(std::string& out, std::string_view text);
std::string number_text(std::uint64_t value);
std::string number_text(std::int64_t value);
// A float as it reads back as one: "1.0", not "1".
std::string float_text(double value);
// What `field` (or, when null, the `record` itself) takes: "a string", "struct Foo"...
std::string expected_text(const FieldSpec* field, const RecordSpec* record);

}  // namespace record_machine

// The state machine for one target record: fed JSON events (from the
// tokenizer or from a walk over a parsed value), it fills the record and
// stops at the first violation of the declared shape. Fields of a record that
// the input does not give are reset when the record ends, so a record reused
// across reads keeps the storage of its texts and lists.
struct RecordReader::Machine {
  using Fault = record_machine::Fault;

  struct Frame {
    enum class Kind : std::uint8_t { kObject, kArray, kList } kind;
    const RecordSpec* spec;             // object/array: the record; list: the element record
    std::span<const FieldSpec> fields;  // spec->fields, one load nearer on every event
    void* target;                       // object/array: the record; list: the std::vector
    const FieldSpec* list_field;        // list: the field owning the vector
    std::uint32_t seen;                 // object: one bit per declared field given
    std::uint32_t next;  // object: the field whose value comes next; array: next field index; list: elements read
    std::size_t length;  // array: element count when known
  };

  // Where the next value goes.
  struct Slot {
    enum class Kind : std::uint8_t { kRoot, kSkip, kField, kElement } kind;
    const FieldSpec* field = nullptr;  // field
    void* record = nullptr;            // field: the record holding it
  };

  void start(const RecordSpec& spec, void* record) {
    root_spec_ = &spec;
    root_ = record;
    depth_ = 0;
    top_ = nullptr;
    skip_depth_ = 0;
    done_ = false;
    fault_ = Fault::kNone;
  }

  bool done() const { return done_ && fault_ == Fault::kNone; }

  // --- events ---------------------------------------------------------------

  bool null() {
    return value([&](const Slot& slot) {
      if (slot.kind == Slot::Kind::kField && slot.field->kind == FieldKind::kOptional) {
        slot.field->reset(slot.record);
        return true;
      }
      return mismatch(slot, [] { return std::string("null"); });
    });
  }

  bool boolean(bool v) {
    return value([&](const Slot& slot) {
      return mismatch(slot, [v] { return std::string("boolean `") + (v ? "true" : "false") + "`"; });
    });
  }

  // A number as written: only a u64 field takes one, and only an integer in range.
  bool number(std::string_view text, bool integral) {
    return value([&](const Slot& slot) { return put_number(slot, text, integral); });
  }

  bool integer(std::int64_t v) {
    return value([&](const Slot& slot) { return put_signed(slot, v); });
  }
  bool unsigned_integer(std::uint64_t v) {
    return value([&](const Slot& slot) { return put_unsigned(slot, v); });
  }
  bool floating(double v) {
    return value([&](const Slot& slot) {
      return mismatch(slot, [v] { return "floating point `" + record_machine::float_text(v) + "`"; });
    });
  }
  bool bytes() {
    return value([&](const Slot& slot) { return mismatch(slot, [] { return std::string("byte array"); }); });
  }

  bool string(std::string_view text, bool well_formed) {
    return value([&](const Slot& slot) {
      if (slot.kind != Slot::Kind::kField || slot.field->type != FieldType::kText) {
        return mismatch(slot, [text] {
          std::string found = "string ";
          record_machine::append_quoted(found, text);
          return found;
        });
      }
      if (!well_formed) return fail(Fault::kInvalidUtf8);
      void* storage = slot.field->member(slot.record);
      std::string* target = static_cast<std::string*>(storage);
      if (slot.field->kind == FieldKind::kOptional) {
        auto& optional = *static_cast<std::optional<std::string>*>(storage);
        target = optional ? &*optional : &optional.emplace();
      }
      record_machine::store_text(*target, text);
      return true;
    });
  }

  bool start_object() {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::kSkip) return skip_depth_ = 1, true;
    const RecordSpec* spec = nullptr;
    void* record = open_record(slot, spec);
    if (record == nullptr) return mismatch(slot, [] { return std::string("map"); });
    return push({Frame::Kind::kObject, spec, spec->fields, record, nullptr, 0, record_machine::kUndeclared, 0});
  }

  bool key(std::string_view key, bool well_formed) {
    if (skip_depth_ > 0) return true;
    Frame& top = *top_;  // keys come only inside an object
    if (!well_formed) return fail(Fault::kInvalidUtf8);
    const auto fields = top.fields;
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
      if (!record_machine::same_key(fields[i].key, key)) continue;
      if (top.seen & (1u << i)) {
        fault_field_ = &fields[i];
        return fail(Fault::kDuplicateField);
      }
      top.seen |= 1u << i;
      top.next = i;
      undeclared_key_ = false;
      return true;
    }
    top.next = record_machine::kUndeclared;
    undeclared_key_ = true;
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& top = *top_;
    const auto fields = top.fields;
    // Only the fields not given need a look, in declaration order.
    const auto declared = static_cast<std::uint32_t>((std::uint64_t{1} << fields.size()) - 1);
    for (std::uint32_t unseen = ~top.seen & declared; unseen != 0; unseen &= unseen - 1) {
      const FieldSpec& f = fields[static_cast<std::size_t>(std::countr_zero(unseen))];
      if (f.kind == FieldKind::kRequired) {
        fault_field_ = &f;
        return fail(Fault::kMissingField);
      }
      f.reset(top.target);
    }
    return pop();
  }

  bool start_array(std::size_t size = record_machine::kUnknownLength) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::kSkip) return skip_depth_ = 1, true;
    if (slot.kind == Slot::Kind::kField && slot.field->type == FieldType::kList) {
      void* list = slot.field->open(slot.record);
      return push({Frame::Kind::kList, slot.field->element, slot.field->element->fields, list, slot.field, 0, 0, 0});
    }
    const RecordSpec* spec = nullptr;
    void* record = open_record(slot, spec);
    if (record == nullptr) return mismatch(slot, [] { return std::string("sequence"); });
    return push({Frame::Kind::kArray, spec, spec->fields, record, nullptr, 0, 0, size});
  }

  bool end_array() {
    if (skip_depth_ > 0) return --skip_depth_, true;
    const Frame& top = *top_;
    if (top.kind == Frame::Kind::kList) {
      top.list_field->truncate(top.target, top.next);
    } else if (top.kind == Frame::Kind::kArray) {
      const auto fields = top.fields;
      for (std::size_t i = top.next; i < fields.size(); ++i) {
        if (fields[i].kind != FieldKind::kDefaulted) {
          fault_spec_ = top.spec;
          fault_count_ = top.next;
          return fail(Fault::kShortArray);
        }
        fields[i].reset(top.target);
      }
    }
    return pop();
  }

  // Asked right after a key: true when its value is one this machine looks at
  // no further (inside a skipped value, or after a key the record does not declare).
  bool skips_next_value() const { return skip_depth_ > 0 || undeclared_key_; }

  bool fail_syntax(std::string what) {
    if (fault_ == Fault::kNone) detail_ = std::move(what);
    return fail(Fault::kSyntax);
  }
  bool fail(Fault fault) {
    if (fault_ == Fault::kNone) fault_ = fault;
    return false;
  }

  // The reason the read failed, one line (record_failure.cc); empty after a whole read.
  std::string failure() const;

 private:
  // Resolves the slot of a scalar value and hands it to `deliver`.
  template <typename Deliver>
  bool value(Deliver deliver) {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!take_slot(slot)) return false;
    if (slot.kind == Slot::Kind::kSkip) return true;
    return deliver(slot);
  }

  // Numbers are rare in what is read (skipped ones never get here): kept out of line.
  [[gnu::noinline]] bool put_number(const Slot& slot, std::string_view text, bool integral) {
    if (integral) {
      const char* const last = text.data() + text.size();
      if (text.front() == '-') {
        std::int64_t v;
        if (auto [end, ec] = std::from_chars(text.data(), last, v); ec == std::errc() && end == last) {
          return put_signed(slot, v);
        }
      } else {
        std::uint64_t v;
        if (auto [end, ec] = std::from_chars(text.data(), last, v); ec == std::errc() && end == last) {
          return put_unsigned(slot, v);
        }
      }
    }
    // A fraction, an exponent or an integer out of range: a float, which no field takes.
    return mismatch(slot, [text] {
      return "floating point `" + record_machine::float_text(std::strtod(std::string(text).c_str(), nullptr)) + "`";
    });
  }

  bool put_signed(const Slot& slot, std::int64_t v) {
    if (v >= 0) return put_unsigned(slot, static_cast<std::uint64_t>(v));  // "-0"
    return mismatch(slot, [v] { return "integer `" + record_machine::number_text(v) + "`"; });
  }

  bool put_unsigned(const Slot& slot, std::uint64_t v) {
    if (slot.kind == Slot::Kind::kField && slot.field->type == FieldType::kU64) {
      void* storage = slot.field->member(slot.record);
      if (slot.field->kind == FieldKind::kOptional) {
        *static_cast<std::optional<std::uint64_t>*>(storage) = v;
      } else {
        *static_cast<std::uint64_t*>(storage) = v;
      }
      return true;
    }
    return mismatch(slot, [v] { return "integer `" + record_machine::number_text(v) + "`"; });
  }

  // Resolves where the next value goes and consumes that place.
  bool take_slot(Slot& slot) {
    if (depth_ == 0) {
      slot.kind = Slot::Kind::kRoot;
      return true;
    }
    Frame& top = *top_;
    switch (top.kind) {
      case Frame::Kind::kObject:
        if (top.next == record_machine::kUndeclared) {
          slot.kind = Slot::Kind::kSkip;
        } else {
          slot.kind = Slot::Kind::kField;
          slot.field = &top.fields[top.next];
          slot.record = top.target;
          top.next = record_machine::kUndeclared;
        }
        return true;
      case Frame::Kind::kArray:
        if (top.next >= top.fields.size()) {
          fault_count_ = top.length != record_machine::kUnknownLength ? top.length : top.next + 1;
          return fail(Fault::kLongArray);
        }
        slot.kind = Slot::Kind::kField;
        slot.field = &top.fields[top.next++];
        slot.record = top.target;
        return true;
      case Frame::Kind::kList:
        slot.kind = Slot::Kind::kElement;
        return true;
    }
    return false;
  }

  // For a value that opens a record (object or array form): the fresh record,
  // or null when the slot does not hold a record.
  void* open_record(const Slot& slot, const RecordSpec*& spec) {
    switch (slot.kind) {
      case Slot::Kind::kRoot:
        spec = root_spec_;
        return root_;
      case Slot::Kind::kElement: {
        Frame& top = *top_;
        spec = top.spec;
        return top.list_field->item(top.target, top.next++);
      }
      case Slot::Kind::kField:
        if (slot.field->type != FieldType::kRecord) return nullptr;
        spec = slot.field->element;
        return slot.field->open(slot.record);
      case Slot::Kind::kSkip:
        break;
    }
    return nullptr;
  }

  // `describe` yields the text of the value found. Out of line, so that the
  // hot paths stay small.
  template <typename Describe>
  [[gnu::noinline, gnu::cold]] bool mismatch(const Slot& slot, Describe describe) {
    detail_ = describe();
    if (slot.kind == Slot::Kind::kField) {
      fault_field_ = slot.field;
      fault_spec_ = nullptr;
    } else {
      fault_field_ = nullptr;
      fault_spec_ = slot.kind == Slot::Kind::kRoot ? root_spec_ : top_->spec;
    }
    return fail(Fault::kInvalidType);
  }

  bool push(const Frame& frame) {
    if (depth_ == record_machine::kMaxFrames) return fail(Fault::kTooDeep);
    top_ = &frames_[depth_++];
    *top_ = frame;
    return true;
  }

  bool pop() {
    if (--depth_ == 0) {
      done_ = true;
      top_ = nullptr;
    } else {
      --top_;
    }
    return true;
  }

  const RecordSpec* root_spec_ = nullptr;
  void* root_ = nullptr;
  std::array<Frame, record_machine::kMaxFrames> frames_{};
  std::size_t depth_ = 0;
  Frame* top_ = nullptr;         // &frames_[depth_ - 1]
  std::size_t skip_depth_ = 0;   // > 0 while inside a skipped object or array
  bool undeclared_key_ = false;  // the last key read is not declared by its record
  bool done_ = false;

  Fault fault_ = Fault::kNone;
  const FieldSpec* fault_field_ = nullptr;
  const RecordSpec* fault_spec_ = nullptr;
  std::size_t fault_count_ = 0;
  std::string detail_;  // syntax error text, or the found value of a type mismatch
};

}  // namespace qb::text
