/*
 * Keeps every request handed to add() in memory under one mutex, numbered from 1. Given a record
 * file, it also appends each request as one flushed JSON line.
 */
#include "request_log.h"

#include <stdexcept>

namespace qb::fake {

nlohmann::ordered_json to_json(const RecordedRequest& request) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  // Each header becomes a two-element array, which keeps the order and duplicates that a JSON
  // object would merge.
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  return {{"seq", request.seq},       {"method", request.method},        {"path", request.path},
          {"target", request.target}, {"headers", std::move(headers)},   {"body", request.body},
          {"status", request.status}, {"request_id", request.request_id}};
}

RequestLog::RequestLog(const std::string& record_file) {
  if (record_file.empty()) return;
  file_.open(record_file, std::ios::app);
  if (!file_) throw std::runtime_error("cannot open record file " + record_file);
}

void RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  // seq is assigned under the lock, so numbers follow the order in which add() calls take it.
  request.seq = next_seq_++;
  if (file_.is_open()) {
    // Bodies may hold arbitrary bytes; replace rather than throw on bad UTF-8.
    file_ << to_json(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    file_.flush();
  }
  requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::snapshot() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  next_seq_ = 1;
}

}  // namespace qb::fake
