// The macro heuristic: VBA source that starts itself when the document is
// opened or closed, and calls a shell, downloads, destroys files or copies
// macros into other documents, is suspicious. Each trait may come from
// another module of the same project.
#pragma once

#include <string_view>

namespace qze {

struct MacroTraits {
  bool autoStart = false;  // defines a procedure that the application runs by itself
  bool action = false;     // calls a shell, a download, a file deletion or macro copying
};

// Adds what the source text of one module shows.
void ReadMacroSource(std::string_view source, MacroTraits* traits);

inline bool IsSuspicious(const MacroTraits& t) { return t.autoStart && t.action; }

}  // namespace qze
