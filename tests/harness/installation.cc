#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;

Installation::Installation(bool withLibrary, bool withDefinitions) {
  bin = box.MakeDir("bin");
  fs::copy_file(QzclsPath(), bin / "qzcls");
  if (withLibrary) {
    fs::copy_file(BuildDir() / "QZEWIN32.DLL", bin / "QZEWIN32.DLL");
    fs::copy_file(BuildDir() / "qzeunpack", bin / "qzeunpack");
  }
  fs::copy_file(BuildDir() / "QZPACK32.DLL", bin / "QZPACK32.DLL");
  if (withDefinitions) fs::copy_file(BuildDir() / "norquel.vdf", bin / "norquel.vdf");
}

RunResult Installation::CompileDefinitions(const std::string& metadata, const std::string& hashes,
                                           const std::string& bodies, bool split) {
  std::vector<std::string> args = {"-o", (bin / "norquel.vdf").string()};
  if (split) args.push_back("--split");
  const std::pair<const char*, const std::string*> sources[] = {
      {"-m", &metadata}, {"-H", &hashes}, {"-b", &bodies}};
  int n = 0;
  for (const auto& [flag, text] : sources) {
    if (text->empty()) continue;
    const fs::path file = box.Write("src/source" + std::to_string(n++) + ".txt", *text);
    args.push_back(flag);
    args.push_back(file.string());
  }
  return qz::test::Run(BuildDir() / "qzvdf", args, {});
}

RunResult Installation::Run(const std::vector<std::string>& args, RunOptions options) {
  if (options.cwd.empty()) options.cwd = box.dir();
  return qz::test::Run(bin / "qzcls", args, options);
}

}  // namespace qz::test
