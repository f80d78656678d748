// Writes a built definition set as one file or as the split set of four.
#pragma once

#include <string>

#include "compiler/set_builder.h"

namespace qze::compiler {

// The name of part `index` of a split set: the digit goes before the
// extension ("norquel.vdf" gives "norquel0.vdf" .. "norquel3.vdf").
std::wstring SplitPartName(const std::wstring& path, int index);

// Writes `set` to `path`, or with `split` to the four part names. Every file
// is written under a temporary name first and renamed into place only when
// all are complete, so a failure leaves no partial file. Returns an empty
// string, or the message of the failure.
std::string WriteDefinitionFiles(const BuiltSet& set, const std::wstring& path, bool split);

}  // namespace qze::compiler
