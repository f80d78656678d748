#include "readers/format_table.h"

#include "qzpack/archive_records.h"

namespace qzpack {

const FormatRow kFormatRows[] = {
    {kFormatZip, "ZIP", ".zip;.jar;.apk;.docx;.xlsx;.pptx;.odt;.ods;.odp;.epub;.xpi", 0},
    {kFormat7z, "7-Zip", ".7z", 0},
    {kFormatRar, "RAR", ".rar", 0},
    {kFormatCab, "Cabinet", ".cab", 0},
    {kFormatTar, "TAR", ".tar;.tgz;.tbz;.tbz2;.txz;.tlz;.tzst", 0},
    {kFormatCpio, "CPIO", ".cpio", 0},
    {kFormatIso9660, "ISO 9660", ".iso", 0},
    {kFormatAr, "AR", ".ar;.deb", 0},
    {kFormatXar, "XAR", ".xar;.pkg", 0},
    {kFormatLha, "LHA", ".lha;.lzh", 0},
    {kFormatWarc, "WARC", ".warc", 0},
    {kFormatRpm, "RPM", ".rpm", 0},
    {kFormatGzip, "gzip", ".gz", kFormatCompressedFile},
    {kFormatBzip2, "bzip2", ".bz2", kFormatCompressedFile},
    {kFormatXz, "xz", ".xz", kFormatCompressedFile},
    {kFormatLzma, "lzma", ".lzma", kFormatCompressedFile},
    {kFormatLzip, "lzip", ".lz", kFormatCompressedFile},
    {kFormatZstd, "Zstandard", ".zst", kFormatCompressedFile},
    {kFormatLz4, "LZ4", ".lz4", kFormatCompressedFile},
    {kFormatCompress, "compress", ".Z", kFormatCompressedFile},
    {kFormatUu, "uuencode", ".uu;.uue", kFormatCompressedFile},
    {kFormatChm, "HTML Help", ".chm", 0},
    // The DOS compress files name their extension's last letter '_'.
    {kFormatMsCompress, "MS-DOS compress", ".??_", kFormatCompressedFile},
    {kFormatMail, "Mail", ".eml;.mbox;.mbx;.nws;.mht;.mhtml", 0},
    {kFormatOle2, "OLE2", ".doc;.dot;.xls;.xlt;.ppt;.pps;.pot;.msi;.msp;.msg;.vsd;.pub;.mpp", 0},
    {kFormatPdf, "PDF", ".pdf", 0},
    {kFormatRtf, "RTF", ".rtf;.doc", 0},
    {kFormatHtml, "HTML", ".htm;.html;.xhtml;.hta;.svg", 0},
    {kFormatTnef, "TNEF", ".dat;.tnef", 0},
    {kFormatBinHex, "BinHex", ".hqx", 0},
    {kFormatSis, "SIS", ".sis", 0},
    {kFormatArj, "ARJ", ".arj", 0},
    {kFormatNsis, "NSIS", ".exe", 0},
    {kFormatAutoIt, "AutoIt", ".exe;.a3x", 0},
    {kFormatInstallShield, "InstallShield", ".exe", 0},
    {kFormatIsCabinet, "InstallShield cabinet", ".cab;.hdr", 0},
};
const uint32_t kFormatRowCount = sizeof kFormatRows / sizeof kFormatRows[0];
static_assert(sizeof kFormatRows / sizeof kFormatRows[0] == kFormatCount - 1);

const FormatRow* FindFormat(uint32_t id) {
  if (id == 0 || id >= kFormatCount) return nullptr;
  return &kFormatRows[id - 1];
}

}  // namespace qzpack
