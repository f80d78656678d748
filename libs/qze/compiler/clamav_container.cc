#include "compiler/clamav_container.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

#include "compiler/signature_lines.h"

namespace qze::compiler {
namespace {

constexpr size_t kHeaderSize = 512;
constexpr std::string_view kMagic = "ClamAV-VDB:";

template <typename T>
bool Number(std::string_view text, T* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t DaysFromEpoch(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "DD Mon YYYY HH-MM +ZZZZ".
bool ParseBuildTime(std::string_view text, ContainerHeader* h) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned day = 0, year = 0, hour = 0, minute = 0, zone = 0;
  if (text.size() != 23 || text[2] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != '-' ||
      text[17] != ' ' || (text[18] != '+' && text[18] != '-') || !Number(text.substr(0, 2), &day) ||
      !Number(text.substr(7, 4), &year) || !Number(text.substr(12, 2), &hour) ||
      !Number(text.substr(15, 2), &minute) || !Number(text.substr(19, 4), &zone)) {
    return false;
  }
  unsigned month = 0;
  while (month < 12 && kMonths[month] != text.substr(3, 3)) ++month;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 12 || day < 1 || day > kDays[month] || year < 1980 || year > 9999 || hour > 23 || minute > 59 ||
      zone % 100 > 59 || zone > 1400) {
    return false;
  }
  h->buildDate = {static_cast<uint16_t>(year), static_cast<uint8_t>(month + 1), static_cast<uint8_t>(day)};
  const int64_t offset = (zone / 100 * 60 + zone % 100) * 60 * (text[18] == '-' ? -1 : 1);
  h->buildSeconds = DaysFromEpoch(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 - offset;
  return true;
}

bool IsHex32(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool SameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::string ReadTarMembers(std::span<const uint8_t> tar, std::vector<ContainerMember>* members,
                           uint64_t max_unpacked) {
  members->clear();
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return "out of memory";
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_none(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar.data(), tar.size()) != ARCHIVE_OK) {
    return "the container holds no tar archive";
  }
  uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return std::string("the container's archive is damaged: ") + archive_error_string(a.get());
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    if (members->size() == kMaxContainerMembers) return "the container holds too many files";
    ContainerMember m;
    const char* name = archive_entry_pathname(entry);
    m.name = name ? name : "";
    char buffer[65536];
    for (;;) {
      const la_ssize_t got = archive_read_data(a.get(), buffer, sizeof buffer);
      if (got < 0) return std::string("the container's archive is damaged: ") + archive_error_string(a.get());
      if (got == 0) break;
      total += static_cast<uint64_t>(got);
      if (total > max_unpacked) {
        return "the container unpacks to more than " + std::to_string(max_unpacked) + " bytes";
      }
      if (total > kContainerRatioFrom && total / kMaxContainerRatio > tar.size()) {
        return "the container unpacks to more than " + std::to_string(kMaxContainerRatio) + " times its size";
      }
      m.content.append(buffer, static_cast<size_t>(got));
    }
    members->push_back(std::move(m));
  }
  if (members->empty()) return "the container's archive holds no files";
  return "";
}

bool IsContainerExtension(std::string_view extension) {
  return extension == "cvd" || extension == "cld" || extension == "cud";
}

std::string HexMd5(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

std::string ParseContainerHeaderLine(std::string_view text, ContainerHeader* h) {
  *h = ContainerHeader{};
  if (!text.starts_with(kMagic)) return "not a database container (no ClamAV-VDB header)";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0' || text.back() == '\r')) text.remove_suffix(1);
  const auto f = SplitFields(text);
  if (f.size() < 8) return "the container header has too few fields";
  h->buildTime = f[1];
  if (!ParseBuildTime(f[1], h)) return "the container header has no valid build time";
  if (!Number(f[2], &h->version) || !Number(f[3], &h->signatures) || !Number(f[4], &h->level)) {
    return "the container header's version, signature count or level is not a number";
  }
  if (f[5] == "X" && f[6] == "X") {
    h->md5 = h->dsig = "X";
  } else if (IsHex32(f[5])) {
    h->md5 = f[5];
    std::transform(h->md5.begin(), h->md5.end(), h->md5.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    h->dsig = f[6];
  } else {
    return "the container header has no MD5";
  }
  h->builder = f[7];
  return "";
}

std::string ReadContainerHeader(std::span<const uint8_t> bytes, ContainerHeader* header) {
  *header = ContainerHeader{};
  if (bytes.size() < kHeaderSize) return "the container is shorter than its header";
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), kHeaderSize);
  return ParseContainerHeaderLine(text.substr(0, text.find('\0')), header);
}

std::string ReadContainer(std::span<const uint8_t> bytes, ContainerHeader* header,
                          std::vector<ContainerMember>* members, uint64_t max_unpacked) {
  members->clear();
  if (std::string e = ReadContainerHeader(bytes, header); !e.empty()) return e;
  const auto body = bytes.subspan(kHeaderSize);
  if (!header->Unsigned() && !SameHex(HexMd5(body), header->md5)) {
    return "the container's MD5 does not match its header (damaged or truncated)";
  }
  return ReadTarMembers(body, members, max_unpacked);
}

}  // namespace qze::compiler
