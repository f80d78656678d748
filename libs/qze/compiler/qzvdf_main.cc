// qzvdf: compiles signature sources into a definition set.
//   qzvdf -o OUTPUT [--split] [--strict] [-m METADATA]... [-H HASHES]... [-b BODIES]...
//         [--clamav PATH]... [--key KEY] [--list-key KEY] [--certificate FILE] [--unsigned]
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "compiler/compile.h"

namespace {

constexpr char kUsage[] =
    "usage: qzvdf -o OUTPUT [--split] [--strict] [-m METADATA]... [-H HASHES]... [-b BODIES]...\n"
    "             [--clamav PATH]... [--key KEY] [--list-key KEY] [--certificate FILE] [--unsigned]\n"
    "  -o, --output     definition file to write (with --split: the four part names derive from it)\n"
    "  --split          write the split set of four files\n"
    "  -m, --metadata   metadata source\n"
    "  -H, --hashes     hash signatures, digest:size:name per line\n"
    "  -b, --bodies     body signatures, name:target:offset:hex per line\n"
    "  --clamav         a published signature database, container or directory of them\n"
    "  --strict         fail on a line of those databases that cannot be read\n"
    "  --key            the key of the containers' signatures: MODULUS:EXPONENT in decimal, or a PEM\n"
    "                   public key file (default: the published key)\n"
    "  --list-key       the key of the content lists' signatures (DSIG of .info), which vouch for\n"
    "                   cdiffs without a signature file checked; as --key (default: the published key)\n"
    "  --certificate    trusted certificates (PEM) for the signature files (.sign) beside containers\n"
    "                   and cdiffs\n"
    "  --unsigned       accept containers and cdiffs that nothing vouches for (.cld, .cud)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using qze::compiler::SourceKind;
  qze::compiler::CompileOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--split" || arg == "--strict" || arg == "--unsigned") {
      (arg == "--split" ? options.split : arg == "--strict" ? options.strict : options.trust.acceptUnsigned) = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "-o" || arg == "--output") {
      options.output = value;
    } else if (arg == "-m" || arg == "--metadata") {
      options.sources.push_back({SourceKind::kMetadata, value});
    } else if (arg == "-H" || arg == "--hashes") {
      options.sources.push_back({SourceKind::kHashes, value});
    } else if (arg == "-b" || arg == "--bodies") {
      options.sources.push_back({SourceKind::kBodies, value});
    } else if (arg == "--clamav") {
      options.clamav.push_back(value);
    } else if (arg == "--key") {
      if (const std::string why = qze::compiler::ReadPublisherKey(value, &options.trust.key); !why.empty()) {
        std::fprintf(stderr, "qzvdf: %s\n", why.c_str());
        return 2;
      }
    } else if (arg == "--list-key") {
      if (const std::string why = qze::compiler::ReadPublisherKey(value, &options.trust.listKey); !why.empty()) {
        std::fprintf(stderr, "qzvdf: %s\n", why.c_str());
        return 2;
      }
    } else if (arg == "--certificate") {
      options.trust.certificates = value;
    } else {
      return Usage();
    }
  }
  if (options.output.empty()) return Usage();
  std::vector<std::string> report;
  options.report = &report;
  std::string patterns;
  options.patternAccount = &patterns;
  const auto errors = qze::compiler::CompileDefinitions(options);
  if (!patterns.empty()) report.push_back(patterns);
  for (const auto& line : report) std::fprintf(stderr, "qzvdf: %s\n", line.c_str());
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  return errors.empty() ? 0 : 1;
}
