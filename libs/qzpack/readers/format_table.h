// The formats the library reads: their ids, names and extensions, and which
// reader family reads them. A use list is a set of these formats.
#pragma once

#include <cstdint>

namespace qzpack {

enum FormatId : uint32_t {
  kFormatZip = 1,
  kFormat7z,
  kFormatRar,
  kFormatCab,
  kFormatTar,
  kFormatCpio,
  kFormatIso9660,
  kFormatAr,
  kFormatXar,
  kFormatLha,
  kFormatWarc,
  kFormatRpm,
  kFormatGzip,
  kFormatBzip2,
  kFormatXz,
  kFormatLzma,
  kFormatLzip,
  kFormatZstd,
  kFormatLz4,
  kFormatCompress,
  kFormatUu,
  kFormatChm,
  kFormatMsCompress,  // SZDD and KWAJ
  kFormatMail,        // single messages, mbox files, news articles
  kFormatOle2,        // compound files
  kFormatPdf,
  kFormatRtf,
  kFormatHtml,
  kFormatTnef,
  kFormatBinHex,
  kFormatSis,
  kFormatArj,
  kFormatNsis,
  kFormatAutoIt,  // compiled scripts: the AutoIt program with its script, or the bare script
  kFormatInstallShield,  // setup programs with their files appended
  kFormatIsCabinet,      // InstallShield cabinets and their header files
  kFormatCount
};

struct FormatRow {
  FormatId id;
  const char* name;
  const char* extensions;  // with dots, joined by ';'
  uint32_t flags;          // kFormat* bits of archive_records.h
};

// One row per format, in id order.
extern const FormatRow kFormatRows[];
extern const uint32_t kFormatRowCount;

// A set of formats, one bit per id.
using FormatSet = uint64_t;
inline constexpr FormatSet FormatBit(FormatId id) { return FormatSet{1} << id; }
inline bool HasFormat(FormatSet set, FormatId id) { return (set & FormatBit(id)) != 0; }

const FormatRow* FindFormat(uint32_t id);

}  // namespace qzpack
