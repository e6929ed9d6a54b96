#pragma once
// How much of an answer a network command keeps, and how long it waits for
// one. Every bound on what arrives from the network is set here, so that a
// hostile or broken server can neither grow the program's memory without end
// nor hold a command (and the caller waiting on it) for ever.

#include <chrono>
#include <cstddef>

namespace qb::net {

// One event of a streamed chat reply, from its first byte to the blank line
// that ends it. A larger one fails the stream.
inline constexpr std::size_t kMaxStreamEventBytes = std::size_t{1} << 20;

// The whole body of one answer, a streamed chat reply included. The interface
// asks for 4096 tokens at most, about 1 MiB of events; a larger body fails.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

// The text of one streamed chat reply, its deltas together. The interface
// keeps every reply in the page's local storage, 5 MiB per origin for all
// conversations, so one reply must stay far below that; a 4096-token reply is
// about 16 KB. A reply whose text would pass this fails before the delta
// that passes it is sent.
inline constexpr std::size_t kMaxReplyTextBytes = std::size_t{1} << 20;

// What an error answer's body contributes to the error text; the text is cut there.
inline constexpr std::size_t kMaxErrorBodyBytes = std::size_t{64} << 10;

// A model list and a token endpoint's answer, each read whole before parsing.
inline constexpr std::size_t kMaxModelListBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxTokenAnswerBytes = std::size_t{1} << 20;

// Time limits of the network commands, each measured from the moment the
// request is sent (redirects included). A member is per command so that
// tests can shorten one.
struct TimeLimits {
  // check_connection: the answer's head; the body is never read.
  std::chrono::milliseconds health_check{10'000};
  // list_models and oauth_exchange: the whole answer.
  std::chrono::milliseconds model_list{60'000};
  std::chrono::milliseconds token_exchange{60'000};
  // send_message_stream: the answer's head. The platform inspects the
  // request before the model sees it, and a long conversation can keep a
  // model silent for a minute before its first token; two minutes leave room
  // for both. Once the head is in, the stream has no overall limit (a long
  // reply may take minutes): only the HTTP client's stall limit applies.
  std::chrono::milliseconds chat_first_byte{120'000};
};

}  // namespace qb::net
