// A copy of the program in a directory of its own, with the engine library,
// the archive library and a definition file that the test chooses, so tests can compile their
// own test viruses or leave parts out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace qz::test {

struct Installation {
  Sandbox box;
  std::filesystem::path bin;

  // withDefinitions copies the shipped norquel.vdf.
  explicit Installation(bool withLibrary = true, bool withDefinitions = true);
  // Compiles definition sources (written into the sandbox) into bin/norquel.vdf.
  // Empty strings leave a kind of source out. Returns qzvdf's result.
  RunResult CompileDefinitions(const std::string& metadata, const std::string& hashes, const std::string& bodies,
                               bool split = false);
  // Runs bin/qzcls with the sandbox as the working directory unless options say otherwise.
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {});
};

}  // namespace qz::test
