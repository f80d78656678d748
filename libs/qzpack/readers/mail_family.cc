// Mail through GMime: single messages, mbox files and news articles. The
// members of a message are its leaf MIME parts, decoded from base64,
// quoted-printable or uuencode, and every bare uuencoded block inside a text
// part. An mbox is read one message at a time; GMime keeps the parts'
// content in the file, so memory holds one message's headers, not its data.
#include <gmime/gmime.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/uudecode.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/glib_logs.h"
#include "readers/mail_header_comments.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

constexpr size_t kHeadBytes = 4096;
constexpr size_t kChunkBytes = 64 * 1024;
// Longer lines are no uuencoded data; a text part's line is cut there.
constexpr size_t kMaxLineBytes = 4096;
constexpr int kMaxNesting = 32;
// GMime builds a message with all its headers and parts before the first
// member is delivered: about 0.6 KB a header and 1.3 KB a part (7 KB an
// attached message), so a message of millions of empty parts or header
// lines, a few bytes each, would take gigabytes. Every header starts a line
// "Name:" and every part a line "--boundary": a message with more such
// lines than this is not parsed (a few hundred MB at most); that is twice
// the members an archive may deliver.
constexpr uint64_t kMaxStructureLines = uint64_t{2} * kMaxMembers;

// Header names that mark a message when at least two of them open a file.
constexpr std::string_view kMailHeaders[] = {
    "from",
    "to",
    "cc",
    "subject",
    "date",
    "received",
    "return-path",
    "message-id",
    "mime-version",
    "content-type",
    "newsgroups",
    "path",
    "delivered-to",
    "reply-to",
    "sender",
    "organization",
    "references",
    "in-reply-to",
    "x-mailer",
    "user-agent",
    "relay-version",
    "xref",
    "lines",
    "content-transfer-encoding",
    "envelope-to",
    "x-original-to",
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// The header name of a line "Name: value", empty when the line is none.
std::string_view HeaderName(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 76) return {};
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 127) return {};
  }
  return line.substr(0, colon);
}

bool IsKnownHeader(std::string_view name) {
  const std::string lower = Lower(name);
  for (std::string_view known : kMailHeaders) {
    if (lower == known) return true;
  }
  return false;
}

// A mail opens with its header block: an mbox "From " line or a known header
// first, then header lines alone up to the first blank line (or the end of
// the bytes looked at), two of them known.
bool LooksLikeMail(std::string_view head, bool* mbox) {
  *mbox = head.substr(0, 5) == "From ";
  int known = 0;
  bool first = true;
  size_t at = 0;
  while (at < head.size()) {
    const size_t end = head.find('\n', at);
    if (end == std::string_view::npos) break;  // a cut last line is not judged
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first && *mbox) {
      first = false;
      continue;
    }
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (first) return false;
      continue;
    }
    std::string_view name = HeaderName(line);
    if (name.empty() && !BlankNameComments(line).empty()) name = line.substr(0, line.find_first_of(" \t("));
    if (name.empty()) return false;
    const bool isKnown = IsKnownHeader(name);
    if (first && !isKnown) return false;
    first = false;
    known += isKnown;
  }
  return known >= 2;
}

// GMime's tables live from the first mail read until the library is
// unloaded (or the process ends), when no message can be open any more;
// left alive, they would be lost with the library's memory.
struct GmimeTables {
  GmimeTables() { g_mime_init(); }
  ~GmimeTables() { g_mime_shutdown(); }
};

void InitGmime() {
  SilenceGlibLogs();
  static const GmimeTables tables;
}

template <typename T>
void Unref(T*& object) {
  if (object != nullptr) g_object_unref(object);
  object = nullptr;
}

// A leaf part of the current message, and what it gives as members.
struct Leaf {
  GMimePart* part;  // owned by the message
  std::string name;
  bool text;
  bool cut;  // its content reaches the end of a truncated file
};

// A bare uuencoded block of a text part, by offsets in the decoded part.
struct UuBlock {
  uint64_t begin;           // its "begin" line
  uint64_t lineAfterBegin;  // its first data line
  uint64_t end;             // after its end line, or where its data stops
  std::string name;
};

struct MailState {
  qz::platform::RandomAccessFile file;
  bool mbox = false;
  GMimeStream* stream = nullptr;
  GMimeParser* parser = nullptr;
  GMimeParserOptions* options = nullptr;
  GMimeMessage* message = nullptr;
  uint64_t size = 0;
  uint64_t delivered = 0;  // encoded bytes consumed by extractions
  bool truncated = false;  // GMime found the current message cut short
  int messages = 0;
  std::vector<Leaf> leaves;
  size_t leafAt = 0;  // the next leaf to deliver
  std::vector<UuBlock> blocks;
  size_t blockAt = 0;
  const Leaf* currentLeaf = nullptr;
  const UuBlock* currentBlock = nullptr;
  bool refused = false;  // a message of too many headers or parts ended the walk
  std::string error;

  ~MailState() {
    Unref(message);
    Unref(parser);
    Unref(stream);
    if (options != nullptr) g_mime_parser_options_free(options);
  }
};

void OnWarning(gint64, GMimeParserWarning code, const gchar*, gpointer data) {
  if (code == GMIME_WARN_TRUNCATED_MESSAGE) static_cast<MailState*>(data)->truncated = true;
}

// The decoded content of a part, read from the start; null without content.
GMimeStream* OpenDecoded(GMimePart* part, GMimeStream** source) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (wrapper == nullptr) return nullptr;
  *source = g_mime_data_wrapper_get_stream(wrapper);
  if (*source == nullptr || g_mime_stream_reset(*source) != 0) return nullptr;
  GMimeStream* filtered = g_mime_stream_filter_new(*source);
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
  if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
    g_object_unref(decoder);
  }
  return filtered;
}

// Reads a decoded part in chunks, counting the encoded bytes it consumes.
class PartReader {
 public:
  PartReader(MailState* s, GMimePart* part) : s_(s) { stream_ = OpenDecoded(part, &source_); }
  ~PartReader() { Unref(stream_); }
  bool ok() const { return stream_ != nullptr; }
  // Bytes read into buffer; 0 at the end, -1 on a read error.
  ssize_t Read(char* buffer, size_t size) {
    const ssize_t got = g_mime_stream_read(stream_, buffer, size);
    const gint64 at = g_mime_stream_tell(source_);
    if (at > lastTell_) {
      s_->delivered += static_cast<uint64_t>(at - lastTell_);
      lastTell_ = at;
    }
    return got;
  }

 private:
  MailState* s_;
  GMimeStream* source_ = nullptr;
  GMimeStream* stream_ = nullptr;
  gint64 lastTell_ = 0;
};

// Calls `line(text, start, after)` for every line of a decoded part from
// offset `from` on, with the offsets of its first byte and of the byte after
// its line end; a line over kMaxLineBytes is passed on cut. False stops.
template <typename OnLine>
void ForEachLine(PartReader* reader, uint64_t from, OnLine line) {
  std::string pending;
  std::vector<char> chunk(kChunkBytes);
  uint64_t offset = 0;
  uint64_t start = from;
  for (;;) {
    const ssize_t got = reader->Read(chunk.data(), chunk.size());
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[static_cast<size_t>(i)];
      if (offset++ < from) continue;
      if (c != '\n') {
        if (pending.size() < kMaxLineBytes) pending.push_back(c);
        continue;
      }
      if (!line(std::string_view(pending), start, offset)) return;
      pending.clear();
      start = offset;
    }
  }
  if (start < offset) line(std::string_view(pending), start, offset);
}

std::string LeafName(GMimePart* part, int index, bool* text) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  const char* mediaType = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
  const char* subtype = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
  *text = mediaType == nullptr || g_ascii_strcasecmp(mediaType, "text") == 0;
  const char* filename = g_mime_part_get_filename(part);
  if (filename != nullptr && filename[0] != '\0') return filename;
  std::string extension = ".bin";
  if (*text) extension = subtype != nullptr && g_ascii_strcasecmp(subtype, "html") == 0 ? ".html" : ".txt";
  return "part" + std::to_string(index) + extension;
}

// Whether a part's encoded content runs to the end of the file.
bool ReachesEnd(const MailState& s, GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  GMimeStream* stream = wrapper != nullptr ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
  if (stream == nullptr) return false;
  const gint64 end = stream->bound_end >= 0 ? stream->bound_end : g_mime_stream_length(stream);
  return end >= 0 && static_cast<uint64_t>(end) + 2 >= s.size;
}

void CollectLeaves(MailState* s, GMimeObject* object, int depth) {
  if (object == nullptr || depth > kMaxNesting || s->leaves.size() > kMaxMembers) return;
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) CollectLeaves(s, g_mime_message_get_mime_part(inner), depth + 1);
  } else if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) CollectLeaves(s, g_mime_multipart_get_part(multipart, i), depth + 1);
  } else if (GMIME_IS_PART(object)) {
    GMimePart* part = GMIME_PART(object);
    Leaf leaf{part, "", false, false};
    leaf.name = LeafName(part, static_cast<int>(s->leaves.size()) + 1, &leaf.text);
    s->leaves.push_back(std::move(leaf));
  }
}

// Whether a byte may stand in a header's name.
bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether a line starts a part ("--") or a header ("Name:", the name within
// the line's first 77 bytes, where HeaderName looks for it too).
bool StartsStructure(std::string_view line) {
  if (line.starts_with("--")) return true;
  const size_t colon = line.substr(0, 77).find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<ptrdiff_t>(colon), IsNameByte);
}

// Whether the message at `offset` (up to the next "From " line of an mbox,
// else to the end of the file) has more than kMaxStructureLines lines that
// start a part or a header.
bool HasTooManyParts(const MailState& s, uint64_t offset) {
  std::vector<char> chunk(kChunkBytes);
  uint64_t lines = 0;
  bool first = true;      // the message's own first line (an mbox's "From ")
  bool skipping = false;  // the rest of a line longer than a chunk
  for (uint64_t at = offset;;) {
    size_t got = 0;
    if (s.file.ReadAt(at, chunk.data(), chunk.size(), &got) != 0 || got == 0) return false;
    const std::string_view bytes(chunk.data(), got);
    size_t from = 0;
    if (skipping) {
      const size_t end = bytes.find('\n');
      skipping = end == std::string_view::npos;
      from = skipping ? got : end + 1;
    }
    while (from < got) {
      const size_t end = bytes.find('\n', from);
      // A line that the chunk cuts is read again from its start.
      if (end == std::string_view::npos && got == chunk.size() && from > 0) break;
      const std::string_view line = bytes.substr(from, (end == std::string_view::npos ? got : end) - from);
      if (!first && s.mbox && line.starts_with("From ")) return false;
      first = false;
      if (StartsStructure(line) && ++lines > kMaxStructureLines) return true;
      if (end == std::string_view::npos) {
        skipping = got == chunk.size();
        from = got;
      } else {
        from = end + 1;
      }
    }
    at += from;
  }
}

// Parses the next message of the file; false at its end.
bool NextMessage(MailState* s) {
  Unref(s->message);
  s->leaves.clear();
  s->leafAt = 0;
  s->truncated = false;
  if (g_mime_parser_eos(s->parser)) return false;
  const gint64 at = g_mime_parser_tell(s->parser);
  if (HasTooManyParts(*s, at < 0 ? 0 : static_cast<uint64_t>(at))) {
    s->error = "message of too many headers or parts";
    s->refused = true;
    return false;
  }
  s->message = g_mime_parser_construct_message(s->parser, s->options);
  if (s->message == nullptr) return false;
  ++s->messages;
  CollectLeaves(s, g_mime_message_get_mime_part(s->message), 0);
  if (s->truncated) {
    for (Leaf& leaf : s->leaves) leaf.cut = ReachesEnd(*s, leaf.part);
  }
  return true;
}

// The bare uuencoded blocks of a text part.
void FindBlocks(MailState* s, const Leaf& leaf) {
  s->blocks.clear();
  s->blockAt = 0;
  PartReader reader(s, leaf.part);
  if (!reader.ok()) return;
  bool inside = false;
  bool endLineMayFollow = false;  // after a length-0 line, "end" belongs to the block
  std::string bytes;
  ForEachLine(&reader, 0, [&](std::string_view line, uint64_t start, uint64_t after) {
    std::string name;
    if (endLineMayFollow) {
      endLineMayFollow = false;
      bytes.clear();
      if (DecodeUuLine(line, &bytes) == UuLine::kEnd && line.substr(0, 3) == "end") {
        s->blocks.back().end = after;
        return true;
      }
    }
    if (inside) {
      bytes.clear();
      const UuLine kind = DecodeUuLine(line, &bytes);
      if (kind == UuLine::kData) return true;
      inside = false;
      s->blocks.back().end = kind == UuLine::kEnd ? after : start;
      if (kind == UuLine::kEnd) {
        endLineMayFollow = line.substr(0, 3) != "end";
        return true;
      }
    }
    if (ParseUuBegin(line, &name)) {
      s->blocks.push_back({start, after, after, name});
      inside = true;
    }
    return s->blocks.size() <= kMaxMembers;
  });
  if (inside) s->blocks.back().end = UINT64_MAX;
}

// The file, its lines `headers` replaced: a stream of the same length, whose
// pieces are the file's own bytes between them. Takes over `file`.
GMimeStream* WithBlankedHeaders(GMimeStream* file, uint64_t size, const std::vector<BlankedHeader>& headers) {
  if (headers.empty()) return file;
  GMimeStream* cat = g_mime_stream_cat_new();
  uint64_t at = 0;
  auto addPiece = [&](GMimeStream* piece) {
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat), piece);
    g_object_unref(piece);
  };
  for (const BlankedHeader& header : headers) {
    if (header.offset > at) {
      addPiece(g_mime_stream_substream(file, static_cast<gint64>(at), static_cast<gint64>(header.offset)));
    }
    addPiece(g_mime_stream_mem_new_with_buffer(header.blanked.data(), header.blanked.size()));
    at = header.offset + header.blanked.size();
  }
  if (at < size) addPiece(g_mime_stream_substream(file, static_cast<gint64>(at), static_cast<gint64>(size)));
  g_object_unref(file);
  return cat;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatMail)) return nullptr;
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  char head[kHeadBytes];
  size_t got = 0;
  if (file.Open(path) != 0 || file.GetSize(&size) != 0 || file.ReadAt(0, head, sizeof head, &got) != 0)
    return nullptr;
  bool mbox = false;
  if (!LooksLikeMail(std::string_view(head, got), &mbox)) return nullptr;
  InitGmime();
  auto s = std::make_unique<MailState>();
  s->size = size;
  s->mbox = mbox;
  if (s->file.Open(path) != 0) return nullptr;
  GError* error = nullptr;
  s->stream = g_mime_stream_fs_open(qz::platform::EncodeName(path).c_str(), O_RDONLY, 0, &error);
  if (error != nullptr) g_error_free(error);
  if (s->stream == nullptr) return nullptr;
  s->stream = WithBlankedHeaders(s->stream, size, FindCommentedHeaderNames(file, size));
  s->parser = g_mime_parser_new_with_stream(s->stream);
  g_mime_parser_set_format(s->parser, mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  s->options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(s->options, OnWarning, s.get());
  if (!NextMessage(s.get()) && !s->refused) return nullptr;
  *format = kFormatMail;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<MailState*>(state);
  s->currentLeaf = nullptr;
  s->currentBlock = nullptr;
  if (s->blockAt < s->blocks.size()) {
    s->currentBlock = &s->blocks[s->blockAt++];
    member->name = s->currentBlock->name;
    return 1;
  }
  while (s->leafAt >= s->leaves.size()) {
    if (s->message == nullptr || !NextMessage(s)) return s->refused ? -1 : 0;
  }
  const Leaf& leaf = s->leaves[s->leafAt++];
  s->currentLeaf = &leaf;
  s->blocks.clear();
  s->blockAt = 0;
  if (leaf.text) FindBlocks(s, leaf);
  member->name = leaf.name;
  return 1;
}

// Writes the decoded part less its uuencoded blocks, which are members of
// their own.
int32_t ExtractLeaf(MailState* s, const Leaf& leaf, MemberSink* sink) {
  PartReader reader(s, leaf.part);
  if (reader.ok()) {
    std::vector<char> chunk(kChunkBytes);
    uint64_t offset = 0;
    size_t block = 0;
    for (;;) {
      const ssize_t got = reader.Read(chunk.data(), chunk.size());
      if (got < 0) {
        s->error = "read error";
        return kExtractDamaged;
      }
      if (got == 0) break;
      const uint64_t chunkEnd = offset + static_cast<uint64_t>(got);
      while (offset < chunkEnd) {
        while (block < s->blocks.size() && s->blocks[block].end <= offset) ++block;
        const bool inBlock = block < s->blocks.size() && s->blocks[block].begin <= offset;
        const uint64_t until =
            inBlock ? std::min(s->blocks[block].end, chunkEnd)
                    : (block < s->blocks.size() ? std::min(s->blocks[block].begin, chunkEnd) : chunkEnd);
        if (!inBlock) {
          const char* from = chunk.data() + (offset - (chunkEnd - static_cast<uint64_t>(got)));
          if (int32_t err = sink->Write(from, static_cast<size_t>(until - offset))) return err;
        }
        offset = until;
      }
    }
  }
  if (leaf.cut) {
    s->error = "message ends inside this part";
    return kExtractDamaged;
  }
  return sink->Finish();
}

int32_t ExtractBlock(MailState* s, const UuBlock& block, MemberSink* sink) {
  const Leaf& leaf = s->leaves[s->leafAt - 1];
  PartReader reader(s, leaf.part);
  if (!reader.ok()) return kExtractDamaged;
  UuLine last = UuLine::kData;
  int32_t failure = kExtractOk;
  std::string bytes;
  ForEachLine(&reader, block.lineAfterBegin, [&](std::string_view line, uint64_t, uint64_t) {
    bytes.clear();
    last = DecodeUuLine(line, &bytes);
    if (last != UuLine::kData) return false;
    failure = sink->Write(bytes.data(), bytes.size());
    return failure == kExtractOk;
  });
  if (failure != kExtractOk) return failure;
  if (last != UuLine::kEnd) {
    s->error = last == UuLine::kBad ? "damaged uuencoded line" : "uuencoded block ends without its end line";
    return kExtractDamaged;
  }
  return sink->Finish();
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<MailState*>(state);
  if (s->currentBlock != nullptr) return ExtractBlock(s, *s->currentBlock, sink);
  if (s->currentLeaf != nullptr) return ExtractLeaf(s, *s->currentLeaf, sink);
  return kExtractNotCurrent;
}

static_assert(kHeadBytes <= kBidHeadBytes, "the bid sees what Open reads");

// Headers of a message: the message holds all its parts, which libarchive
// would read as one uuencoded file or an HTML reader as one page. Best.
Bid BidOnHead(std::string_view head) {
  bool mbox = false;
  return LooksLikeMail(head.substr(0, kHeadBytes), &mbox) ? 90 : kBidNone;
}

}  // namespace

const ReaderFamily kMailFamily = FamilyOf<MailState>("GMime", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
