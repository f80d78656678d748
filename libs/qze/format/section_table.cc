#include "format/section_table.h"

#include <algorithm>

#include "format/section_codecs.h"

namespace qze::vdf {
namespace {

// In the order the compiler lays the sections out, which is also the order
// of decoding: the confirmations follow the body signatures they belong to.
constexpr SectionRow kRows[] = {
    {SectionKind::kDetections, true, kDetectionRecordSize, EncodeDetectionSection, DecodeDetectionSection, nullptr},
    {SectionKind::kNames, true, 0, EncodeNameSection, DecodeNameSection, nullptr},
    {SectionKind::kHashSignatures, false, 0, EncodeHashSignatureSection, DecodeHashSignatureSection, nullptr},
    {SectionKind::kAllowedHashes, false, 0, EncodeAllowedHashSection, DecodeAllowedHashSection, nullptr},
    {SectionKind::kSectionHashes, false, 0, EncodeSectionHashSection, DecodeSectionHashSection, nullptr},
    {SectionKind::kImportHashes, false, 0, EncodeImportHashSection, DecodeImportHashSection, nullptr},
    {SectionKind::kLogicalSignatures, false, kLogicalRecordSize, EncodeLogicalSection, DecodeLogicalSection,
     nullptr},
    {SectionKind::kLogicalExpressions, false, 0, EncodeExpressionSection, DecodeExpressionSection, nullptr},
    {SectionKind::kPcreSubsignatures, false, 0, EncodePcreSection, DecodePcreSection, nullptr},
    {SectionKind::kContainerConditions, false, kContainerConditionRecordSize, EncodeContainerSection,
     DecodeContainerSection, nullptr},
    {SectionKind::kBodySignatures, false, kBodyRecordSize, EncodeBodySection, DecodeBodySection, nullptr},
    {SectionKind::kCoreConfirmations, false, 0, EncodeConfirmationSection, DecodeConfirmationSection, nullptr},
    {SectionKind::kBlockDatabase, false, 0, EncodeBlockDatabaseSection, DecodeBlockDatabaseSection,
     DeserializeBlockDatabase},
    {SectionKind::kMoreBlockDatabases, false, 0, EncodeMoreBlockDatabasesSection, DecodeMoreBlockDatabasesSection,
     DeserializeMoreBlockDatabases},
    {SectionKind::kStreamDatabase, false, 0, EncodeStreamDatabaseSection, nullptr, DeserializeStreamDatabase},
    {SectionKind::kBootDatabase, false, 0, EncodeBootDatabaseSection, nullptr, DeserializeBootDatabase},
    {SectionKind::kRepairRecipes, false, kRecipeRecordSize, EncodeRecipeSection, DecodeRecipeSection, nullptr},
    {SectionKind::kExtensions, false, 0, EncodeExtensionSection, DecodeExtensionSection, nullptr},
};

bool HasRow(SectionKind kind) {
  return std::any_of(std::begin(kRows), std::end(kRows), [kind](const SectionRow& r) { return r.kind == kind; });
}

}  // namespace

std::span<const SectionRow> SectionRows() { return kRows; }

bool FoundSections::Take(std::span<const Section> table) {
  byKind_ = {};
  for (const Section& s : table) {
    if (!HasRow(s.kind)) continue;
    std::optional<Section>& slot = byKind_[static_cast<size_t>(s.kind)];
    if (slot) return false;
    slot = s;
  }
  return true;
}

}  // namespace qze::vdf
