/*
 * Turns the configuration text into a ServiceConfig, driven by a table that pairs each key with a
 * setter. ParseConfig cuts the text into lines, strips comments and blanks, looks the key up and
 * hands the rest of the line to its setter, which checks the value and stores it. Setters answer
 * false for a bad value and leave the error text to ParseConfig. Reading stops at the first bad
 * line, with the settings of earlier lines already stored, so a caller must look at the result
 * before using the config.
 */
#include "config.h"

#include <charconv>
#include <limits>

namespace qz::service {
namespace {

using Setter = bool (*)(std::string_view value, ServiceConfig* config);

// The whole text has to be the number: from_chars skips no leading blanks and takes no '+', and
// the check of `end` refuses a rest, as in "10x". Empty text and a value too large for long long
// fail through `ec`. *out is written only on success.
bool ParseNumber(std::string_view text, long long low, long long high, long long* out) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  *out = value;
  return true;
}

// The comparison is exact, so "Yes" or "TRUE" is refused.
bool ParseBool(std::string_view text, bool* out) {
  if (text == "yes" || text == "true" || text == "1") {
    *out = true;
  } else if (text == "no" || text == "false" || text == "0") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// The field and its range are template arguments, so each table row gets a plain function that
// fits Setter. The range must stay within int, or the cast would change the value.
template <int ServiceConfig::*Field, long long Low, long long High>
bool SetInt(std::string_view value, ServiceConfig* config) {
  long long n = 0;
  if (!ParseNumber(value, Low, High, &n)) return false;
  config->*Field = static_cast<int>(n);
  return true;
}

template <bool ServiceConfig::*Field>
bool SetBool(std::string_view value, ServiceConfig* config) {
  return ParseBool(value, &(config->*Field));
}

template <std::string ServiceConfig::*Field>
bool SetString(std::string_view value, ServiceConfig* config) {
  config->*Field = std::string(value);
  return true;
}

// Read in base 8, with or without a leading zero: "660" and "0660" both give 0660, while "680"
// stops at the 8 and is refused. The limit 0777 keeps out the setuid, setgid and sticky bits.
bool SetMode(std::string_view value, ServiceConfig* config) {
  unsigned mode = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mode, 8);
  if (ec != std::errc() || end != value.data() + value.size() || mode > 0777) return false;
  config->nLocalSocketMode = mode;
  return true;
}

// The flag tells an explicit "TCPSocket 0" from a file that never names the key, as both leave the
// port at 0.
bool SetTcpPort(std::string_view value, ServiceConfig* config) {
  long long port = 0;
  if (!ParseNumber(value, 0, 65535, &port)) return false;
  config->wTcpPort = static_cast<uint16_t>(port);
  config->fTcpPortGiven = true;
  return true;
}

// Appends, so each repeated line adds an address; for the other keys that store a value, a later
// line replaces the earlier one.
bool AddTcpAddr(std::string_view value, ServiceConfig* config) {
  config->aTcpAddr.emplace_back(value);
  return true;
}

bool SetStreamMax(std::string_view value, ServiceConfig* config) {
  return ParseSize(value, &config->qwStreamMaxLength) && config->qwStreamMaxLength > 0;
}

// Accepted as clamd.conf has them, with nothing to do here: this daemon
// never forks and always loads a new set beside the old one.
bool Accept(std::string_view, ServiceConfig*) { return true; }

struct Key {
  std::string_view name;
  Setter set;
};

constexpr int kMaxSeconds = 24 * 3600;

// A new key needs just a row here, with a name no other row has. Names are matched exactly,
// including case.
const Key kKeys[] = {
    {"LocalSocket", SetString<&ServiceConfig::szLocalSocket>},
    {"LocalSocketMode", SetMode},
    {"FixStaleSocket", Accept},
    {"TCPSocket", SetTcpPort},
    {"TCPAddr", AddTcpAddr},
    {"MaxConnectionQueueLength", SetInt<&ServiceConfig::nBacklog, 1, 65535>},
    {"StreamMaxLength", SetStreamMax},
    {"MaxThreads", SetInt<&ServiceConfig::nMaxThreads, 1, 1024>},
    {"MaxQueue", SetInt<&ServiceConfig::nMaxQueue, 1, 65535>},
    {"MaxConnections", SetInt<&ServiceConfig::nMaxConnections, 1, 65535>},
    {"ReadTimeout", SetInt<&ServiceConfig::nReadTimeout, 1, kMaxSeconds>},
    {"CommandReadTimeout", SetInt<&ServiceConfig::nCommandReadTimeout, 1, kMaxSeconds>},
    {"IdleTimeout", SetInt<&ServiceConfig::nIdleTimeout, 1, kMaxSeconds>},
    {"SendBufTimeout", SetInt<&ServiceConfig::nSendBufTimeout, 1, 600000>},
    {"PidFile", SetString<&ServiceConfig::szPidFile>},
    {"User", SetString<&ServiceConfig::szUser>},
    {"LogFile", SetString<&ServiceConfig::szLogFile>},
    {"LogTime", SetBool<&ServiceConfig::fLogTime>},
    {"LogClean", SetBool<&ServiceConfig::fLogClean>},
    {"LogVerbose", SetBool<&ServiceConfig::fLogVerbose>},
    {"DatabaseDirectory", SetString<&ServiceConfig::szDatabaseDirectory>},
    {"TemporaryDirectory", SetString<&ServiceConfig::szTemporaryDirectory>},
    {"SelfCheck", SetInt<&ServiceConfig::nSelfCheck, 0, kMaxSeconds>},
    {"ScanArchive", SetBool<&ServiceConfig::fScanArchive>},
    {"AllowAllMatchScan", SetBool<&ServiceConfig::fAllowAllMatchScan>},
    {"EnableShutdownCommand", SetBool<&ServiceConfig::fEnableShutdownCommand>},
    {"EnableReloadCommand", SetBool<&ServiceConfig::fEnableReloadCommand>},
    {"Foreground", Accept},
    {"ConcurrentDatabaseReload", Accept},
};

// Dropping '\r' at the end lets files with CRLF line ends be read.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParseSize(std::string_view text, uint64_t* bytes) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K': unit = 1ull << 10; break;
      case 'm':
      case 'M': unit = 1ull << 20; break;
      case 'g':
      case 'G': unit = 1ull << 30; break;
      default: break;
    }
    // Only a recognised unit letter is cut off. "10M" becomes "10" and gives 10 * 1048576 =
    // 10485760; a lone "M" leaves empty text, which ParseNumber refuses.
    if (unit != 1) text.remove_suffix(1);
  }
  long long value = 0;
  // The limit is 2^33 - 1 = 8589934591, whatever the unit, so that even with 'G' the product stays
  // below 2^63 and cannot overflow.
  if (!ParseNumber(text, 0, std::numeric_limits<long long>::max() / (1ll << 30), &value)) return false;
  *bytes = static_cast<uint64_t>(value) * unit;
  return true;
}

int ParseConfig(std::string_view text, ServiceConfig* config, std::string* error) {
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    // The last line may lack its '\n'. Without the npos case, cut + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    // A '#' counts anywhere in the line, so a value cannot contain one: "/tmp/a#b" is read as
    // "/tmp/a".
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    // Only the first blank separates; later ones belong to the value, so a path may contain
    // spaces.
    const size_t space = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (k.name == name) key = &k;
    }
    if (key == nullptr) {
      *error = "unknown key " + std::string(name);
      return lineNumber;
    }
    // The check for an empty value comes before the setter, so keys that Accept ignores need a
    // value too.
    if (value.empty() || !key->set(value, config)) {
      *error = "bad value for " + std::string(name);
      return lineNumber;
    }
  }
  return 0;
}

}  // namespace qz::service
