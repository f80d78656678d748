// The walk of a file as an archive, made on a worker ahead of the main
// thread: the members that the main thread's walk handles, in its order,
// each with what its extraction and its engine scan said, and the walk of
// the member as an archive in turn. A member that fits a bound is extracted
// into memory and scanned there; only one that may be an archive itself, or
// that is too large, goes through a temporary file. Nothing here writes a
// line, counts or acts: the main thread writes from the record what its own
// walk would have written (ScanArchiveFile).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_budget.h"
#include "engine/scan_ahead.h"
#include "platform/file_actions.h"
#include "qze/engine_records.h"

namespace qz {

// Members of up to this many bytes, as the archive states their size, are
// extracted into memory.
inline constexpr uint64_t kMaxMemberInMemory = uint64_t{16} << 20;

struct MemberRecord;

struct ArchiveRecord {
  // Of the outermost file: the path that the worker walked and the file its
  // scan opened there.
  std::wstring path;
  std::optional<platform::FileIdentity> identity;
  // The walk was one level too deep: the main thread says so, and nothing
  // was opened.
  bool tooDeep = false;
  std::vector<MemberRecord> members;
  // The walk ended after `members` because the file's budget was spent;
  // where it ran out, what was spent.
  bool budgetEnded = false;
  FileBudget::Spent budgetSpentHere = FileBudget::Spent::kNo;
};

struct MemberRecord : KeptText {  // the text of its engine scan
  std::wstring name;              // as shown: cut, and named after what a copy stands for
  std::wstring wholeName;         // as shown, uncut
  int32_t extraction = 0;         // the library's answer
  qze::EngineRequest answer{};    // of the scan (no pointers kept), when scanned
  const uint8_t* fullDetection = nullptr;
  ArchiveRecord inner;  // the member walked as an archive, when scanned
};

// The walk of the file at `path` as an archive, on the calling worker; null
// when something in it only the main thread can do (a temporary name asked
// by the engine, a member larger than it claimed, a failed temporary file,
// more members than a record holds):
// the main thread then walks the archive itself. Also null once `stop` is
// set.
std::shared_ptr<const ArchiveRecord> RecordArchiveWalk(const std::wstring& path,
                                                       const platform::FileIdentity& identity,
                                                       const std::atomic<bool>* stop);

}  // namespace qz
