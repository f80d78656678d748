#include "repair.h"

#include <string>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace qze {
namespace {

namespace platform = qz::platform;

constexpr size_t kCopySize = 1 << 20;
// Names tried beside the original when the temporary directory lies on
// another file system.
constexpr int kSiblingNames = 100;

struct Failure {
  uint16_t status = kStatusOk;
  uint16_t os_error = 0;
};

Failure Fail(uint16_t status, int err) { return {status, static_cast<uint16_t>(err)}; }

void Add(uint64_t offset, uint64_t length, std::vector<Piece>* plan) {
  if (length > 0) plan->push_back({offset, length});
}

// Which status a failure of each step of writing a cleaned copy gives.
struct CopyStatuses {
  uint16_t create;
  uint16_t write;
};

// Writes the pieces of `original` into a new file at `target`, durably.
// Removes the new file again when any step fails.
Failure WriteCleanedCopy(platform::File* original, const std::vector<Piece>& plan,
                         const std::wstring& target, CopyStatuses statuses) {
  std::vector<uint8_t> buffer(kCopySize);  // before the file: nothing to clean up if it fails
  platform::File out;
  if (int err = platform::CreateExclusive(target, 0600, &out)) return Fail(statuses.create, err);
  Failure failure;
  for (const Piece& piece : plan) {
    if (int err = original->Seek(piece.offset)) {
      failure = Fail(kStatusReadError, err);
      break;
    }
    for (uint64_t left = piece.length; left > 0 && failure.status == kStatusOk;) {
      size_t got = 0;
      const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      if (int err = original->Read(buffer.data(), want, &got)) {
        failure = Fail(kStatusReadError, err);
      } else if (got == 0) {
        failure = Fail(kStatusReadError, platform::kErrReadFault);  // the file shrank
      } else if (int werr = out.Write(buffer.data(), got)) {
        failure = Fail(statuses.write, werr);
      }
      left -= got;
    }
    if (failure.status != kStatusOk) break;
  }
  if (failure.status == kStatusOk) {
    if (int err = out.Sync()) failure = Fail(statuses.write, err);
  }
  if (int err = out.Close(); err && failure.status == kStatusOk) failure = Fail(statuses.write, err);
  if (failure.status != kStatusOk) platform::RemoveFile(target);
  return failure;
}

// The temporary directory is on another file system than the original: the
// cleaned copy is made again beside the original and renamed over it.
Failure ReplaceThroughSibling(platform::File* original, const std::vector<Piece>& plan,
                              const std::wstring& path) {
  for (int i = 0; i < kSiblingNames; ++i) {
    const std::wstring sibling = path + (i == 0 ? L".QZ$" : L".QZ$" + std::to_wstring(i));
    Failure f = WriteCleanedCopy(original, plan, sibling, {kStatusWriteError, kStatusWriteError});
    if (f.status == kStatusWriteError && f.os_error == platform::kErrFileExists) continue;
    if (f.status != kStatusOk) return f;
    if (int err = platform::ReplaceFile(sibling, path)) {
      platform::RemoveFile(sibling);
      return Fail(kStatusWriteError, err);
    }
    return {};
  }
  return Fail(kStatusWriteError, platform::kErrFileExists);
}

// A temporary name that the program's callback lends for one repair. It is
// given back, and the request's own name restored, when this goes out of
// scope, whatever way the repair ends.
class LentTempName {
 public:
  LentTempName(EngineCallback callback, EngineRequest* request)
      : callback_(callback), request_(request), own_(request->pszTempName) {
    lent_ = callback_ && callback_(CbTempName, request_, nullptr) == kCallbackOk &&
            request_->pszTempName;
    if (lent_) {
      name_ = request_->pszTempName;
    } else {
      request_->pszTempName = own_;
    }
  }
  ~LentTempName() {
    if (lent_) callback_(CbFreeTempName, request_, nullptr);
    request_->pszTempName = own_;
  }
  LentTempName(const LentTempName&) = delete;
  LentTempName& operator=(const LentTempName&) = delete;

  bool lent() const { return lent_; }
  const std::wstring& name() const { return name_; }

 private:
  EngineCallback callback_;
  EngineRequest* request_;
  wchar_t* own_;
  bool lent_ = false;
  std::wstring name_;
};

Failure Repair(const std::vector<Piece>& plan, const std::wstring& path,
               const std::wstring& temp) {
  platform::File original;
  if (int err = platform::OpenForRead(path, &original)) return Fail(kStatusCannotOpen, err);
  if (Failure f = WriteCleanedCopy(&original, plan, temp, {kStatusTempCreate, kStatusTempWrite});
      f.status != kStatusOk) {
    return f;
  }
  const int err = platform::ReplaceFile(temp, path);
  if (err == 0) return {};
  platform::RemoveFile(temp);
  if (err != platform::kErrNotSameDevice) return Fail(kStatusWriteError, err);
  return ReplaceThroughSibling(&original, plan, path);
}

}  // namespace

bool PlanRepair(const vdf::RepairRecipe& recipe, uint64_t match_start, uint64_t file_size,
                std::vector<Piece>* plan) {
  plan->clear();
  if (match_start > file_size) return false;
  const uint64_t after = file_size - match_start;  // bytes from the match on
  const uint64_t length = recipe.length;
  switch (recipe.kind) {
    case vdf::RecipeKind::kCut:
      if (recipe.source > after || length > after - recipe.source) return false;
      if (recipe.destination > match_start || length > match_start - recipe.destination) {
        return false;
      }
      Add(0, recipe.destination, plan);
      Add(match_start + recipe.source, length, plan);
      Add(recipe.destination + length, match_start - recipe.destination - length, plan);
      break;
    case vdf::RecipeKind::kRemove:
      if (length > after) return false;
      Add(0, match_start, plan);
      Add(match_start + length, after - length, plan);
      break;
  }
  // Nothing left of the file would be no repair but a deletion.
  return !plan->empty();
}

bool PlanFinding(const Definitions& defs, const ScanOutcome& outcome, std::vector<Piece>* plan) {
  plan->clear();
  if (!outcome.found || !outcome.body || !outcome.match_start) return false;
  const uint32_t recipe = defs.detections[outcome.detection].recipe;
  if (recipe == vdf::kNoRecipe) return false;
  return PlanRepair(defs.recipes[recipe], *outcome.match_start, outcome.file_size, plan);
}

uint16_t RepairFile(const Definitions& defs, Matcher* matcher, EngineCallback callback,
                    EngineRequest* request) {
  request->wOsError = 0;
  const std::wstring path = request->pszPath;
  ScanOutcome outcome;
  matcher->Scan(path, &outcome);
  if (outcome.status != kStatusOk) {
    request->wOsError = outcome.os_error;
    return outcome.status;
  }
  std::vector<Piece> plan;
  if (!PlanFinding(defs, outcome, &plan)) return kStatusNotRepairable;

  const LentTempName temp(callback, request);
  if (!temp.lent()) return kStatusTempCreate;
  const Failure failure = Repair(plan, path, temp.name());
  request->wOsError = failure.os_error;
  return failure.status;
}

}  // namespace qze
