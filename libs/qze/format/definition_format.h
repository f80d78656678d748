// The definition file format (DEFINITIONS.md): the header of every file of a
// set, the section table of the set's payload and the records of each
// section. The compiler encodes with these functions and the engine decodes
// with them, so both sides agree byte for byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "format/byte_codec.h"

namespace qze::vdf {

inline constexpr std::array<uint8_t, 8> kMagic = {'Q', 'Z', 'V', 'D', 'F', '\r', '\n', 0x1A};
inline constexpr uint16_t kFormatVersion = 3;
inline constexpr size_t kHeaderSize = 96;
inline constexpr size_t kDigestOffset = 64;  // SHA-256 of bytes 0..63 and the payload
inline constexpr size_t kDigestSize = 32;
inline constexpr size_t kSetIdSize = 16;
inline constexpr uint8_t kSplitPartCount = 4;

struct Header {
  uint16_t formatVersion = kFormatVersion;
  uint8_t partIndex = 0;
  uint8_t partCount = 1;
  uint32_t vdfVersion = 0;  // four bytes as CmdInit reports them
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint32_t fup = 0;
  uint64_t partPayloadSize = 0;             // payload bytes that follow this header
  uint64_t setPayloadSize = 0;              // payload bytes of all parts together
  std::array<uint8_t, kSetIdSize> setId{};  // the same in every part of a set
};

enum class SectionKind : uint32_t {
  kDetections = 1,
  kNames = 2,
  kHashSignatures = 3,
  kBodySignatures = 4,
  kBlockDatabase = 5,
  kRepairRecipes = 6,
  kExtensions = 7,
  kStreamDatabase = 8,
  kAllowedHashes = 9,   // hash records of files that are never reported
  kSectionHashes = 10,  // hash records of PE sections, sized by raw size
  kLogicalSignatures = 11,
  kLogicalExpressions = 12,  // the programs the logical signatures point into
  // The confirmations of the body signatures whose literal core alone is in
  // the block database (format/confirmation_program.h).
  kCoreConfirmations = 13,
  // Block databases beyond the first, each its size (64 bits) and the
  // serialised database; a window is matched with each in turn.
  kMoreBlockDatabases = 14,
  // The boot signatures (target boot), matched against one sector at a
  // time: a block-mode database of their own, so that file scans never
  // carry them.
  kBootDatabase = 16,
  // PCRE subsignatures of logical signatures (pcre_subsignatures.h), in
  // the order of their logical signatures.
  kPcreSubsignatures = 17,
  // The container conditions of logical signatures (ContainerCondition),
  // one at most per signature, in the order of their logical signatures.
  kContainerConditions = 18,
  // Hash records of PE import tables, sized by the length of the table's
  // text (pe/import_table.h).
  kImportHashes = 19,
};

// The block database holds the body patterns whose matches are at most this
// long: they are matched in windows of the file that overlap by the longest
// of them. The stream database holds the others and is matched over the
// file as one stream.
inline constexpr uint32_t kMaxBlockOverlap = 64 * 1024;
// Before the serialised block database: the overlap and the number of
// prefilters (32 bits each). With prefilters, the block database also holds
// the part before the first unbounded gap of every stream pattern, under the
// ids that follow the body signatures'; the stream database then only needs
// to run from where the first of them matched.
inline constexpr size_t kBlockDatabasePrefix = 8;

struct Section {
  SectionKind kind;
  uint32_t count;   // records in the section (a database: its patterns)
  uint64_t offset;  // from the start of the set's payload
  uint64_t size;
};

inline constexpr uint32_t kNoRecipe = 0xFFFFFFFFu;
inline constexpr uint8_t kDetectionSuspicious = 0x01;
// Its signatures find a damaged remainder of the malware: a match is no
// finding but the warning that the file may have been destroyed.
inline constexpr uint8_t kDetectionRemnant = 0x02;
// Its boot signatures recognise a boot loader's code: a match is no
// finding, it classifies the sector as known code.
inline constexpr uint8_t kDetectionKnownBoot = 0x04;

struct Detection {
  uint8_t type = 0;   // kDetectionPattern or kDetectionCode
  uint8_t flags = 0;  // kDetectionSuspicious
  uint32_t recipe = kNoRecipe;
};
inline constexpr size_t kDetectionRecordSize = 8;

enum class HashAlgorithm : uint8_t { kMd5 = 1, kSha1 = 2, kSha256 = 3 };
inline constexpr uint64_t kAnySize = UINT64_MAX;

struct HashSignature {
  uint64_t size = 0;  // file size, or kAnySize
  uint32_t detection = 0;
  HashAlgorithm algorithm = HashAlgorithm::kMd5;
  std::array<uint8_t, 32> digest{};  // zero beyond the algorithm's length
};

size_t DigestLength(HashAlgorithm algorithm);

// A hash section holds one table per algorithm and size width: MD5, SHA-1
// and SHA-256 (in that order), each first with sizes below 0xFFFFFFFF in 32
// bits, then with the other sizes (any size included) in 64 bits. A record
// is the size, the digest at its own length and the detection index, so an
// MD5 record of an ordinary file takes 24 bytes. Each table is sorted by
// size, then digest, then detection.
inline constexpr size_t kHashTables = 6;
inline constexpr size_t kHashSectionPrefix = 32;     // six 32-bit record counts, 8 bytes zero
inline constexpr uint64_t kWideSizes = 0xFFFFFFFFu;  // the first size of the wide tables

size_t HashTableOf(HashAlgorithm algorithm, bool wide);
HashAlgorithm HashTableAlgorithm(size_t table);
inline bool HashTableWide(size_t table) { return table % 2 == 1; }
size_t HashRecordSize(size_t table);

// A little-endian integer of a record: on a little-endian machine one load,
// as the lookups of millions of records want it.
template <typename T>
T RecordInteger(const uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  } else {
    return qz::platform::LoadLe<T>(std::span(at, sizeof(T)), 0);
  }
}

// One table's records read where they lie, so that a set of millions of
// hashes is neither copied nor decoded when it loads. The bytes must outlive
// the view.
class HashTable {
 public:
  HashTable() = default;
  HashTable(const uint8_t* records, size_t count, size_t table);
  size_t size() const { return count_; }
  size_t digest_length() const { return digestLength_; }
  uint64_t SizeAt(size_t i) const {
    return sizeBytes_ == 8 ? RecordInteger<uint64_t>(At(i)) : RecordInteger<uint32_t>(At(i));
  }
  const uint8_t* DigestAt(size_t i) const { return At(i) + sizeBytes_; }
  uint32_t DetectionAt(size_t i) const { return RecordInteger<uint32_t>(At(i) + sizeBytes_ + digestLength_); }
  // The first record of `size` whose digest is not below `digest` (of
  // digest_length() bytes; null: the first record of `size` or above).
  size_t LowerBound(uint64_t size, const uint8_t* digest) const;
  // Whether record i sorts before record j.
  bool Less(size_t i, size_t j) const;
  std::span<const uint8_t> Records() const { return {records_, count_ * recordSize_}; }

 private:
  const uint8_t* At(size_t i) const { return records_ + i * recordSize_; }
  const uint8_t* records_ = nullptr;
  size_t count_ = 0;
  uint8_t sizeBytes_ = 4;
  uint8_t digestLength_ = 16;
  uint8_t recordSize_ = 24;
};

// The tables of one hash section.
struct HashSet {
  std::array<HashTable, kHashTables> tables;
  const HashTable& Table(HashAlgorithm algorithm, bool wide) const { return tables[HashTableOf(algorithm, wide)]; }
  bool empty() const;
};

// The section bytes of `hashes` (any order; invalid algorithms are not
// allowed): split into the tables and each sorted.
std::vector<uint8_t> EncodeHashSection(std::span<const HashSignature> hashes);
// The tables of a hash section of `count` records; false when the counts do
// not fill the bytes exactly. The records are not checked.
bool SplitHashSection(std::span<const uint8_t> bytes, uint32_t count, HashSet* out);

// The names section: per detection the 32-bit offset, from the section's
// start, of its name (a length byte and the name); the names follow the
// offsets one after another in detection order.
class NameTable {
 public:
  NameTable() = default;
  NameTable(std::span<const uint8_t> bytes, size_t count) : bytes_(bytes), count_(count) {}
  size_t size() const { return count_; }
  // The name of detection i: a length byte and the name.
  const uint8_t* operator[](size_t i) const;
  // The offset stored for detection i.
  uint32_t OffsetAt(size_t i) const { return RecordInteger<uint32_t>(bytes_.data() + i * 4); }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t count_ = 0;
};
std::vector<uint8_t> EncodeNames(std::span<const std::string> names);

// Fixed-size records used where they lie and decoded when asked for; the
// loader has checked that each decodes.
template <typename Record, size_t kRecordSize, bool (*kDecode)(ByteReader*, Record*)>
class RecordView {
 public:
  RecordView() = default;
  explicit RecordView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size() / kRecordSize; }
  bool empty() const { return bytes_.empty(); }
  Record operator[](size_t i) const {
    Record r{};
    ByteReader in(bytes_.subspan(i * kRecordSize, kRecordSize));
    kDecode(&in, &r);
    return r;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// The kinds of file a signature may be limited to, numbered as the published
// signature formats number them. A file may be of several (an HTML page is
// also text); FileTypeBit gives each its bit in a file's set of kinds.
enum class Target : uint8_t {
  kAny = 0,
  kPe = 1,
  kOle2 = 2,
  kHtml = 3,
  kMail = 4,
  kGraphics = 5,
  kElf = 6,
  kText = 7,
  kMachO = 9,
  kPdf = 10,
  kFlash = 11,
  kJava = 12,
  // The 512-byte first sector of a disk or partition, never a file: its
  // signatures are matched by the boot record check alone. Bit 31 of a
  // file's kinds is never set.
  kBoot = 31,
};
inline constexpr uint8_t kMaxTarget = 12;
bool IsKnownTarget(uint8_t target);
inline constexpr uint32_t FileTypeBit(Target t) { return 1u << static_cast<unsigned>(t); }

// Where a body signature's first byte may lie. The program-relative kinds
// need a PE program whose headers the engine read; in other files they never
// match.
enum class OffsetKind : uint8_t {
  kAnywhere = 0,
  kFromStart = 1,     // offset
  kFromEnd = 2,       // offset bytes before the end
  kEntryPoint = 3,    // the entry point's file offset plus offset (two's complement)
  kSectionStart = 4,  // the start of section `section` plus offset
  kLastSection = 5,   // the start of the last section plus offset
  kSectionWhole = 6,  // anywhere inside section `section`
  // At the key of one of the strings of the program's version information,
  // the match ending within that string and its padding (pe/version_info.h).
  kVersionInfo = 7,
};
inline constexpr uint8_t kMaxOffsetKind = 7;
// The matcher reports the start of every match of this signature.
inline constexpr uint8_t kBodyReportsStart = 0x01;
// A subsignature of logical signature `detection`, number `subsignature`:
// its matches are counted, never reported by themselves.
inline constexpr uint8_t kBodySubsignature = 0x02;
// The block database holds the signature's literal core; the rest of its
// pattern is confirmed by its program in the confirmation section.
inline constexpr uint8_t kBodyConfirmed = 0x04;
inline constexpr uint32_t kNoConfirmation = 0xFFFFFFFFu;

struct BodySignature {
  uint32_t detection = 0;
  Target target = Target::kAny;
  OffsetKind offsetKind = OffsetKind::kAnywhere;
  uint8_t flags = 0;
  uint32_t length = 0;        // bytes of every match when fixed, else 0
  uint8_t section = 0;        // for kSectionStart and kSectionWhole
  uint32_t subsignature = 0;  // with kBodySubsignature
  uint64_t offset = 0;        // start offset, or distance before the end
  uint64_t range = 0;         // the start may lie up to this many bytes later
  // Not stored in the record: with kBodyConfirmed, the index of its
  // confirmation among the loaded ones.
  uint32_t confirmation = kNoConfirmation;
};
inline constexpr size_t kBodyRecordSize = 32;

enum class RecipeKind : uint8_t {
  // Cut the file at the match start, then put `length` bytes found at
  // `source` bytes after the match start back at file offset `destination`.
  kCut = 1,
  // Remove `length` bytes from the match start on.
  kRemove = 2,
  // A boot sector: put back the original sector that the virus keeps at
  // `source` (track << 16 | head << 8 | sector), keeping the partition
  // table (or parameter block) of the sector as it is now.
  kBootRestore = 3,
};

struct RepairRecipe {
  RecipeKind kind = RecipeKind::kCut;
  uint32_t length = 0;
  uint64_t source = 0;
  uint64_t destination = 0;
};
inline constexpr size_t kRecipeRecordSize = 24;

inline constexpr size_t kMaxExtensionLength = 15;

// A logical signature: a detection whose subsignatures' match counts an
// expression judges once the file's pass is done. The expression is a
// program of `expressionSize` bytes at `expressionOffset` in the
// expression section (LogicalOp).
inline constexpr uint32_t kMaxSubsignatures = 64;
// A subsignature's count in one file stops here: no expression needs to
// tell larger counts apart (the compiler refuses comparisons with larger
// numbers).
inline constexpr uint32_t kMaxSubsignatureCount = 0xFFFF;
inline constexpr uint64_t kUnbounded = UINT64_MAX;
struct LogicalSignature {
  uint32_t detection = 0;
  Target target = Target::kAny;
  uint8_t subsignatures = 0;  // 1 to kMaxSubsignatures
  uint32_t expressionOffset = 0;
  uint32_t expressionSize = 0;
  uint64_t minSize = 0, maxSize = kUnbounded;          // file size
  uint64_t minEntry = 0, maxEntry = kUnbounded;        // entry point file offset
  uint64_t minSections = 0, maxSections = kUnbounded;  // number of PE sections
  bool needs_program() const {
    return minEntry != 0 || maxEntry != kUnbounded || minSections != 0 || maxSections != kUnbounded;
  }
};
inline constexpr size_t kLogicalRecordSize = 64;

// What a logical signature asks of the containers the scanned object lies
// in, given as their kinds (qze/container_types.h) from the outermost to
// the one that holds the object:
//   kContainer      kinds[0] holds the object directly; kContainerAny:
//                   the object lies in no container at all;
//   kIntermediates  the innermost `count` containers are kinds[0..count),
//                   outermost first, each kContainerAny matching any kind.
enum class ContainerMatch : uint8_t { kContainer = 1, kIntermediates = 2 };
inline constexpr size_t kMaxContainerKinds = 16;
struct ContainerCondition {
  uint32_t logical = 0;
  ContainerMatch match = ContainerMatch::kContainer;
  uint8_t count = 1;  // 1 to kMaxContainerKinds; 1 for kContainer
  std::array<uint8_t, kMaxContainerKinds> kinds{};
};
// The logical signature index (32 bits), match (8), count (8), zero (16),
// the kinds (16 bytes, zero beyond count).
inline constexpr size_t kContainerConditionRecordSize = 24;
void EncodeContainerCondition(const ContainerCondition& c, ByteWriter* out);
// False for a malformed record (match or count out of range, a kind that
// has no number).
bool DecodeContainerCondition(ByteReader* in, ContainerCondition* c);
// Whether an object in `chain` meets `c`.
bool ContainersMatch(const ContainerCondition& c, std::span<const uint8_t> chain);

// The operations of an expression program, evaluated on a stack of values
// (a truth, a match count and a count of matched subsignatures):
//   kOpSubsignature n (one byte)  pushes subsignature n
//   kOpAnd, kOpOr                 combine the two topmost values
//   kOpEqual/kOpMore/kOpLess x y  (32 bits each) replace the top by whether
//                                 its count is =, > or < x with at least y
//                                 subsignatures matched
// A program leaves exactly one value; its truth is the verdict.
enum class LogicalOp : uint8_t {
  kSubsignature = 1,
  kAnd = 2,
  kOr = 3,
  kEqual = 4,
  kMore = 5,
  kLess = 6,
};
inline constexpr size_t kMaxExpressionDepth = 64;

void EncodeHeader(const Header& header, ByteWriter* out);  // bytes 0..63
// False when the bytes are no header of this format; *version is set as soon
// as the magic matched, so a caller can tell a foreign version apart.
bool DecodeHeader(std::span<const uint8_t> bytes, Header* header, uint16_t* version);
// A part's digest: the SHA-256 of the header's bytes 0..63 followed by the
// SHA-256 of each kDigestPiece bytes of the payload (the last piece may be
// shorter), so that a loader can hash the pieces on several threads at once.
inline constexpr size_t kDigestPiece = size_t{1} << 20;
using Digest = std::array<uint8_t, kDigestSize>;
size_t DigestPieces(size_t payload_size);
// The SHA-256 of piece i of the payload; false when the digest library
// fails (out of memory).
bool ComputePieceDigest(std::span<const uint8_t> payload, size_t i, Digest* digest);
bool CombinePieceDigests(std::span<const uint8_t> header64, std::span<const Digest> pieces, Digest* digest);
// The whole computation on this thread; false as above.
bool ComputePartDigest(std::span<const uint8_t> header64, std::span<const uint8_t> payload, Digest* digest);
Digest PartDigest(std::span<const uint8_t> header64, std::span<const uint8_t> payload);

void EncodeSectionTable(std::span<const Section> sections, ByteWriter* out);
size_t SectionTableSize(size_t count);
bool DecodeSectionTable(ByteReader* in, std::vector<Section>* sections);

void EncodeDetection(const Detection& d, ByteWriter* out);
bool DecodeDetection(ByteReader* in, Detection* d);
void EncodeBody(const BodySignature& b, ByteWriter* out);
bool DecodeBody(ByteReader* in, BodySignature* b);
void EncodeRecipe(const RepairRecipe& r, ByteWriter* out);
bool DecodeRecipe(ByteReader* in, RepairRecipe* r);
void EncodeLogical(const LogicalSignature& l, ByteWriter* out);
bool DecodeLogical(ByteReader* in, LogicalSignature* l);

}  // namespace qze::vdf
