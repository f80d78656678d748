#include "handle/filespec_match.h"

#include <cwctype>

namespace qzpack {

bool MatchesFilespec(std::wstring_view spec, std::wstring_view name) {
  // Greedy with one backtrack point: linear in the lengths, whatever the stars.
  size_t s = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (s < spec.size() && spec[s] == L'*') {
      star = s++;
      resume = n;
    } else if (s < spec.size() && (spec[s] == L'?' || std::towupper(spec[s]) == std::towupper(name[n]))) {
      ++s;
      ++n;
    } else if (star != std::wstring_view::npos) {
      s = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (s < spec.size() && spec[s] == L'*') ++s;
  return s == spec.size();
}

}  // namespace qzpack
