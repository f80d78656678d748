#include "update/version_record.h"

#include <arpa/nameser.h>

#include <charconv>

#include "compiler/signature_lines.h"

namespace qze::update {
namespace {

// Where each database's version stands in the record.
struct VersionField {
  const char* database;
  size_t field;
};
constexpr VersionField kVersionFields[] = {
    {"main", 1},
    {"daily", 2},
    {"bytecode", 7},
};
constexpr size_t kTimeField = 3;
constexpr size_t kRecordFields = 8;

template <typename T>
bool Number(std::string_view text, T* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The character strings of one TXT record's data, joined; false when they
// overrun it.
bool JoinStrings(const uint8_t* data, size_t size, std::string* text) {
  text->clear();
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++];
    if (length > size - at || text->size() + length > kMaxRecordText) return false;
    text->append(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return true;
}

}  // namespace

std::string ParseVersionRecord(std::string_view text, VersionRecord* record) {
  *record = VersionRecord{};
  if (text.size() > kMaxRecordText) return "the version record is too long";
  const std::vector<std::string_view> f = compiler::SplitFields(text);
  if (f.size() < kRecordFields) return "the version record has too few fields";
  if (!Number(f[kTimeField], &record->time)) return "the version record has no time";
  for (const VersionField& v : kVersionFields) {
    uint32_t version = 0;
    if (!Number(f[v.field], &version) || version == 0) {
      return std::string("the version record has no version of ") + v.database;
    }
    record->versions[v.database] = version;
  }
  return "";
}

std::string ReadTextAnswers(std::span<const uint8_t> message, std::vector<std::string>* texts) {
  texts->clear();
  if (message.size() > kMaxAnswerBytes) message = message.first(kMaxAnswerBytes);
  ns_msg handle;
  if (ns_initparse(message.data(), static_cast<int>(message.size()), &handle) != 0) {
    return "the DNS answer is not a DNS message";
  }
  const int count = ns_msg_count(handle, ns_s_an);
  for (int i = 0; i < count && texts->size() < kMaxTextRecords; ++i) {
    ns_rr rr;
    if (ns_parserr(&handle, ns_s_an, i, &rr) != 0) return "the DNS answer is damaged";
    if (ns_rr_type(rr) != ns_t_txt || ns_rr_class(rr) != ns_c_in) continue;
    std::string text;
    if (!JoinStrings(ns_rr_rdata(rr), ns_rr_rdlen(rr), &text)) return "a text record of the DNS answer is damaged";
    texts->push_back(std::move(text));
  }
  return "";
}

std::string ReadVersionAnswer(std::span<const uint8_t> message, VersionRecord* record) {
  std::vector<std::string> texts;
  if (std::string why = ReadTextAnswers(message, &texts); !why.empty()) return why;
  std::string why = "the DNS answer holds no text record";
  for (const std::string& text : texts) {
    why = ParseVersionRecord(text, record);
    if (why.empty()) return "";
  }
  return why;
}

}  // namespace qze::update
