// The definition compiler as a function: reads the sources, builds the set
// and writes it. qzvdf is a command line around it; tests call it directly.
#pragma once

#include <string>
#include <vector>

#include "compiler/database_versions.h"
#include "compiler/set_builder.h"

namespace qze::compiler {

enum class SourceKind { kHashes, kBodies, kMetadata };

struct Source {
  SourceKind kind;
  std::string path;
};

struct CompileOptions {
  std::vector<Source> sources;
  // Published databases: files by their extension, containers and cdiffs,
  // and directories of them (ClamavReader). Of each database the newest
  // version is compiled (database_versions.h).
  std::vector<std::string> clamav;
  // What vouches for the containers and cdiffs; a container that fails is
  // refused whole.
  TrustSettings trust;
  // A line of the published databases that cannot be read fails the
  // compile rather than being left out.
  bool strict = false;
  std::string output;  // the single file, or the name the four parts derive from
  bool split = false;
  // How the matcher databases are made (set_builder.h); every choice gives
  // the same findings (the tests compare them).
  BuildOptions build;
  // Where the account of the published databases goes: the containers
  // read, the lines left out ("file:line: message (skipped)"), and per
  // kind what was compiled and what skipped and why.
  std::vector<std::string>* report = nullptr;
  // Where the account of the body patterns goes when the set is built: how
  // many the first stage's literals match and how many stay whole, and what
  // those cost ("body patterns: ...", set_builder.h BuildStats).
  std::string* patternAccount = nullptr;
};

// Returns the messages of everything that went wrong ("file:line: message"
// for a line that cannot be read); empty when the files were written.
// Nothing is written when there is any message. With published databases
// and no version (or date) in the metadata, the version is 0.0.0.V with V
// the highest container version (0 without containers; above 255 it runs
// on over the second and third places in base 256: 0.0.1.44 for 300), and
// the date the newest container's build day, else today's (UTC).
std::vector<std::string> CompileDefinitions(const CompileOptions& options);

}  // namespace qze::compiler
