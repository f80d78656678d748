// The encoders and decoders of the rows of the section table
// (section_table.h), one of each per kind of section.
#pragma once

#include <optional>

#include "format/section_table.h"

namespace qze::vdf {

using SectionEncoder = bool(SetContent* content, EncodedSection* out);
using SectionDecoder = bool(const std::optional<Section>& section, const FoundSections& sections, Definitions* d);
using SectionDeserializer = uint16_t(const Section& section, Definitions* d);

SectionEncoder EncodeDetectionSection, EncodeNameSection, EncodeHashSignatureSection, EncodeAllowedHashSection,
    EncodeSectionHashSection, EncodeLogicalSection, EncodeExpressionSection, EncodeBodySection,
    EncodeConfirmationSection, EncodeBlockDatabaseSection, EncodeMoreBlockDatabasesSection,
    EncodeStreamDatabaseSection, EncodeBootDatabaseSection, EncodeRecipeSection, EncodeExtensionSection,
    EncodePcreSection, EncodeContainerSection, EncodeImportHashSection;

SectionDecoder DecodeDetectionSection, DecodeNameSection, DecodeHashSignatureSection, DecodeAllowedHashSection,
    DecodeSectionHashSection, DecodeLogicalSection, DecodeExpressionSection, DecodeBodySection,
    DecodeConfirmationSection, DecodeBlockDatabaseSection, DecodeMoreBlockDatabasesSection, DecodeRecipeSection,
    DecodeExtensionSection, DecodePcreSection, DecodeContainerSection, DecodeImportHashSection;

SectionDeserializer DeserializeBlockDatabase, DeserializeMoreBlockDatabases, DeserializeStreamDatabase,
    DeserializeBootDatabase;

}  // namespace qze::vdf
