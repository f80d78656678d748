#include "checks/heuristics.h"

#include <algorithm>

#include "qze/engine_records.h"
#include "unpack/packer_recognition.h"

namespace qze {
namespace {

// Extensions that a user takes for documents, pictures, sound or plain
// data. `disguise`: an executable with it hides behind it (HIDDENEXT);
// archives are left out there, since self-extracting ones are programs.
struct HarmlessExtension {
  const char* extension;
  bool disguise;
};
constexpr HarmlessExtension kHarmlessExtensions[] = {
    {"TXT", true},  {"RTF", true},  {"PDF", true},  {"DOC", true}, {"DOCX", true}, {"XLS", true},  {"XLSX", true},
    {"PPT", true},  {"PPTX", true}, {"ODT", true},  {"ODS", true}, {"CSV", true},  {"HTM", true},  {"HTML", true},
    {"XML", true},  {"JPG", true},  {"JPEG", true}, {"PNG", true}, {"GIF", true},  {"BMP", true},  {"TIF", true},
    {"TIFF", true}, {"ICO", true},  {"MP3", true},  {"MP4", true}, {"WAV", true},  {"WMA", true},  {"WMV", true},
    {"AVI", true},  {"MPG", true},  {"MPEG", true}, {"MOV", true}, {"ZIP", false}, {"RAR", false}, {"7Z", false},
};

// Extensions under which the system runs a file. `mz`: it runs the file as
// an MZ program, so the content can confirm the name.
struct ProgramExtension {
  const char* extension;
  bool mz;
};
constexpr ProgramExtension kProgramExtensions[] = {
    {"EXE", true},  {"SCR", true},  {"COM", true},  {"PIF", true},  {"CPL", true},  {"BAT", false},
    {"CMD", false}, {"VBS", false}, {"VBE", false}, {"JS", false},  {"JSE", false}, {"WSF", false},
    {"WSH", false}, {"HTA", false}, {"PS1", false}, {"LNK", false}, {"JAR", false}, {"MSI", false},
};

// What each level adds; a level has everything of the levels below.
constexpr int kLevelHiddenExtension = 1;
constexpr int kLevelConfirmedDoubleExtension = 1;
constexpr int kLevelDoubleExtension = 2;
constexpr int kLevelPacker = 3;

template <typename Row, size_t N>
const Row* Find(const Row (&rows)[N], const std::string& extension) {
  const auto it =
      std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) { return extension == r.extension; });
  return it == std::end(rows) ? nullptr : it;
}

// The kind of program the content is, as the names say it; empty when the
// content is no program (an "MZ" that no loader would take is none).
std::string ProgramKind(const ExecutableHeader& h) {
  switch (h.kind) {
    case ExecutableKind::kPe: return "PE";
    case ExecutableKind::kElf: return "ELF";
    case ExecutableKind::kNew: return "NE";
    case ExecutableKind::kDos: return h.badHeader ? "" : "DOS";
    case ExecutableKind::kNone: return "";
  }
  return "";
}

bool IsMz(const ExecutableHeader& h) {
  return h.kind == ExecutableKind::kPe || h.kind == ExecutableKind::kNew ||
         (h.kind == ExecutableKind::kDos && !h.badHeader);
}

std::string HiddenExtension(const HeuristicInput& in) {
  const HarmlessExtension* ext = Find(kHarmlessExtensions, in.name.last);
  const std::string kind = ProgramKind(in.header);
  if (!ext || !ext->disguise || kind.empty()) return "";
  return "HIDDENEXT/" + in.name.last + "." + kind;
}

std::string DoubleExtension(const HeuristicInput& in) {
  const ProgramExtension* program = Find(kProgramExtensions, in.name.last);
  if (!program || !Find(kHarmlessExtensions, in.name.inner)) return "";
  const bool confirmed = program->mz && IsMz(in.header);
  if (in.level < (confirmed ? kLevelConfirmedDoubleExtension : kLevelDoubleExtension)) return "";
  return "HEUR-DBLEXT/" + in.name.inner + "." + in.name.last;
}

}  // namespace

int HeuristicLevel(uint16_t flags) {
  if (flags & kScanHeuristicHigh) return 3;
  if (flags & kScanHeuristicMedium) return 2;
  if (flags & kScanHeuristicLow) return 1;
  return 0;
}

std::string JudgeByHeuristics(const HeuristicInput& in) {
  if (in.level >= kLevelHiddenExtension) {
    if (std::string name = HiddenExtension(in); !name.empty()) return name;
  }
  if (in.level >= kLevelConfirmedDoubleExtension) {
    if (std::string name = DoubleExtension(in); !name.empty()) return name;
  }
  if (in.level >= kLevelPacker) {
    const std::string_view packer = RecognisePacker(in.header, in.head, in.fileSize, in.readPackHeader);
    if (!packer.empty()) return "PCK/" + std::string(packer);
  }
  return "";
}

}  // namespace qze
