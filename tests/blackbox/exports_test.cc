// The program exports exactly the eleven category functions to modules that
// are loaded into it.
#include <cstdio>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Template instances of the C++ library that the program defines as well as
// libstdc++ are exported by the linker so that both bind to one copy; they
// are not functions of the program.
bool IsRuntimeInstance(const std::string& name) {
  for (const char* prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The functions that `program` exports, as nm lists them in *output.
std::set<std::string> ExportedFunctions(const std::string& program, std::string* output) {
  const std::string command = "nm -D --defined-only '" + program + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << *output;

  std::set<std::string> functions;
  std::istringstream lines(*output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (IsRuntimeInstance(name)) continue;
    if (type == "T" || type == "W" || type == "i") functions.insert(name);
  }
  return functions;
}

TEST(Exports, QzclsExportsExactlyTheElevenCategoryFunctions) {
  std::string output;
  std::set<std::string> functions = ExportedFunctions(QZ_BUILD_DIR "/qzcls", &output);
#ifdef QZ_EXPORT_BASELINE
  // A sanitized build: the sanitizer runtime exports its own functions (its
  // interceptors of the C library and of operator new among them) from
  // every program. An empty program of the same build shows which.
  std::string baseline_output;
  for (const std::string& name : ExportedFunctions(QZ_EXPORT_BASELINE, &baseline_output)) functions.erase(name);
#endif
  const std::set<std::string> expected = {
      "FreeSelList",     "GetPrefix",    "GetPrefixCategory",     "GetPrefixEx",
      "GetPrefixQua",    "GetSelList",   "IsPrefixActive",        "IsPrefixHeuristic",
      "SetPrefixActive", "SetPrefixQua", "SetPrefixSelectionFlag"};
  EXPECT_EQ(functions, expected) << output;
}

}  // namespace
