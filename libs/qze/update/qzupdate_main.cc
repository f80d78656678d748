// qzupdate: keeps a definition file current from a mirror of published
// databases (update_run.h).
//   qzupdate --mirror URL --output FILE [--store DIR] [--database NAME]...
//            [--key KEY] [--list-key KEY] [--certificate FILE] [--unsigned] [--proxy URL]
//            [--ca-file FILE] [--version-record NAME] [--name-server ADDRESS]
#include <cstdio>
#include <string>
#include <string_view>

#include "compiler/container_signature.h"
#include "update/update_run.h"

namespace {

// RunUpdate's code becomes the exit code unchanged, so the list at the end of this text has to
// follow the codes in update_run.h.
constexpr char kUsage[] =
    "usage: qzupdate --mirror URL --output FILE [--store DIR] [--database NAME]...\n"
    "                [--key KEY] [--list-key KEY] [--certificate FILE] [--unsigned] [--proxy URL]\n"
    "                [--ca-file FILE] [--version-record NAME] [--name-server ADDRESS]\n"
    "  --mirror       the mirror's address (http:// or https://), where NAME.cvd and NAME-N.cdiff lie\n"
    "  --output       the definition file to keep current (norquel.vdf)\n"
    "  --store        the folder of the containers and cdiffs it is compiled from\n"
    "                 (default: \"published\" beside the definition file)\n"
    "  --database     a database to keep current (default: main, daily and bytecode)\n"
    "  --key          the key of the containers' signatures, as qzvdf takes it (default: the published key)\n"
    "  --list-key     the key of the content lists' signatures (DSIG of .info), as --key (default: the published "
    "one)\n"
    "  --certificate  trusted certificates (PEM) for the signature files (.sign) beside containers and cdiffs\n"
    "                 (without it a cdiff is taken when the content list of what it makes verifies)\n"
    "  --unsigned     accept cdiffs that nothing vouches for\n"
    "  --proxy        an HTTP proxy, http://host:port (no other proxy is used)\n"
    "  --ca-file      the CAs (PEM) an HTTPS mirror's certificate is checked against (default: the system's)\n"
    "  --version-record  the DNS TXT record of the current versions, asked before the headers\n"
    "                 (default: the published record for the published mirror; none: never)\n"
    "  --name-server  the name server to ask it, IPv4[:PORT] (default: the system's)\n"
    "exit codes: 0 updated, 1 already current, 2 usage, 3 mirror unreachable, 4 mirror broken,\n"
    "            5 verification failed, 6 compile failed, 7 store not writable\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return qze::update::kUsageError;
}

// The slash stays with the folder: "defs/a.vdf" and "published" give "defs/published", while a
// bare "a.vdf" gives "published" in the working directory.
std::string Beside(const std::string& file, const std::string& name) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? name : file.substr(0, slash + 1) + name;
}

}  // namespace

// Reads the options from left to right into one UpdateSettings and hands it to a single RunUpdate
// call. A bad option ends the program before the mirror is asked anything. A repeated option
// overrides the earlier one, except --database, which adds up.
int main(int argc, char** argv) {
  qze::update::UpdateSettings settings;
  bool databases_named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The one option without a value, so it is handled before the next argument is taken as one.
    if (arg == "--unsigned") {
      settings.trust.acceptUnsigned = true;
      continue;
    }
    // An option at the end of the line has no value left. Otherwise the next argument is the
    // value, even when it starts with "--".
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--mirror") {
      settings.mirror = value;
    } else if (arg == "--output") {
      settings.output = value;
    } else if (arg == "--store") {
      settings.store = value;
    } else if (arg == "--database") {
      // The first --database drops the default list and later ones add to the new one: "--database
      // daily --database main" leaves daily and main, in that order.
      if (!databases_named) settings.databases.clear();
      databases_named = true;
      settings.databases.push_back(value);
    } else if (arg == "--key") {
      if (const std::string why = qze::compiler::ReadPublisherKey(value, &settings.trust.key); !why.empty()) {
        std::fprintf(stderr, "qzupdate: %s\n", why.c_str());
        return qze::update::kUsageError;
      }
    } else if (arg == "--list-key") {
      // Kept apart from trust.key: giving one of the two leaves the other at its default.
      if (const std::string why = qze::compiler::ReadPublisherKey(value, &settings.trust.listKey); !why.empty()) {
        std::fprintf(stderr, "qzupdate: %s\n", why.c_str());
        return qze::update::kUsageError;
      }
    } else if (arg == "--certificate") {
      // A path here also makes Run fetch the .sign file beside each container and cdiff.
      settings.trust.certificates = value;
    } else if (arg == "--proxy") {
      settings.net.proxy = value;
    } else if (arg == "--version-record") {
      settings.versionRecord = value;
    } else if (arg == "--name-server") {
      settings.resolver.nameServer = value;
    } else if (arg == "--ca-file") {
      // Opened only to learn whether it can be read. A wrong path would otherwise show up during
      // an HTTPS transfer, as an error that Failure and CodeOf lay on the mirror.
      if (std::FILE* f = std::fopen(value.c_str(), "r")) {
        std::fclose(f);
      } else {
        std::fprintf(stderr, "qzupdate: %s: cannot be read\n", value.c_str());
        return qze::update::kUsageError;
      }
      settings.net.caFile = value;
    } else {
      return Usage();
    }
  }
  // Checked after the loop since options may come in any order; the store's default also needs the
  // final output path.
  if (settings.mirror.empty() || settings.output.empty()) return Usage();
  if (settings.store.empty()) settings.store = Beside(settings.output, "published");
  const qze::update::UpdateResult result = qze::update::RunUpdate(settings);
  // Codes 0 and 1 are both good outcomes and go to stdout, so a calling script must not take every
  // nonzero exit for a failure.
  std::fprintf(result.code <= qze::update::kAlreadyCurrent ? stdout : stderr, "qzupdate: %s\n",
               result.line.c_str());
  return result.code;
}
