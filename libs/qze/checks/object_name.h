// The parts of an object's name that the name-based checks judge.
#pragma once

#include <string>
#include <string_view>

namespace qze {

// The extensions of the last component of a name (after the last '/' or
// '\'), upper case. Characters other than ASCII become '?', so they match
// no extension of the checks' tables.
struct NameExtensions {
  std::string last;  // "EXE" for "invoice.pdf.exe"; empty without a '.'
  // "PDF" for "invoice.pdf.exe" and for "invoice.pdf      .exe": the
  // extension before the last one, blanks at its end dropped; empty when
  // the component has fewer than two dots.
  std::string inner;
};

NameExtensions ExtensionsOf(std::wstring_view name);

}  // namespace qze
