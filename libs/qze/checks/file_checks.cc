#include "checks/file_checks.h"

#include <algorithm>
#include <vector>

#include "checks/compound_file.h"
#include "checks/heuristics.h"
#include "checks/mailbox.h"
#include "checks/ooxml_package.h"
#include "checks/vba_project.h"
#include "qze/engine_records.h"
#include "unpack/packer_recognition.h"

namespace qze {
namespace {

// A program file of the .COM kind is loaded whole into one 64 KiB segment,
// behind the 256 bytes of its program segment prefix.
constexpr uint64_t kMaxComSize = 65280;

// Where a zip that is a package names its content types part when the
// head does not: in its directory, at the end.
constexpr uint64_t kPackageTail = 1 << 18;

constexpr DocumentLimits kQuickLimits = {uint64_t{1} << 20, uint64_t{16} << 20};
constexpr DocumentLimits kWholeLimits = {uint64_t{64} << 20, uint64_t{128} << 20};

bool IsMzImage(ExecutableKind kind) {
  return kind == ExecutableKind::kDos || kind == ExecutableKind::kNew || kind == ExecutableKind::kPe;
}

// The streams read for the sources may be several times the text they give:
// compiled code stands in front of each source.
constexpr uint64_t kReadPerSourceByte = 8;

VbaBudget BudgetFor(const DocumentLimits& limits) {
  return {limits.macroSource, limits.macroSource * kReadPerSourceByte};
}

uint32_t ProgramWarnings(const ExecutableHeader& h, uint64_t file_size, const NameExtensions& name) {
  uint32_t warnings = 0;
  if (h.shortFile) warnings |= kWarnBadLength;
  if (h.badStart) warnings |= kWarnBadStart;
  if (h.badHeader) warnings |= kWarnBadExeHeader;
  // An MZ header makes the system load a .COM file as an EXE program.
  if (name.last == "COM" && !IsMzImage(h.kind) && file_size > kMaxComSize) warnings |= kWarnComTooLarge;
  return warnings;
}

}  // namespace

DocumentLimits LimitsFor(uint16_t flags) {
  const bool whole = (flags & kScanVerbose) || !(flags & kScanDefaultSelection);
  return whole ? kWholeLimits : kQuickLimits;
}

FileChecks::FileChecks(std::wstring_view name, uint16_t flags) : name_(ExtensionsOf(name)), flags_(flags) {}

void FileChecks::OnHead(std::span<const uint8_t> head, uint64_t file_size) {
  const ExecutableHeader header = ReadExecutableHeader(head, file_size);
  answer_.warnings |= ProgramWarnings(header, file_size, name_);
  peProgram_ = header.kind == ExecutableKind::kPe;
  packedProgram_ = peProgram_ && (flags_ & kScanPacked) && IsPackedProgram(head);
  if (IsMailbox(head)) answer_.info |= kInfoMailbox;
  if (IsCompoundFile(head)) document_ = Document::kCompound;
  if (IsZipFile(head)) {
    document_ = Document::kPackage;
    headSize_ = head.size();
    namesContentTypes_ = NamesContentTypes(head);
  }
  const int level = HeuristicLevel(flags_);
  if (level == 0) return;
  std::string name = JudgeByHeuristics({level, name_, header, head, file_size, (flags_ & kScanPacked) != 0});
  if (!name.empty()) answer_.finding = CheckFinding{std::move(name), 0, false};
}

void FileChecks::AfterPass(const ByteSource& source) {
  if (document_ == Document::kCompound) CheckCompoundFile(source);
  if (document_ == Document::kPackage) CheckPackage(source);
}

void FileChecks::FindSuspiciousMacro(bool repairable) {
  answer_.finding = CheckFinding{kSuspiciousMacroName, kWarnMacroVirus, repairable};
}

bool FileChecks::JudgeMacros(const CompoundFile& file, VbaBudget* budget) {
  MacroTraits traits;
  for (uint32_t storage : FindVbaStorages(file)) {
    ReadVbaSources(file, storage, budget, &traits);
    if (IsSuspicious(traits)) return true;
  }
  return false;
}

void FileChecks::CheckCompoundFile(const ByteSource& source) {
  CompoundFile file;
  const CompoundStatus status = file.Open(&source);
  if (status == CompoundStatus::kDamaged) answer_.warnings |= kWarnOle2Corrupt;
  if (status != CompoundStatus::kOk || FindVbaStorages(file).empty()) return;
  answer_.info |= kInfoMacros;
  if (!(flags_ & kScanMacroHeuristic)) return;
  VbaBudget budget = BudgetFor(LimitsFor(flags_));
  // The macros of a compound file cannot be taken out of it.
  if (JudgeMacros(file, &budget)) FindSuspiciousMacro(false);
}

void FileChecks::CheckPackage(const ByteSource& source) {
  if (!namesContentTypes_ && source.size() > headSize_) {
    const uint64_t at = source.size() - std::min(source.size() - headSize_, kPackageTail);
    std::vector<uint8_t> tail(static_cast<size_t>(source.size() - at));
    size_t got = 0;
    if (source.ReadAt(at, tail, &got) == 0) namesContentTypes_ = NamesContentTypes(std::span(tail).first(got));
  }
  if (!namesContentTypes_) return;
  const DocumentLimits limits = LimitsFor(flags_);
  // The project parts are compressed inside the package: unpacking them is
  // looking inside a packed file.
  const bool judge = (flags_ & kScanMacroHeuristic) && (flags_ & kScanPacked);
  PackageMacros macros;
  if (!ReadPackageMacros(source, judge, limits.packageProjects, &macros) || !macros.vba) return;
  answer_.info |= kInfoMacros;
  VbaBudget budget = BudgetFor(limits);
  for (const auto& project : macros.projects) {
    const ByteSource bytes(project);
    CompoundFile file;
    if (file.Open(&bytes) == CompoundStatus::kOk && JudgeMacros(file, &budget)) {
      FindSuspiciousMacro(true);
      return;
    }
  }
}

}  // namespace qze
