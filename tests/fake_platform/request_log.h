#pragma once
// The requests the fake platform has received, for tests to assert on.

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_server.h"

namespace qb::fake {

// One request as it arrived, plus the status and request id it was answered with.
struct RecordedRequest {
  std::uint64_t seq = 0;  // 1-based, in arrival order since the last reset
  std::string method;
  std::string path;                 // without the query
  std::string target;               // as sent, query included
  std::vector<HeaderLine> headers;  // arrival order, original spelling
  std::string body;
  int status = 0;
  std::string request_id;  // empty when the reply carried none
};

// JSON form: {"seq","method","path","target","headers":[[name,value],...],"body","status","request_id"}.
nlohmann::ordered_json to_json(const RecordedRequest& request);

// Append-only log shared by all worker threads (internally locked). When a
// record file is given, each request is also appended to it as one JSON line
// and flushed, so a crashed run still leaves its trace.
class RequestLog {
 public:
  // Opens record_file for appending when non-empty; throws std::runtime_error
  // when it cannot be opened.
  explicit RequestLog(const std::string& record_file = {});

  // Stores the request and assigns its seq.
  void add(RecordedRequest request);
  std::vector<RecordedRequest> snapshot() const;
  // Forgets every request; seq starts again at 1. The record file is kept.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t next_seq_ = 1;
  std::ofstream file_;
};

}  // namespace qb::fake
