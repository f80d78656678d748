/*
 * Cuts the last two extensions out of an object's name and converts them to upper-case ASCII for
 * comparison with tables.
 */
#include "checks/object_name.h"

namespace qze {
namespace {

std::string Upper(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c >= L'a' && c <= L'z') {
      out.push_back(static_cast<char>(c - L'a' + 'A'));
    } else if (c > 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

NameExtensions ExtensionsOf(std::wstring_view name) {
  const size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  NameExtensions parts;
  const size_t last_dot = name.rfind(L'.');
  if (last_dot == std::wstring_view::npos) return parts;
  parts.last = Upper(name.substr(last_dot + 1));
  // For ".exe", last_dot - 1 would wrap round and the search would find the same dot again.
  if (last_dot == 0) return parts;
  const size_t inner_dot = name.rfind(L'.', last_dot - 1);
  if (inner_dot == std::wstring_view::npos) return parts;
  // In "invoice.pdf.exe" the dots are at 7 and 11, which gives three characters from 8.
  std::wstring_view inner = name.substr(inner_dot + 1, last_dot - inner_dot - 1);
  while (!inner.empty() && inner.back() == L' ') inner.remove_suffix(1);
  parts.inner = Upper(inner);
  return parts;
}

}  // namespace qze
