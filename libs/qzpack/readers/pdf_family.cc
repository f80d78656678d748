// PDF through qpdf: every stream is a member, decoded through its filters
// (Flate, LZW, ASCIIHex, ASCII85, RunLength; streams of other filters are
// delivered as stored), embedded files named as their entry in the document names them.
// qpdf reads objects from the file as they are needed and pipes a stream's
// data through its decoders in pieces, so no stream is held whole.
// qpdf 11 without its PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

constexpr size_t kHeadBytes = 1024;
// Each stream whose length is wrong costs qpdf a pass over the whole
// cross-reference table to find where it may end: a million such streams
// would take hours. Past this many repairs the objects after are not read.
constexpr size_t kMaxRepairs = 100;

struct PdfState {
  QPDF pdf;
  std::vector<QPDFObjectHandle> streams;
  std::map<int, std::string> embeddedNames;  // object number: file name
  size_t next = 0;
  bool current = false;
  bool cutShort = false;  // objects were left unread: the walk ends as damaged
  uint64_t delivered = 0;
  std::string error;
};

// Writes decoded bytes into the member sink; a sink failure stops qpdf.
class SinkPipeline : public Pipeline {
 public:
  explicit SinkPipeline(MemberSink* sink) : Pipeline("qzpack sink", nullptr), sink_(sink) {}
  void write(unsigned char const* data, size_t length) override {
    if (failure_ == kExtractOk) failure_ = sink_->Write(data, length);
    if (failure_ != kExtractOk) throw std::runtime_error("member limit");
  }
  void finish() override {}
  int32_t failure() const { return failure_; }

 private:
  MemberSink* sink_;
  int32_t failure_ = kExtractOk;
};

bool LooksLikePdf(const std::wstring& path) {
  qz::platform::RandomAccessFile file;
  char head[kHeadBytes];
  size_t got = 0;
  if (file.Open(path) != 0 || file.ReadAt(0, head, sizeof head, &got) != 0) return false;
  return std::string_view(head, got).find("%PDF-") != std::string_view::npos;
}

void NameEmbeddedFiles(PdfState* s) {
  QPDFEmbeddedFileDocumentHelper files(s->pdf);
  for (const auto& [key, spec] : files.getEmbeddedFiles()) {
    QPDFObjectHandle stream = spec->getEmbeddedFileStream();
    std::string name = spec->getFilename();
    if (name.empty()) name = key;
    if (stream.isStream() && !name.empty()) s->embeddedNames[stream.getObjectID()] = name;
  }
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatPdf) || !LooksLikePdf(path)) return nullptr;
  auto s = std::make_unique<PdfState>();
  try {
    s->pdf.setSuppressWarnings(true);
    s->pdf.setAttemptRecovery(true);
    s->pdf.processFile(qz::platform::EncodeName(path).c_str());
    // By the cross-reference table, one object after the other: qpdf's list
    // of all objects first looks for dangling references across the whole
    // file, minutes for a file of a million small objects.
    for (const auto& [id, entry] : s->pdf.getXRefTable()) {
      QPDFObjectHandle object = s->pdf.getObject(id);
      if (object.isStream()) s->streams.push_back(object);
      if (s->streams.size() > kMaxMembers) break;
      if (s->pdf.numWarnings() > kMaxRepairs) {
        s->cutShort = true;
        s->error = "more than " + std::to_string(kMaxRepairs) + " damaged objects";
        break;
      }
    }
    NameEmbeddedFiles(s.get());
  } catch (const std::bad_alloc&) {
    throw;  // the archive handle ends the file with its line
  } catch (const std::exception&) {
    if (s->streams.empty()) return nullptr;
  }
  if (s->streams.empty() && !s->cutShort) return nullptr;
  *format = kFormatPdf;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<PdfState*>(state);
  s->current = false;
  if (s->next >= s->streams.size()) return s->cutShort ? -1 : 0;
  QPDFObjectHandle& stream = s->streams[s->next++];
  const int id = stream.getObjectID();
  const auto named = s->embeddedNames.find(id);
  member->name = named != s->embeddedNames.end() ? named->second : "stream" + std::to_string(id) + ".bin";
  s->current = true;
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<PdfState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  QPDFObjectHandle& stream = s->streams[s->next - 1];
  SinkPipeline pipe(sink);
  bool ok = false;
  try {
    // The stored length counts as read: qpdf reads it to decode.
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    if (length.isInteger() && length.getIntValue() > 0) s->delivered += static_cast<uint64_t>(length.getIntValue());
    bool filtered = false;
    ok = stream.pipeStreamData(&pipe, &filtered, 0, qpdf_dl_generalized, true, false);
  } catch (const std::exception& e) {
    s->error = e.what();
    ok = false;
  }
  if (pipe.failure() != kExtractOk) return pipe.failure();
  if (!ok) {
    if (s->error.empty()) s->error = "stream cannot be decoded";
    return kExtractDamaged;
  }
  return sink->Finish();
}

static_assert(kHeadBytes <= kBidHeadBytes, "the bid sees what Open reads");

// A PDF header anywhere in the first KiB, where PDF readers look for it: a
// file that has one reads as PDF before the text and binary containers.
Bid BidOnHead(std::string_view head) {
  return head.substr(0, kHeadBytes).find("%PDF-") != std::string_view::npos ? 45 : kBidNone;
}

}  // namespace

const ReaderFamily kPdfFamily = FamilyOf<PdfState>("qpdf", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
