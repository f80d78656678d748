// HTML pages: the base64 data: URIs of any attribute, style or script are
// members ("data:[<type>][;parameters];base64,<data>"). The page is read
// once when it is opened to find them, and again for each member.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/base64_decoder.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/byte_reader.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

constexpr size_t kHeadBytes = 4096;
constexpr size_t kMaxMediaType = 256;
constexpr size_t kChunkBytes = 64 * 1024;

// Tags that mark a page when one of them opens within its first bytes.
constexpr std::string_view kTags[] = {"html",  "!doctype html", "head",   "body",  "a ",    "img",  "script",
                                      "div",   "iframe",        "object", "embed", "style", "meta", "link",
                                      "table", "span",          "form",   "title", "p>",    "svg",  "!--"};

struct DataUri {
  uint64_t offset;  // the first character of the data
  std::string name;
};

// Next moves `next` past the member it names and sets `current`, so the member Extract reads is
// uris[next - 1]. Each ByteReader is given pointers to `file` and `delivered`, so the state must
// outlive it.
struct HtmlState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<DataUri> uris;
  size_t next = 0;
  bool current = false;
  std::string error;
};

char Lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool LooksLikeHtml(std::string_view head) {
  size_t at = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
  if (at >= head.size() || head[at] != '<') return false;
  std::string lower;
  for (char c : head) lower.push_back(Lower(static_cast<unsigned char>(c)));
  // A tag counts anywhere in the head, not just first: a page that opens with an XML declaration
  // passes by the "<svg" after it.
  for (std::string_view tag : kTags) {
    if (lower.find("<" + std::string(tag)) != std::string::npos) return true;
  }
  return false;
}

// A member name from the media type: "data3.png" for image/png.
std::string MemberName(size_t index, const std::string& mediaType) {
  std::string extension = "bin";
  const size_t slash = mediaType.find('/');
  if (slash != std::string::npos) {
    // For "image/png;base64" the slash is at 5 and the ';' at 9, so 9 - 5 - 1 = 3 characters give
    // "png". With a ';' before the slash the length wraps and substr takes the rest, whose
    // ";base64" then fails the test for plain characters.
    std::string subtype = mediaType.substr(slash + 1, mediaType.find(';') - slash - 1);
    if (subtype.substr(0, 2) == "x-") subtype.erase(0, 2);
    // Just short names of lower-case letters and digits become extensions, so the page can't put a
    // separator or a dot into a member name: "x-icon" gives "icon", "svg+xml" stays "bin".
    bool plain = !subtype.empty() && subtype.size() <= 8;
    for (char c : subtype) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (plain && subtype != "octet") extension = subtype;
  }
  return "data" + std::to_string(index) + "." + extension;
}

// After "data:": the media type up to ',' when it declares base64.
bool ReadMediaType(ByteReader* reader, std::string* mediaType) {
  mediaType->clear();
  for (;;) {
    // The character is looked at before it is taken, so a quote or '<' that cuts a type short is
    // left for the caller's scan.
    const int c = reader->Peek();
    if (c < 0 || c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\n' || c == ')' ||
        mediaType->size() > kMaxMediaType) {
      return false;
    }
    reader->Get();
    if (c == ',') break;
    mediaType->push_back(Lower(c));
  }
  // ";base64" alone is enough, as in "data:;base64,AAAA"; the size test keeps size() - 7 from
  // wrapping on a shorter type.
  return mediaType->size() >= 7 && mediaType->compare(mediaType->size() - 7, 7, ";base64") == 0;
}

void FindDataUris(HtmlState* s) {
  ByteReader reader(&s->file, s->size, &s->delivered);
  static constexpr char kScheme[] = "data:";
  size_t matched = 0;
  int before = ' ';
  int previous = ' ';
  std::string mediaType;
  for (int c = reader.Get(); c >= 0 && s->uris.size() <= kMaxMembers; c = reader.Get()) {
    if (Lower(c) == kScheme[matched]) {
      // `before` keeps the character ahead of the 'd' while `previous` moves on through the match;
      // the boundary test below needs the former.
      if (matched == 0) before = previous;
      if (++matched < 5) {
        previous = c;
        continue;
      }
      matched = 0;
      // "metadata:" is no scheme.
      const bool boundary = !((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                              (before >= '0' && before <= '9'));
      if (boundary && ReadMediaType(&reader, &mediaType)) {
        // The ',' has just been taken, so the position is that of the first data character. The
        // scan then runs on through the data, where no match can complete because base64 has no
        // ':'.
        s->uris.push_back({reader.position(), MemberName(s->uris.size() + 1, mediaType)});
      }
      previous = ':';
      continue;
    }
    // The character that broke a match may start the next one: in "dadata:" the second 'd' sets
    // matched back to 1. No longer overlap is possible, as "data:" has a single 'd'.
    matched = Lower(c) == kScheme[0] ? 1 : 0;
    if (matched == 1) before = previous;
    previous = c;
  }
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatHtml)) return nullptr;
  auto s = std::make_unique<HtmlState>();
  char head[kHeadBytes];
  size_t got = 0;
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0 ||
      s->file.ReadAt(0, head, sizeof head, &got) != 0 || !LooksLikeHtml(std::string_view(head, got))) {
    return nullptr;
  }
  FindDataUris(s.get());
  // A page without data: URIs holds nothing to walk.
  if (s->uris.empty()) return nullptr;
  // The search has added its own reads; from here on only what Extract reads counts.
  s->delivered = 0;
  *format = kFormatHtml;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<HtmlState*>(state);
  s->current = s->next < s->uris.size();
  if (!s->current) return 0;
  member->name = s->uris[s->next++].name;
  return 1;
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<HtmlState*>(state);
  if (!s->current) return kExtractNotCurrent;
  // Cleared first, so a second call for the same member gives kExtractNotCurrent, whether or not
  // this one succeeds.
  s->current = false;
  ByteReader reader(&s->file, s->size, &s->delivered);
  reader.Seek(s->uris[s->next - 1].offset);
  Base64Decoder decoder;
  std::string bytes;
  for (int c = reader.Get(); c >= 0; c = reader.Get()) {
    if (IsSpace(c)) continue;
    // The closing quote or parenthesis ends the data; the page states no length to stop at.
    if (!Base64Decoder::IsBase64(static_cast<char>(c))) break;
    if (!decoder.Feed(static_cast<char>(c), &bytes)) {
      s->error = "damaged base64 data";
      return kExtractDamaged;
    }
    if (bytes.size() >= kChunkBytes) {
      if (int32_t err = sink->Write(bytes.data(), bytes.size())) return err;
      bytes.clear();
    }
  }
  // A read error ends the loop just as the page's end does, so failed() is asked before the
  // decoder's state is judged.
  if (reader.failed() || !decoder.Finish(&bytes)) {
    s->error = reader.failed() ? "read error" : "base64 data ends inside a byte";
    return kExtractDamaged;
  }
  if (int32_t err = sink->Write(bytes.data(), bytes.size())) return err;
  return sink->Finish();
}

static_assert(kHeadBytes <= kBidHeadBytes, "the bid sees what Open reads");

// Markup at the start of the text: less specific than a magic.
Bid BidOnHead(std::string_view head) { return LooksLikeHtml(head.substr(0, kHeadBytes)) ? 35 : kBidNone; }

}  // namespace

const ReaderFamily kHtmlFamily = FamilyOf<HtmlState>("HTML", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
