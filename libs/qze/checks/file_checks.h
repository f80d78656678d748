// The structural checks of one scanned file (CHECKS.md): they fill the
// warning and information bits of the answer and may make a heuristic
// finding. They look at the first bytes the matcher reads anyway; only
// documents (compound files and zip packages) are read further, after the
// matcher's pass. What they cannot judge they leave unset.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "checks/byte_source.h"
#include "checks/object_name.h"
#include "qze/engine_records.h"
#include "unpack/executable_header.h"

namespace qze {

class CompoundFile;
struct VbaBudget;

inline constexpr char kSuspiciousMacroName[] = "HEUR/Macro.Suspicious";

struct CheckFinding {
  std::string name;         // detection name
  uint32_t warnings = 0;    // bits that come with the finding
  bool repairable = false;  // CmdRepairFile can remove what was found
};

struct CheckAnswer {
  uint32_t warnings = 0;
  uint32_t info = 0;
  std::optional<CheckFinding> finding;
};

// How much of a document the macro checks read (CHECKS.md).
struct DocumentLimits {
  uint64_t macroSource;      // bytes of VBA source per document
  uint64_t packageProjects;  // bytes of a package's VBA project parts, unpacked
};
DocumentLimits LimitsFor(uint16_t flags);

class FileChecks {
 public:
  // `name` is the object's name (the path of a plain file, the member name
  // of an archive member); `flags` the request's scan flags.
  FileChecks(std::wstring_view name, uint16_t flags);
  // The checks of a scan or repair request: its object name (the path when
  // it has none) and its flags.
  explicit FileChecks(const EngineRequest& request)
      : FileChecks(request.pszName ? request.pszName : request.pszPath, request.wFlags) {}

  // The file's first bytes, as the matcher's first read brought them.
  void OnHead(std::span<const uint8_t> head, uint64_t file_size);
  // The document checks, once the matcher's pass is done. `source` reads
  // the file; OnHead came first.
  void AfterPass(const ByteSource& source);

  const CheckAnswer& answer() const { return answer_; }
  // With scan flag 0x0008: the head is a packed program's (IsPackedProgram).
  bool packed_program() const { return packedProgram_; }
  // Its head is that of a PE program.
  bool pe_program() const { return peProgram_; }

 private:
  enum class Document : uint8_t { kNone, kCompound, kPackage };

  void CheckCompoundFile(const ByteSource& source);
  void CheckPackage(const ByteSource& source);
  // Judges the VBA projects of a compound file; true when suspicious.
  bool JudgeMacros(const CompoundFile& file, VbaBudget* budget);
  void FindSuspiciousMacro(bool repairable);

  NameExtensions name_;
  uint16_t flags_;
  Document document_ = Document::kNone;
  uint64_t headSize_ = 0;
  bool namesContentTypes_ = false;  // the head of a zip names a package's part
  bool packedProgram_ = false;
  bool peProgram_ = false;
  CheckAnswer answer_;
};

}  // namespace qze
