// The resolver's side of the version record: one query of the C library's
// resolver, on a resolver state of its own so that a configured name
// server changes nothing else in the process.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <charconv>
#include <cstring>

#include "update/version_record.h"

namespace qze::update {
namespace {

// "A.B.C.D" or "A.B.C.D:PORT"; false when it is neither.
bool ReadNameServer(const std::string& text, sockaddr_in* address) {
  const size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  uint16_t port = NAMESERVER_PORT;
  if (colon != std::string::npos) {
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(begin, end, port);
    if (begin == end || ec != std::errc() || stop != end || port == 0) return false;
  }
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

struct ResolverState {
  struct __res_state state;
  bool open = false;
  ResolverState() { std::memset(&state, 0, sizeof state); }
  ~ResolverState() {
    if (open) res_nclose(&state);
  }
};

}  // namespace

std::string AskVersionRecord(const std::string& name, const ResolverSettings& settings, VersionRecord* record) {
  ResolverState resolver;
  if (res_ninit(&resolver.state) != 0) return "the resolver cannot be set up";
  resolver.open = true;
  if (!settings.nameServer.empty()) {
    sockaddr_in address;
    if (!ReadNameServer(settings.nameServer, &address)) return settings.nameServer + ": not a name server address";
    resolver.state.nsaddr_list[0] = address;
    resolver.state.nscount = 1;
  }
  resolver.state.retrans = settings.timeoutSeconds;
  resolver.state.retry = settings.attempts;
  unsigned char answer[kMaxAnswerBytes];
  const int length = res_nquery(&resolver.state, name.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer);
  if (length < 0) return name + ": no answer (" + hstrerror(resolver.state.res_h_errno) + ")";
  // A longer answer was cut to the buffer: what is in it is read.
  const size_t size = std::min(static_cast<size_t>(length), sizeof answer);
  if (std::string why = ReadVersionAnswer({answer, size}, record); !why.empty()) return name + ": " + why;
  return "";
}

}  // namespace qze::update
