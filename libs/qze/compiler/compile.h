// The definition compiler as a function: reads the sources, builds the set
// and writes it. qzvdf is a command line around it; tests call it directly.
#pragma once

#include <string>
#include <vector>

namespace qze::compiler {

enum class SourceKind { kHashes, kBodies, kMetadata };

struct Source {
  SourceKind kind;
  std::string path;
};

struct CompileOptions {
  std::vector<Source> sources;
  std::string output;  // the single file, or the name the four parts derive from
  bool split = false;
};

// Returns the messages of everything that went wrong ("file:line: message"
// for a line that cannot be read); empty when the files were written.
// Nothing is written when there is any message.
std::vector<std::string> CompileDefinitions(const CompileOptions& options);

}  // namespace qze::compiler
