// Stream decoder throughput on large generated bodies of both shapes, fed in
// network-sized chunks. Prints MB/s, events/s, ns per event and heap
// allocations per event, and a line "result SHAPE ns_per_event N" per shape.
// Usage: bench_decoder [events] [chunk_bytes] [rounds] [bodies_dir]
// With bodies_dir, the two bodies are also written there (anthropic.sse,
// openai.sse) for the JavaScript reference in js/. BENCH_DECODER_SHAPE in the
// environment picks one shape.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/stream_decoder.h"
#include "text/json_tokenizer.h"

namespace {

// Counts calls of the replaced global operator new across all threads. Relaxed order is enough
// because it is only read as a before and after difference.
std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Counting every allocation shows whether the hot path allocates per event.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero-size request asks for one byte and new still returns a
  // usable pointer.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized form instead of the unsized one, so it must free the same way.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qb::gateway::StreamDecoder;
using qb::gateway::StreamEvent;

// Token-like texts as a model streams them: mostly short words, some
// punctuation and escapes, some non-ASCII.
const char* const kTokens[] = {"Hello",
                               " world",
                               ",",
                               " the",
                               " comp",
                               "liance",
                               " platform",
                               " \\\"",
                               "\\n\\n",
                               " caf\xC3\xA9",
                               " \xE2\x82\xAC",
                               "42",
                               " [REDACTED:email]",
                               " model",
                               ".",
                               " \xF0\x9F\x99\x82"};
// The bodies cycle through these tokens by index modulo this count.
constexpr std::size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];

// Anthropic message-stream shape: a start header, then the given number of text deltas, then the
// closing events. Each event ends with a blank line.
std::string anthropic_body(std::size_t deltas) {
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\",\"type\":\"message\","
      "\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5-20250929\",\"content\":[],\"stop_reason\":null,"
      "\"usage\":{\"input_tokens\":25,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (std::size_t i = 0; i < deltas; ++i) {
    body +=
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    body += kTokens[i % kTokenCount];
    body += "\"}}\n\n";
    // Adds a ping after deltas 999, 1999 and so on, so 200000 deltas get 200 pings.
    if (i % 1000 == 999) body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  }
  body +=
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
      "\"usage\":{\"output_tokens\":4096}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

// OpenAI chunk shape: every chunk repeats the same head. The first chunk carries the role and the
// last carries an empty delta with finish_reason stop, followed by the [DONE] line.
std::string openai_body(std::size_t deltas) {
  const std::string head =
      "data: {\"id\":\"chatcmpl-9xQ\",\"object\":\"chat.completion.chunk\",\"created\":1718000000,"
      "\"model\":\"gpt-4o\",\"system_fingerprint\":\"fp_1\",\"choices\":[{\"index\":0,\"delta\":{";
  std::string body = head + "\"role\":\"assistant\",\"content\":\"\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
  for (std::size_t i = 0; i < deltas; ++i) {
    body += head + "\"content\":\"";
    body += kTokens[i % kTokenCount];
    body += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
  }
  body += head + "},\"logprobs\":null,\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return body;
}

// One decode: wall time, the events the decoder emitted, and the heap allocations made during the
// decode.
struct Run {
  double seconds;
  std::size_t events;
  std::size_t allocations;
};

// Feeds the body in chunk_bytes slices, and substr clamps the tail. A 1000000-byte body in
// 16384-byte chunks gives 61 full slices and one short one.
Run decode_once(const std::string& body, std::size_t chunk_bytes) {
  std::vector<StreamEvent> events;
  events.reserve(64);
  std::size_t count = 0;
  // Read after reserve, so the vector's buffer is not charged. The decoder is built after both
  // this read and the clock start, so its construction is counted and timed.
  const std::size_t allocations_before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  StreamDecoder decoder(std::string("req_bench"));
  for (std::size_t at = 0; at < body.size(); at += chunk_bytes) {
    events.clear();  // the caller delivers each chunk's events before the next read
    decoder.feed_chunk(std::string_view(body).substr(at, chunk_bytes), events);
    count += events.size();
  }
  // finish runs inside the timed span.
  decoder.finish();
  const auto stop = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(stop - start).count(), count, g_allocations.load() - allocations_before};
}

// A handler that accepts everything: what the JSON tokenizer alone costs.
struct AcceptAll {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number(std::string_view, bool) { return true; }
  bool string(std::string_view, bool) { return true; }
  bool start_object() { return true; }
  bool key(std::string_view, bool) { return true; }
  bool end_object() { return true; }
  bool start_array() { return true; }
  bool end_array() { return true; }
  bool skip_next_value() const { return false; }
};

// Seconds to run the tokenizer with AcceptAll over every "data: " payload of the body once.
double tokenizer_floor(const std::string& body) {
  std::vector<std::string_view> payloads;
  // Each payload is a view from just after the marker to the end of its line. Adding 6 also moves
  // the next search past this marker. The views point into body, which must outlive them.
  for (std::size_t at = body.find("data: "); at != std::string::npos; at = body.find("data: ", at)) {
    at += 6;
    payloads.push_back(std::string_view(body).substr(at, body.find('\n', at) - at));
  }
  qb::text::JsonTokenizer tokenizer;
  AcceptAll handler;
  // Payloads are collected before the clock starts, so only parsing is timed.
  const auto start = std::chrono::steady_clock::now();
  for (std::string_view p : payloads) tokenizer.parse(p, handler);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* shape, const std::string& body, std::size_t chunk_bytes, int rounds, const char* bodies_dir) {
  if (bodies_dir != nullptr) {
    // Written before timing, as bodies_dir/SHAPE.sse, for example dir/openai.sse.
    std::ofstream(std::string(bodies_dir) + "/" + shape + ".sse", std::ios::binary) << body;
  }
  std::vector<Run> runs;
  for (int i = 0; i < rounds; ++i) runs.push_back(decode_once(body, chunk_bytes));
  // Sorted by time, so runs[size / 2] is the median: index 3 for 7 rounds, or the upper middle run
  // for an even count.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  const Run& median = runs[runs.size() / 2];
  const Run& best = runs.front();
  const double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("%-9s body %7.2f MB  events %8zu  chunk %6zu B\n", shape, mb, median.events, chunk_bytes);
  std::printf("          median: %8.1f MB/s  %10.0f events/s  %7.1f ns/event   (best %.1f ns/event)\n",
              mb / median.seconds, static_cast<double>(median.events) / median.seconds,
              median.seconds * 1e9 / static_cast<double>(median.events),
              best.seconds * 1e9 / static_cast<double>(best.events));
  std::printf("          heap allocations per event: %.2f\n",
              static_cast<double>(median.allocations) / static_cast<double>(median.events));
  // The tokenizer floor takes its median the same way and is divided by the decoder's event count,
  // so both ns/event figures share one denominator.
  std::vector<double> floors;
  for (int i = 0; i < rounds; ++i) floors.push_back(tokenizer_floor(body));
  std::sort(floors.begin(), floors.end());
  std::printf("          of which the JSON tokenizer alone (no-op handler): %7.1f ns/event\n",
              floors[floors.size() / 2] * 1e9 / static_cast<double>(median.events));
  // A fixed-format line that a script can pick out.
  std::printf("result %s ns_per_event %.1f\n", shape, median.seconds * 1e9 / static_cast<double>(median.events));
}

}  // namespace

int main(int argc, char** argv) {
  // strtoull and atoi give 0 for text that is not a number, and the check below rejects that.
  const std::size_t deltas = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const std::size_t chunk_bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16 * 1024;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  if (deltas == 0 || chunk_bytes == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [events>0] [chunk_bytes>0] [rounds>0] [bodies_dir]\n", argv[0]);
    return 2;
  }
  const char* bodies_dir = argc > 4 ? argv[4] : nullptr;
  // BENCH_DECODER_SHAPE=anthropic|openai runs one shape alone (for instruction counts).
  const char* only = std::getenv("BENCH_DECODER_SHAPE");
  // When the variable is unset, both shapes run; when it names neither shape, nothing runs.
  const auto wanted = [only](std::string_view shape) { return only == nullptr || shape == only; };
  // The body is built before report, so building it is never timed.
  if (wanted("anthropic")) report("anthropic", anthropic_body(deltas), chunk_bytes, rounds, bodies_dir);
  if (wanted("openai")) report("openai", openai_body(deltas), chunk_bytes, rounds, bodies_dir);
  return 0;
}
