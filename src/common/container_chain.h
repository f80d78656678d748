// The containers an archive member lies in, as the engine is told them: the
// kinds (qze/container_types.h) of the archive library's formats, from the
// file the walk began with down to the archive that holds the member.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qz {

using ContainerChain = std::vector<uint8_t>;

// The kind of the archive library's format named `formatName` (the name
// ArchiveGetTypeW gives); kContainerUnnamed for a format without one.
uint8_t ContainerKindOfFormat(std::wstring_view formatName);

// The kind of the open archive `archive`, whose format's name `getType`
// (the archive library's ArchiveGetTypeW) gives.
using FormatNameFunction = int32_t (*)(void* archive, wchar_t* text, uint32_t size);
uint8_t ArchiveContainerKind(FormatNameFunction getType, void* archive);

// `outer` with the kind of the archive inside it appended; an object deeper
// than the engine is told keeps the innermost kinds.
ContainerChain InnerChain(const ContainerChain& outer, uint8_t kind);

}  // namespace qz
