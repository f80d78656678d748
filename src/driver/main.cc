#include <string>
#include <vector>

#include "driver/run_driver.h"
#include "platform/text_encoding.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qz::platform::DecodeName(argv[i]));
  return qz::RunProgram(args);
}
