#include "rewrite/repair.h"

#include <string>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "rewrite/file_rewrite.h"

namespace qze {
namespace {

namespace platform = qz::platform;

constexpr size_t kCopySize = 1 << 20;

void Add(uint64_t offset, uint64_t length, std::vector<Piece>* plan) {
  if (length > 0) plan->push_back({offset, length});
}

// Writes the pieces of `original` into `out`.
RewriteFailure CopyPieces(platform::File* original, const std::vector<Piece>& plan, platform::File* out) {
  std::vector<uint8_t> buffer(kCopySize);
  for (const Piece& piece : plan) {
    if (int err = original->Seek(piece.offset)) return RewriteError(kStatusReadError, err);
    for (uint64_t left = piece.length; left > 0;) {
      size_t got = 0;
      const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      if (int err = original->Read(buffer.data(), want, &got)) return RewriteError(kStatusReadError, err);
      if (got == 0) return RewriteError(kStatusReadError, platform::kErrReadFault);  // the file shrank
      if (int err = out->Write(buffer.data(), got)) return RewriteError(kStatusTempWrite, err);
      left -= got;
    }
  }
  return {};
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
    case vdf::RecipeKind::kBootRestore: return false;  // repairs a boot sector, never a file
  }
  // Nothing left of the file would be no repair but a deletion.
  return !plan->empty();
}

bool PlanFinding(const Definitions& defs, const ScanOutcome& outcome, std::vector<Piece>* plan) {
  plan->clear();
  if (!outcome.found || !outcome.body || !outcome.matchStart) return false;
  const uint32_t recipe = defs.detections[outcome.detection].recipe;
  if (recipe == vdf::kNoRecipe) return false;
  return PlanRepair(defs.recipes[recipe], *outcome.matchStart, outcome.fileSize, plan);
}

uint16_t RepairFile(const Definitions& defs, Matcher* matcher, EngineCallback callback, EngineRequest* request) {
  request->wOsError = 0;
  const std::wstring path = request->pszPath;
  ScanOutcome outcome;
  matcher->Scan(path, &outcome);
  if (outcome.status != kStatusOk) {
    request->wOsError = outcome.osError;
    return outcome.status;
  }
  std::vector<Piece> plan;
  if (!PlanFinding(defs, outcome, &plan)) return kStatusNotRepairable;
  platform::File original;
  if (int err = platform::OpenForRead(path, &original)) {
    request->wOsError = static_cast<uint16_t>(err);
    return kStatusCannotOpen;
  }
  return RewriteFile(path, callback, request,
                     [&](platform::File* out) { return CopyPieces(&original, plan, out); });
}

}  // namespace qze
