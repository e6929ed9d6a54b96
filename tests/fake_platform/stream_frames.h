#pragma once
// The event streams of a streamed chat reply, in the Anthropic shape (typed
// records ending in message_stop) and the OpenAI shape (chat.completion.chunk
// records ending in [DONE]).

#include <string>
#include <string_view>
#include <vector>

namespace qb::fake {

// One server-sent event, sent after a pause; `cut` marks where the connection
// is dropped instead (its text is not sent).
struct Frame {
  std::string text;
  int delay_ms = 0;
  bool cut = false;
};

// What to stream: the reply's text pieces and the faults to inject.
struct ReplyPlan {
  std::string message_id;           // e.g. "msg_fake_000001"
  std::vector<std::string> pieces;  // one text delta each
  int first_delay_ms = 0;           // before the first frame
  int delay_ms = 0;                 // before each text piece
  int error_before = -1;            // upstream error record before this piece
  int cut_after = -1;               // drop the connection after this many pieces
};

std::vector<Frame> anthropic_frames(const std::string& model, const ReplyPlan& plan);
std::vector<Frame> openai_frames(const std::string& model, const ReplyPlan& plan);

// A stream that carries nothing a client can decode: a comment, a ping record
// and a data line that is not JSON.
std::vector<Frame> undecodable_frames(int first_delay_ms);

// Cuts text into word-sized pieces (each word with the blanks after it), the
// way a model streams tokens. Concatenating the pieces gives the text back.
std::vector<std::string> split_pieces(std::string_view text);

}  // namespace qb::fake
