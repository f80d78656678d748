#include "compiler/definition_writer.h"

#include <algorithm>
#include <span>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace qze::compiler {
namespace {

namespace platform = qz::platform;

std::string Failure(const std::wstring& path, int err) {
  return platform::EncodeName(path) + ": " + platform::EncodeName(platform::SystemErrorText(err));
}

std::vector<uint8_t> EncodePart(vdf::Header header, std::span<const uint8_t> payload) {
  header.partPayloadSize = payload.size();
  std::vector<uint8_t> bytes;
  ByteWriter w(&bytes);
  vdf::EncodeHeader(header, &w);
  w.Bytes(vdf::PartDigest(bytes, payload));
  w.Bytes(payload);
  return bytes;
}

}  // namespace

std::wstring SplitPartName(const std::wstring& path, int index) {
  const size_t slash = path.rfind(L'/');
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + std::to_wstring(index) + path.substr(dot);
}

std::string WriteDefinitionFiles(const BuiltSet& set, const std::wstring& path, bool split) {
  const int parts = split ? vdf::kSplitPartCount : 1;
  const std::span<const uint8_t> payload(set.payload);
  const size_t share = payload.size() / parts;
  std::vector<std::wstring> finals, temps;
  std::string failure;
  for (int i = 0; i < parts && failure.empty(); ++i) {
    vdf::Header header = set.header;
    header.partIndex = static_cast<uint8_t>(i);
    header.partCount = static_cast<uint8_t>(parts);
    const size_t first = share * i;
    const size_t size = i + 1 == parts ? payload.size() - first : share;
    const std::vector<uint8_t> bytes = EncodePart(header, payload.subspan(first, size));
    finals.push_back(split ? SplitPartName(path, i) : path);
    temps.push_back(finals.back() + L"." + std::to_wstring(platform::GetProcessId()) + L".tmp");
    platform::File file;
    if (int err = platform::CreateExclusive(temps.back(), 0644, &file)) {
      temps.pop_back();
      failure = Failure(finals.back(), err);
    } else if (int werr = file.Write(bytes.data(), bytes.size()); werr || (werr = file.Close())) {
      failure = Failure(temps.back(), werr);
    }
  }
  for (size_t i = 0; i < temps.size() && failure.empty(); ++i) {
    if (int err = platform::ReplaceFile(temps[i], finals[i])) failure = Failure(finals[i], err);
  }
  if (!failure.empty()) {
    for (const std::wstring& t : temps) platform::RemoveFile(t);
  }
  return failure;
}

}  // namespace qze::compiler
