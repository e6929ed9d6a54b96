/*
 * Drives one or two record machines from a single tokenizer pass over a JSON text. read_json and
 * read_json_pair first start each machine on its target record. parse then hands the text to the
 * tokenizer with a FanOut handler, which forwards every event to each machine that has not yet
 * failed. A syntax or depth stop is turned into a syntax fault on the live machines, and any
 * exception becomes an internal fault. A record counts as read only when the tokenizer finished
 * and its machine closed the root record without a fault.
 */
#include "text/record_reader.h"

#include <cstdint>
#include <new>

#include "text/json_tokenizer.h"
#include "text/record_machine.h"

namespace qb::text {
namespace {

using Machine = RecordReader::Machine;
using record_machine::Fault;
using record_machine::number_text;

// Tokenizer handler that feeds one or two machines; parsing stops as soon as
// every machine has failed, and a value is only checked for syntax when every
// machine still reading skips it.
template <std::size_t N>
class FanOut {
 public:
  explicit FanOut(std::array<Machine*, N> machines) : machines_(machines) {}

  // Bit i of alive_ is set while machine i has accepted every event so far.
  bool alive(std::size_t i) const { return alive_ & (1u << i); }

  bool null() {
    return each([](Machine& m) { return m.null(); });
  }
  bool boolean(bool v) {
    return each([v](Machine& m) { return m.boolean(v); });
  }
  bool number(std::string_view text, bool integral) {
    return each([&](Machine& m) { return m.number(text, integral); });
  }
  bool string(std::string_view text, bool well_formed) {
    return each([&](Machine& m) { return m.string(text, well_formed); });
  }
  bool start_object() {
    return each([](Machine& m) { return m.start_object(); });
  }
  bool key(std::string_view text, bool well_formed) {
    return each([&](Machine& m) { return m.key(text, well_formed); });
  }
  bool end_object() {
    return each([](Machine& m) { return m.end_object(); });
  }
  bool start_array() {
    return each([](Machine& m) { return m.start_array(); });
  }
  bool end_array() {
    return each([](Machine& m) { return m.end_array(); });
  }
  // A failed machine no longer holds back skipping: the value is skipped as soon as every live
  // machine would ignore it.
  bool skip_next_value() const {
    for (std::size_t i = 0; i < N; ++i) {
      if (alive(i) && !machines_[i]->skips_next_value()) return false;
    }
    return true;
  }

 private:
  template <typename F>
  bool each(F f) {
    // The && short-circuit calls f only on live machines. The bit of a machine whose event returns
    // false is cleared. For example, with N = 2, if machine 0 meets a type mismatch, alive_ goes
    // from 0b11 to 0b10 and parsing goes on for machine 1.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((alive(I) && !f(*machines_[I]) ? alive_ &= ~(1u << I) : 0u), ...);
    }
    (std::make_index_sequence<N>{});
    // Returning false once every machine has failed stops the tokenizer early.
    return alive_ != 0;
  }

  std::array<Machine*, N> machines_;
  unsigned alive_ = (1u << N) - 1;  // one bit per machine that has not failed
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

template <std::size_t N>
[[gnu::flatten]] std::array<bool, N> parse(JsonTokenizer& tokenizer, std::array<Machine*, N> machines,
                                           std::string_view text) {
  std::array<bool, N> result{};
  auto fail_all = [&](Fault fault) {
    for (Machine* m : machines) m->fail(fault);
    return result;
  };
  // Checked before tokenizing, so the fault names the byte-order mark and not a syntax error at
  // byte 0.
  if (text.starts_with(kByteOrderMark)) return fail_all(Fault::kByteOrderMark);  // clearer than a syntax error
  try {
    FanOut<N> fan(machines);
    const JsonStop stop = tokenizer.parse(text, fan);
    if (stop == JsonStop::kSyntax || stop == JsonStop::kTooDeep) {
      const std::string what = (stop == JsonStop::kSyntax ? "syntax error at byte " : "nested too deeply at byte ") +
                               number_text(tokenizer.offset());
      for (std::size_t i = 0; i < N; ++i) {
        // Only live machines get the syntax fault; a machine that failed earlier keeps its own
        // reason.
        if (fan.alive(i)) machines[i]->fail_syntax(what);
      }
      return result;
    }
    // A machine that accepted every event may still not have closed its root record, so done() is
    // checked as well.
    for (std::size_t i = 0; i < N; ++i) result[i] = stop == JsonStop::kDone && fan.alive(i) && machines[i]->done();
  } catch (...) {
    return fail_all(Fault::kInternal);
  }
  return result;
}

}  // namespace

RecordReader::RecordReader()
    : machines_{std::make_unique<Machine>(), std::make_unique<Machine>()},
      tokenizer_(std::make_unique<JsonTokenizer>()) {}
RecordReader::~RecordReader() = default;

bool RecordReader::read_json(const RecordSpec& spec, void* record, std::string_view text) {
  // start clears the depth, skip and fault state left by the previous read on this reused machine.
  machines_[0]->start(spec, record);
  return parse<1>(*tokenizer_, {machines_[0].get()}, text)[0];
}

std::pair<bool, bool> RecordReader::read_json_pair(const RecordSpec& first_spec, void* first,
                                                   const RecordSpec& second_spec, void* second, std::string_view text) {
  machines_[0]->start(first_spec, first);
  machines_[1]->start(second_spec, second);
  const auto result = parse<2>(*tokenizer_, {machines_[0].get(), machines_[1].get()}, text);
  return {result[0], result[1]};
}

// Always machine 0's reason, even after read_json_pair.
std::string RecordReader::failure() const { return machines_[0]->failure(); }

}  // namespace qb::text
