#include "common/container_chain.h"

#include <algorithm>
#include <iterator>

#include "qze/container_types.h"

namespace qz {
namespace {

struct FormatKind {
  std::wstring_view format;  // the archive library's name of the format
  std::string_view kind;     // the published name of its kind
};

// The formats whose kind has a published name; the others (AR, LHA, RPM,
// the compressed files of lzma, lzip, zstd, LZ4 and compress, the
// installers' own formats) are containers of no named kind.
constexpr FormatKind kFormatKinds[] = {
    {L"ZIP", "CL_TYPE_ZIP"},
    {L"7-Zip", "CL_TYPE_7Z"},
    {L"RAR", "CL_TYPE_RAR"},
    {L"Cabinet", "CL_TYPE_MSCAB"},
    {L"TAR", "CL_TYPE_POSIX_TAR"},
    {L"ISO 9660", "CL_TYPE_ISO9660"},
    {L"XAR", "CL_TYPE_XAR"},
    {L"gzip", "CL_TYPE_GZ"},
    {L"bzip2", "CL_TYPE_BZ"},
    {L"xz", "CL_TYPE_XZ"},
    {L"uuencode", "CL_TYPE_UUENCODED"},
    {L"HTML Help", "CL_TYPE_MSCHM"},
    {L"MS-DOS compress", "CL_TYPE_MSSZDD"},
    {L"Mail", "CL_TYPE_MAIL"},
    {L"OLE2", "CL_TYPE_MSOLE2"},
    {L"PDF", "CL_TYPE_PDF"},
    {L"RTF", "CL_TYPE_RTF"},
    {L"HTML", "CL_TYPE_HTML"},
    {L"TNEF", "CL_TYPE_TNEF"},
    {L"BinHex", "CL_TYPE_BINHEX"},
    {L"SIS", "CL_TYPE_SIS"},
    {L"ARJ", "CL_TYPE_ARJ"},
    {L"NSIS", "CL_TYPE_NULSFT"},
    {L"AutoIt", "CL_TYPE_AUTOIT"},
};
static_assert(std::all_of(std::begin(kFormatKinds), std::end(kFormatKinds),
                          [](const FormatKind& row) { return qze::ContainerTypeOf(row.kind) > 0; }),
              "every kind of the table has a number");

}  // namespace

uint8_t ContainerKindOfFormat(std::wstring_view formatName) {
  for (const FormatKind& row : kFormatKinds) {
    if (row.format == formatName) return static_cast<uint8_t>(qze::ContainerTypeOf(row.kind));
  }
  return qze::kContainerUnnamed;
}

uint8_t ArchiveContainerKind(FormatNameFunction getType, void* archive) {
  wchar_t name[64] = {};
  const int32_t length = getType(archive, name, std::size(name));
  const size_t chars = length > 0 ? std::min<size_t>(static_cast<size_t>(length), std::size(name) - 1) : 0;
  return ContainerKindOfFormat(std::wstring_view(name, chars));
}

ContainerChain InnerChain(const ContainerChain& outer, uint8_t kind) {
  ContainerChain chain = outer;
  chain.push_back(kind);
  if (chain.size() > qze::kMaxContainerChain) chain.erase(chain.begin(), chain.end() - qze::kMaxContainerChain);
  return chain;
}

}  // namespace qz
