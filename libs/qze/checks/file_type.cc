/*
 * Sorts a file into kinds by its first bytes and returns them as a set of bits. Magic numbers are
 * tried first and give at most one kind; only when none fits, and the caller wants text kinds, is
 * the start of the file examined as text. Text kinds add up, so one file can be text, mail and
 * HTML at once. Nothing beyond the given head is read, so the answer depends on how much of the
 * file the caller passes.
 */
#include "checks/file_type.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/little_endian.h"

namespace qze {
namespace {

using vdf::FileTypeBit;
using vdf::Target;

// How far into the file the text kinds look.
constexpr size_t kTextProbe = 4096;

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool StartsWith(std::span<const uint8_t> head, std::string_view magic) { return AsText(head).starts_with(magic); }

// The caller must make sure that at + 4 bytes are there.
uint32_t Be32(std::span<const uint8_t> head, size_t at) {
  return static_cast<uint32_t>(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
}

bool IsPe(std::span<const uint8_t> head) {
  constexpr size_t kLfanewOffset = 0x3C;
  constexpr std::array<uint8_t, 4> kPe = {'P', 'E', 0, 0};
  if (head.size() < kLfanewOffset + 4 || head[0] != 'M' || head[1] != 'Z') return false;
  const uint32_t lfanew = qz::platform::Le32(head, kLfanewOffset);
  // The head has at least 64 bytes here, so the subtraction cannot wrap. A PE header that lies
  // beyond the head is not recognised.
  if (lfanew > head.size() - kPe.size()) return false;
  return std::equal(kPe.begin(), kPe.end(), head.begin() + lfanew);
}

// 0xCAFEBABE starts both a Java class and a universal Mach-O program; the
// universal header's architecture count is small where a class file has
// its version numbers.
uint32_t MagicTypes(std::span<const uint8_t> head) {
  if (head.size() < 4) return 0;
  const uint32_t magic = Be32(head, 0);
  if (StartsWith(head,
                 "\x7f"
                 "ELF"))
    return FileTypeBit(Target::kElf);
  if (IsPe(head)) return FileTypeBit(Target::kPe);
  if (StartsWith(head, std::string_view("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8))) {
    return FileTypeBit(Target::kOle2);
  }
  if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE) {
    return FileTypeBit(Target::kMachO);
  }
  if (magic == 0xCAFEBABE) {
    // Two architectures read as 2, a universal program; a class file of version 52.0 reads as 52,
    // so Java. A head under 8 bytes counts as Java.
    const bool universal = head.size() >= 8 && Be32(head, 4) < 32;
    return FileTypeBit(universal ? Target::kMachO : Target::kJava);
  }
  if (StartsWith(head, "FWS") || StartsWith(head, "CWS") || StartsWith(head, "ZWS")) {
    return FileTypeBit(Target::kFlash);
  }
  // Marks with a zero byte inside need an explicit length, or the view would stop at the zero.
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a") || StartsWith(head, "\x89PNG") ||
      StartsWith(head, "\xff\xd8\xff") || StartsWith(head, "BM") ||
      StartsWith(head, std::string_view("II*\0", 4)) || StartsWith(head, std::string_view("MM\0*", 4))) {
    return FileTypeBit(Target::kGraphics);
  }
  // The PDF mark need not come first; it may lie anywhere in the first 1024 bytes.
  if (AsText(head.first(std::min<size_t>(head.size(), 1024))).find("%PDF-") != std::string_view::npos) {
    return FileTypeBit(Target::kPdf);
  }
  return 0;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Bytes from 0x80 up pass, so UTF-8 and 8-bit code pages count as text, while a single zero byte
// rules it out. An empty file is not text.
bool IsText(std::span<const uint8_t> probe) {
  return !probe.empty() && std::all_of(probe.begin(), probe.end(), [](uint8_t c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

uint32_t TextTypes(std::span<const uint8_t> head) {
  const auto probe = head.first(std::min(head.size(), kTextProbe));
  if (!IsText(probe)) return 0;
  uint32_t types = FileTypeBit(Target::kText);
  const std::string lower = Lowered(AsText(probe));
  static constexpr std::string_view kMailHeaders[] = {
      "from ", "received:", "return-path:", "delivered-to:", "message-id:", "from:",
      "date:", "subject:",  "to:",          "mime-version:", "x-"};
  // Mail headers count only at the very start, whereas the HTML marks below may stand anywhere in
  // the probe.
  if (std::any_of(std::begin(kMailHeaders), std::end(kMailHeaders),
                  [&](std::string_view h) { return lower.starts_with(h); })) {
    types |= FileTypeBit(Target::kMail);
  }
  static constexpr std::string_view kHtmlMarks[] = {"<html", "<!doctype html", "<head",
                                                    "<body", "<script",        "<iframe"};
  if (std::any_of(std::begin(kHtmlMarks), std::end(kHtmlMarks),
                  [&](std::string_view m) { return lower.find(m) != std::string::npos; })) {
    types |= FileTypeBit(Target::kHtml);
  }
  return types;
}

}  // namespace

uint32_t RecogniseFileTypes(std::span<const uint8_t> head, bool text_kinds) {
  const uint32_t magic = MagicTypes(head);
  // The kAny bit is set even for an empty head.
  return FileTypeBit(Target::kAny) | (magic || !text_kinds ? magic : TextTypes(head));
}

}  // namespace qze
