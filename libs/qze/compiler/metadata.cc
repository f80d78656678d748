#include "compiler/metadata.h"

#include <charconv>
#include <vector>

#include "compiler/signature_lines.h"
#include "qze/engine_records.h"

namespace qze::compiler {
namespace {

constexpr uint32_t kBootSectorSize = 512;

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* value) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

bool ParseVersion(std::string_view text, uint32_t* bytes) {
  uint64_t part[4];
  for (int i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !ParseUnsigned(text.substr(0, dot), 255, &part[i])) {
      return false;
    }
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  // Printed as the third, second, first and fourth byte (byte 0 the lowest).
  *bytes = static_cast<uint32_t>(part[2] | part[1] << 8 | part[0] << 16 | part[3] << 24);
  return true;
}

bool ParseDate(std::string_view text, Date* date) {
  uint64_t y, m, d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseUnsigned(text.substr(0, 4), 9999, &y) ||
      !ParseUnsigned(text.substr(5, 2), 12, &m) || !ParseUnsigned(text.substr(8, 2), 31, &d) || y < 1980 || m < 1 ||
      d < 1) {
    return false;
  }
  static constexpr uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return false;
  *date = {static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
  return true;
}

bool ParseRecipe(std::span<const std::string_view> w, vdf::RepairRecipe* recipe) {
  uint64_t n;
  if (w.size() == 2 && w[0] == "remove" && ParseUnsigned(w[1], UINT32_MAX, &n) && n > 0) {
    *recipe = {vdf::RecipeKind::kRemove, static_cast<uint32_t>(n), 0, 0};
    return true;
  }
  if (w.size() == 7 && w[0] == "boot" && w[1] == "track" && w[3] == "head" && w[5] == "sector") {
    uint64_t track, head, sector;
    if (!ParseUnsigned(w[2], 0xFFFF, &track) || !ParseUnsigned(w[4], 0xFF, &head) ||
        !ParseUnsigned(w[6], 0xFF, &sector) || sector == 0) {
      return false;
    }
    *recipe = {vdf::RecipeKind::kBootRestore, kBootSectorSize, track << 16 | head << 8 | sector, 0};
    return true;
  }
  if (w.empty() || w[0] != "cut") return false;
  *recipe = {vdf::RecipeKind::kCut, 0, 0, 0};
  if (w.size() == 1) return true;
  uint64_t source, destination;
  if (w.size() != 7 || w[1] != "restore" || w[3] != "from" || w[5] != "to" ||
      !ParseUnsigned(w[2], UINT32_MAX, &n) || n == 0 || !ParseUnsigned(w[4], UINT64_MAX, &source) ||
      !ParseUnsigned(w[6], UINT64_MAX, &destination)) {
    return false;
  }
  *recipe = {vdf::RecipeKind::kCut, static_cast<uint32_t>(n), source, destination};
  return true;
}

template <typename T>
bool SetOnce(std::optional<T>* slot, const T& value, std::string* error) {
  if (slot->has_value()) {
    *error = "given twice";
    return false;
  }
  *slot = value;
  return true;
}

}  // namespace

bool ParseMetadataLine(std::string_view line, const SourceLocation& where, Metadata* meta, std::string* error) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const auto w = Words(line);
  if (w.empty()) return true;
  const std::string_view keyword = w[0];
  uint64_t number;
  if (keyword == "version") {
    uint32_t bytes;
    if (w.size() != 2 || !ParseVersion(w[1], &bytes)) {
      *error = "version A.B.C.D expected, each part 0 to 255";
      return false;
    }
    return SetOnce(&meta->vdfVersion, bytes, error);
  }
  if (keyword == "date") {
    Date date;
    if (w.size() != 2 || !ParseDate(w[1], &date)) {
      *error = "date YYYY-MM-DD expected, a real day from 1980 on";
      return false;
    }
    return SetOnce(&meta->date, date, error);
  }
  if (keyword == "fup") {
    if (w.size() != 2 || !ParseUnsigned(w[1], UINT32_MAX, &number)) {
      *error = "fup NUMBER expected";
      return false;
    }
    return SetOnce(&meta->fup, static_cast<uint32_t>(number), error);
  }
  if (keyword == "extensions") {
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i].size() > vdf::kMaxExtensionLength) {
        *error = "an extension has at most 15 characters";
        return false;
      }
      meta->extensions.emplace_back(w[i]);
    }
    return true;
  }
  if (keyword != "detection" && keyword != "repair") {
    *error = "unknown statement '" + std::string(keyword) + "'";
    return false;
  }
  if (w.size() < 2 || !IsValidDetectionName(w[1])) {
    *error = "detection name expected";
    return false;
  }
  auto [it, fresh] = meta->detections.try_emplace(std::string(w[1]));
  DetectionMeta& d = it->second;
  if (fresh) d.where = where;
  if (keyword == "repair") {
    vdf::RepairRecipe recipe;
    if (!ParseRecipe(std::span(w).subspan(2), &recipe)) {
      *error =
          "repair NAME cut [restore LENGTH from OFFSET to DESTINATION], repair NAME remove LENGTH "
          "or repair NAME boot track T head H sector S";
      return false;
    }
    return SetOnce(&d.recipe, recipe, error);
  }
  for (size_t i = 2; i < w.size(); ++i) {
    if (w[i] == "code") {
      d.type = kDetectionCode;
    } else if (w[i] == "pattern") {
      d.type = kDetectionPattern;
    } else if (w[i] == "suspicious") {
      d.suspicious = true;
    } else if (w[i] == "remnant") {
      d.remnant = true;
    } else if (w[i] == "known") {
      d.knownBoot = true;
    } else {
      *error = "code, pattern, suspicious, remnant or known expected";
      return false;
    }
  }
  return true;
}

}  // namespace qze::compiler
