// The boundary between the scanner program and the scan engine library: the
// one entry point, its command numbers, the records the commands exchange,
// the callback, and the codes and bits the engine answers with.
//
// Records that hold pointers follow the platform's natural alignment; their
// 32-bit layout is asserted below. Records without pointers (boot, memory)
// are packed and identical on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qze {

struct EngineRequest;

// The engine's single export. `context` is the program's zeroed working
// memory of CmdContextSize bytes (null for that command only); `record` is the
// command's record, or for CmdSetDebugBits the bits themselves. 0 = success.
using QzeProcFunction = uint16_t (*)(void* context, void* record, uint32_t command);
inline constexpr char kQzeProcName[] = "QzeProc";

// ---- Commands ---------------------------------------------------------------

// CmdScanFile fills the request's out fields. CmdRepairFile scans the file
// again and removes what it finds, answering wStatus (and wOsError); it asks
// the callback for a temporary name (CbTempName), gives it back
// (CbFreeTempName) before it returns, and leaves pszTempName as it was.
//
// Threads: after CmdInit, CmdScanFile, CmdScanOpenFile and CmdRepairFile
// may be sent from several threads at once on one context, each with a
// request of its own.
// The loaded definitions are shared read-only; what one scan needs (matcher
// state, read buffers, digests, inner objects) is private to that call. The
// callback is then called on the thread that sent the command. Every other
// command, CmdInit, CmdSetDebugBits and CmdShutdown among them, is sent
// while no scan or repair runs.
inline constexpr uint32_t CmdScanFile = 2;         // EngineRequest
inline constexpr uint32_t CmdRepairFile = 3;       // the same EngineRequest
inline constexpr uint32_t CmdCheckBoot = 4;        // BootRequest
inline constexpr uint32_t CmdRepairBoot = 5;       // the BootRequest the check filled
inline constexpr uint32_t CmdScanMemory = 7;       // MemoryRequest
inline constexpr uint32_t CmdHardDiskCount = 12;   // one byte, 0 before the call
inline constexpr uint32_t CmdContextSize = 14;     // null record, null context
inline constexpr uint32_t CmdListVirusNames = 15;  // VirusNameList
inline constexpr uint32_t CmdSetDebugBits = 23;    // the bits in the record's place
inline constexpr uint32_t CmdListExtensions = 25;  // ExtensionList
inline constexpr uint32_t CmdShutdown = 301;       // null record; last call
inline constexpr uint32_t CmdInit = 310;           // EngineInitRequest
// CmdScanFile of a file the caller has opened already (OpenFileRequest): the
// engine reads that descriptor, so the answer is about the very file the
// caller opened, whatever its path names meanwhile, and the file costs no
// second open or look at its size. Threads and callback as CmdScanFile.
inline constexpr uint32_t CmdScanOpenFile = 330;
// CmdScanOpenFile (NamedOpenFileRequest) that also hands out the finding's
// name whole: szDetection holds at most 31 bytes of it, and the published
// collections have names up to 255 bytes long that differ only after the
// 31st. With hFile -1 the engine opens pszPath itself, as for CmdScanFile.
// Threads and callback as CmdScanFile.
inline constexpr uint32_t CmdScanOpenFileNamed = 331;
// CmdScanOpenFileNamed (ContainedOpenFileRequest) of an object that lies in
// containers (a member of an archive, of a mail message, of a PDF): the
// engine judges the logical signatures that ask for the container kind by
// the chain it is given. CmdScanOpenFileNamed judges an object as one that
// lies in no container. Threads and callback as CmdScanFile.
inline constexpr uint32_t CmdScanOpenFileContained = 332;
// CmdScanOpenFileContained of bytes in the caller's memory
// (MemoryScanRequest) in place of a file: an archive member extracted into
// memory is scanned without a file of its own. pszPath and pszName name the
// object (pszPath is never opened); hFile is -1. Threads and callback as
// CmdScanFile.
inline constexpr uint32_t CmdScanMemoryContained = 333;

// Results of QzeProc other than the status codes that CmdInit answers.
inline constexpr uint16_t kResultOk = 0;
inline constexpr uint16_t kResultBadRequest = 1;    // null or unready context, bad record
inline constexpr uint16_t kResultNotSupported = 2;  // unknown command, or none on this platform

// CmdInit answers 0 or one of these; the program turns them into fatal errors.
inline constexpr uint16_t kInitCannotOpen = 3;
inline constexpr uint16_t kInitCannotRead = 4;
inline constexpr uint16_t kInitDestroyed = 5;  // truncated, check failed, inconsistent
inline constexpr uint16_t kInitWrongVersion = 6;
inline constexpr uint16_t kInitOutOfMemory = 8;
// The engine's checks of its own file; this engine has none and never
// answers them, but the program knows what they mean.
inline constexpr uint16_t kInitSelfModified = 9;
inline constexpr uint16_t kInitSelfCheckFailed = 10;

// The version of EngineInitRequest that this boundary speaks.
inline constexpr uint16_t kEngineInitVersion = 8;

// The debug bits of CmdSetDebugBits, one per test option -d5 to -d9. This
// engine acts on kDebugTraceFindings alone: every finding also names the
// signature and offset that found it, through the callback's CbPrintText.
// It accepts the reserved bits and does nothing with them.
inline constexpr uint32_t kDebugTraceFindings = 0x01;
inline constexpr uint32_t kDebugReserved02 = 0x02;
inline constexpr uint32_t kDebugReserved04 = 0x04;
inline constexpr uint32_t kDebugReserved08 = 0x08;
inline constexpr uint32_t kDebugReserved10 = 0x10;

// ---- Callback ---------------------------------------------------------------

// The program's callback, called synchronously during CmdScanFile and
// CmdRepairFile. Returns 0, or 2 on failure and for any type it does not know.
using EngineCallback = int (*)(uint32_t type, EngineRequest* request, void* data);

// Allocates a fresh wide temporary file name in the program's temporary
// directory and stores it in the request's pszTempName.
inline constexpr uint32_t CbTempName = 1;
// Prints OEM text `data` for the request's file.
inline constexpr uint32_t CbPrintText = 2;
// Prints wide text `data` as a message line.
inline constexpr uint32_t CbPrintMessage = 3;
// Frees the name that CbTempName stored and sets pszTempName to null.
inline constexpr uint32_t CbFreeTempName = 9;

inline constexpr int kCallbackOk = 0;
inline constexpr int kCallbackFailed = 2;

// ---- File scan --------------------------------------------------------------

// Scan flags (wFlags), set by the program from its settings.
inline constexpr uint16_t kScanRepair = 0x0001;
inline constexpr uint16_t kScanVerbose = 0x0002;
inline constexpr uint16_t kScanPacked = 0x0008;
inline constexpr uint16_t kScanMacroDeleteAll = 0x0040;
inline constexpr uint16_t kScanDefaultSelection = 0x0080;
inline constexpr uint16_t kScanMacroHeuristic = 0x1000;
inline constexpr uint16_t kScanHeuristicLow = 0x2000;
inline constexpr uint16_t kScanHeuristicMedium = 0x4000;
inline constexpr uint16_t kScanHeuristicHigh = 0x8000;

// wDetectionType: what kind of finding the name describes.
inline constexpr uint16_t kDetectionPattern = 0;
inline constexpr uint16_t kDetectionCode = 1;

// wStatus of CmdScanFile and CmdRepairFile.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusCannotOpen = 13;
inline constexpr uint16_t kStatusReadError = 14;
inline constexpr uint16_t kStatusWriteError = 15;
inline constexpr uint16_t kStatusTempCreate = 16;
inline constexpr uint16_t kStatusTempRead = 17;
inline constexpr uint16_t kStatusTempWrite = 18;
// The engine's own: a repair was asked for but the file holds nothing that
// the definitions know how to remove (any more).
inline constexpr uint16_t kStatusNotRepairable = 22;

// Warning bits (dwWarnings).
inline constexpr uint32_t kWarnAccessDenied = 0x001;
inline constexpr uint32_t kWarnBadLength = 0x002;
inline constexpr uint32_t kWarnBadDateTime = 0x004;
inline constexpr uint32_t kWarnComTooLarge = 0x008;
inline constexpr uint32_t kWarnBadStart = 0x010;
inline constexpr uint32_t kWarnBadExeHeader = 0x020;
inline constexpr uint32_t kWarnDestroyed = 0x040;
inline constexpr uint32_t kWarnOle2Corrupt = 0x080;
// With a detection: the finding is suspicious rather than an alert.
inline constexpr uint32_t kWarnMacroVirus = 0x100;

// Information bits (dwInfo).
inline constexpr uint32_t kInfoBootImage = 0x001;
inline constexpr uint32_t kInfoMacros = 0x020;
inline constexpr uint32_t kInfoMacrosDeleted = 0x080;
inline constexpr uint32_t kInfoMailbox = 0x200;
// An unpacking stub of the object was emulated: the scan took an
// emulation's time, which the program counts against its budget of a file.
inline constexpr uint32_t kInfoEmulated = 0x400;

inline constexpr size_t kDetectionNameSize = 32;

// One file scan or repair; zeroed by the program, then the "in" fields set.
struct EngineRequest {
  const wchar_t* pszPath;                // in: path to open
  const wchar_t* pszName;                // in: object name (= path for plain files)
  wchar_t* pszTempName;                  // in: fresh temporary file name
  uint8_t abReserved12[12];              // zero
  uint16_t wFlags;                       // in: scan flags
  uint16_t wReserved26;                  // zero
  uint32_t fFound;                       // out: nonzero = detection
  char szDetection[kDetectionNameSize];  // out: OEM name, NUL-ended
  uint16_t wDetectionType;               // out: kDetectionPattern or kDetectionCode
  uint16_t wRepairable;                  // out: nonzero = CmdRepairFile can remove it
  uint16_t wStatus;                      // out: kStatusOk or a status code
  uint16_t wOsError;                     // out: system error number with the status
  uint32_t dwWarnings;                   // out: warning bits
  uint32_t dwInfo;                       // out: information bits
  void* pEntry;                          // in: the program's FileEntry, null for members
  uint32_t dwReserved84;                 // zero
};

// CmdScanOpenFile; zeroed by the program, then the "in" fields set.
struct OpenFileRequest {
  EngineRequest request;  // in and out as for CmdScanFile; pszPath names the file
                          // (the checks, and what is looked at again by path)
  int32_t hFile;          // in: a descriptor open for reading; read with positioned
                          // reads only, never closed by the engine
  uint32_t dwReserved;    // zero
  uint64_t qwSize;        // in: the file's size when it was opened
};

// CmdScanOpenFileNamed; zeroed by the program, then the "in" fields of
// `opened` set.
struct NamedOpenFileRequest {
  OpenFileRequest opened;      // in and out as for CmdScanOpenFile
  const uint8_t* pbDetection;  // out: with a finding of a signature, its name whole: a
                               // length byte (1 to 255) and that many OEM bytes, held by
                               // the engine until the next CmdInit or CmdShutdown; null
                               // otherwise (szDetection holds the name of any other finding whole)
};

// CmdScanOpenFileContained; zeroed by the program, then the "in" fields set.
struct ContainedOpenFileRequest {
  NamedOpenFileRequest named;   // in and out as for CmdScanOpenFileNamed
  const uint8_t* pbContainers;  // in: dwContainers kinds (container_types.h), from
                                // the outermost container to the one that holds the object
  uint32_t dwContainers;        // in: 0 (no container) to kMaxContainerChain
  uint32_t dwReserved;          // zero
};

// CmdScanMemoryContained; zeroed by the program, then the "in" fields set.
struct MemoryScanRequest {
  ContainedOpenFileRequest contained;  // in and out as for CmdScanOpenFileContained; hFile -1
  const uint8_t* pbData;               // in: the object's bytes, read only while the call runs
  uint64_t qwDataSize;                 // in: how many
};

// ---- Initialisation ---------------------------------------------------------

// CmdInit; zeroed by the program, then the "in" fields set.
struct EngineInitRequest {
  uint16_t wReserved0;                 // in: 0
  uint16_t wVersion;                   // in: kEngineInitVersion
  const wchar_t* pszEnginePath;        // in: full path of the engine library
  const wchar_t* const* ppszVdfFiles;  // in: definition file paths, null-ended
  EngineCallback pfnCallback;          // in: the program's callback
  uint32_t dwVdfVersion;               // out: definition version, four bytes
  uint16_t wVdfYear;                   // out: creation year, full number
  uint8_t bVdfMonth;                   // out: 1 to 12
  uint8_t bVdfDay;                     // out: 1 to 31
  uint32_t adwUnused24[3];             // out: not used
  uint32_t dwFup;                      // out: FUP number
  uint32_t dwUnused40;                 // out: not used
  uint32_t dwReserved44;               // 0
};

// The output bytes of EngineInitRequest from dwVdfVersion to dwUnused40, as
// the program keeps them after a successful CmdInit.
struct VdfInfo {
  uint32_t dwVdfVersion;
  uint16_t wVdfYear;
  uint8_t bVdfMonth;
  uint8_t bVdfDay;
  uint32_t adwUnused24[3];
  uint32_t dwFup;
  uint32_t dwUnused40;
};

// ---- Lists ------------------------------------------------------------------

// CmdListVirusNames; zeroed by the program. The names belong to the engine
// and stay valid until CmdShutdown; each is a length byte and that many bytes.
struct VirusNameList {
  uint32_t dwReserved0;
  uint32_t dwCount;
  const uint8_t* const* ppNames;
};

// CmdListExtensions; zeroed by the program. The block belongs to the engine:
// wCount entries, each a length byte and that many OEM characters.
struct ExtensionList {
  uint16_t wReserved0;
  uint16_t wCount;
  const uint8_t* pEntries;
};

// ---- Boot records and memory (packed, little endian) -----------------------

#pragma pack(push, 1)

// CmdCheckBoot and CmdRepairBoot.
struct BootRequest {
  uint16_t wDrive;  // in: 0 = A:, ...; 0x80 + n = master boot record of hard disk n
  uint8_t abReserved2[4];
  uint32_t fFound;                       // out
  char szDetection[kDetectionNameSize];  // out: OEM name, NUL-ended
  uint16_t wIsCode;                      // out: nonzero = the virus's code, 0 = a detection pattern
  uint16_t wRepairable;                  // out
  uint16_t wStatus;                      // out: 0 or kBootStatus*
  uint16_t wOsError;                     // out: with kBootStatusCannotRead and kBootStatusCannotWrite
  uint32_t dwWarnings;                   // out: kBootWarn* bits
  uint32_t dwClass;                      // out: low two bits are a kBootClass* value
  uint8_t abSector[512];                 // out: the sector's content
  uint8_t abUnused570[512];
  uint16_t wTrack;  // out: where the virus was found
  uint8_t bHead;
  uint8_t bSector;
};

inline constexpr uint16_t kBootStatusCannotRead = 19;
inline constexpr uint16_t kBootStatusCannotWrite = 20;
inline constexpr uint16_t kBootStatusBadOriginalPattern = 21;

inline constexpr uint32_t kBootWarnNotBootRecord = 1;
inline constexpr uint32_t kBootWarnNoBootPattern = 2;
inline constexpr uint32_t kBootWarnPartitionsDiffer = 8;
inline constexpr uint32_t kBootWarnParameterBlocksDiffer = 16;

inline constexpr uint32_t kBootClassNone = 0;
inline constexpr uint32_t kBootClassKnownCode = 1;
inline constexpr uint32_t kBootClassUnknown = 2;
inline constexpr uint32_t kBootClassConstant = 3;

// CmdScanMemory.
struct MemoryRequest {
  uint16_t wOne;   // in: 1
  uint16_t wZero;  // in: 0
  uint8_t abReserved4[2];
  uint32_t fFound;       // out
  char szDetection[42];  // out: OEM name, NUL-ended
  uint32_t dwAddress;    // out: where the pattern was found
};

#pragma pack(pop)

// ---- Layout -----------------------------------------------------------------

static_assert(offsetof(EngineRequest, pszName) > offsetof(EngineRequest, pszPath));
static_assert(offsetof(EngineRequest, pszTempName) > offsetof(EngineRequest, pszName));
static_assert(offsetof(EngineRequest, abReserved12) > offsetof(EngineRequest, pszTempName));
static_assert(offsetof(EngineRequest, wFlags) > offsetof(EngineRequest, abReserved12));
static_assert(offsetof(EngineRequest, fFound) > offsetof(EngineRequest, wFlags));
static_assert(offsetof(EngineRequest, szDetection) > offsetof(EngineRequest, fFound));
static_assert(offsetof(EngineRequest, wDetectionType) > offsetof(EngineRequest, szDetection));
static_assert(offsetof(EngineRequest, wRepairable) > offsetof(EngineRequest, wDetectionType));
static_assert(offsetof(EngineRequest, wStatus) > offsetof(EngineRequest, wRepairable));
static_assert(offsetof(EngineRequest, wOsError) > offsetof(EngineRequest, wStatus));
static_assert(offsetof(EngineRequest, dwWarnings) > offsetof(EngineRequest, wOsError));
static_assert(offsetof(EngineRequest, dwInfo) > offsetof(EngineRequest, dwWarnings));
static_assert(offsetof(EngineRequest, pEntry) > offsetof(EngineRequest, dwInfo));
static_assert(offsetof(EngineRequest, dwReserved84) > offsetof(EngineRequest, pEntry));

// The callback is handed &OpenFileRequest::request as the request.
static_assert(offsetof(OpenFileRequest, request) == 0);
static_assert(offsetof(OpenFileRequest, hFile) >= sizeof(EngineRequest));
static_assert(offsetof(OpenFileRequest, qwSize) > offsetof(OpenFileRequest, dwReserved));
static_assert(offsetof(NamedOpenFileRequest, opened) == 0);
static_assert(offsetof(ContainedOpenFileRequest, named) == 0);
static_assert(offsetof(ContainedOpenFileRequest, dwContainers) > offsetof(ContainedOpenFileRequest, pbContainers));

static_assert(offsetof(EngineInitRequest, wVersion) > offsetof(EngineInitRequest, wReserved0));
static_assert(offsetof(EngineInitRequest, pszEnginePath) > offsetof(EngineInitRequest, wVersion));
static_assert(offsetof(EngineInitRequest, ppszVdfFiles) > offsetof(EngineInitRequest, pszEnginePath));
static_assert(offsetof(EngineInitRequest, pfnCallback) > offsetof(EngineInitRequest, ppszVdfFiles));
static_assert(offsetof(EngineInitRequest, dwVdfVersion) > offsetof(EngineInitRequest, pfnCallback));
static_assert(offsetof(EngineInitRequest, wVdfYear) > offsetof(EngineInitRequest, dwVdfVersion));
static_assert(offsetof(EngineInitRequest, bVdfMonth) > offsetof(EngineInitRequest, wVdfYear));
static_assert(offsetof(EngineInitRequest, bVdfDay) > offsetof(EngineInitRequest, bVdfMonth));
static_assert(offsetof(EngineInitRequest, adwUnused24) > offsetof(EngineInitRequest, bVdfDay));
static_assert(offsetof(EngineInitRequest, dwFup) > offsetof(EngineInitRequest, adwUnused24));
static_assert(offsetof(EngineInitRequest, dwUnused40) > offsetof(EngineInitRequest, dwFup));
static_assert(offsetof(EngineInitRequest, dwReserved44) > offsetof(EngineInitRequest, dwUnused40));
// VdfInfo is the contiguous output block of EngineInitRequest.
static_assert(sizeof(VdfInfo) == 28);
static_assert(offsetof(EngineInitRequest, dwReserved44) - offsetof(EngineInitRequest, dwVdfVersion) ==
              sizeof(VdfInfo));
static_assert(offsetof(EngineInitRequest, dwFup) - offsetof(EngineInitRequest, dwVdfVersion) ==
              offsetof(VdfInfo, dwFup));

static_assert(offsetof(VirusNameList, dwCount) == 4);
static_assert(offsetof(VirusNameList, ppNames) > offsetof(VirusNameList, dwCount));
static_assert(offsetof(ExtensionList, wCount) == 2);
static_assert(offsetof(ExtensionList, pEntries) > offsetof(ExtensionList, wCount));

static_assert(sizeof(BootRequest) == 1086);
static_assert(offsetof(BootRequest, fFound) == 6);
static_assert(offsetof(BootRequest, szDetection) == 10);
static_assert(offsetof(BootRequest, wIsCode) == 42);
static_assert(offsetof(BootRequest, wStatus) == 46);
static_assert(offsetof(BootRequest, dwWarnings) == 50);
static_assert(offsetof(BootRequest, dwClass) == 54);
static_assert(offsetof(BootRequest, abSector) == 58);
static_assert(offsetof(BootRequest, wTrack) == 1082);
static_assert(offsetof(BootRequest, bHead) == 1084);
static_assert(offsetof(BootRequest, bSector) == 1085);

static_assert(sizeof(MemoryRequest) == 56);
static_assert(offsetof(MemoryRequest, fFound) == 6);
static_assert(offsetof(MemoryRequest, szDetection) == 10);
static_assert(offsetof(MemoryRequest, dwAddress) == 52);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(EngineRequest) == 88);
static_assert(offsetof(EngineRequest, pszTempName) == 8);
static_assert(offsetof(EngineRequest, wFlags) == 24);
static_assert(offsetof(EngineRequest, fFound) == 28);
static_assert(offsetof(EngineRequest, szDetection) == 32);
static_assert(offsetof(EngineRequest, wDetectionType) == 64);
static_assert(offsetof(EngineRequest, wRepairable) == 66);
static_assert(offsetof(EngineRequest, wStatus) == 68);
static_assert(offsetof(EngineRequest, wOsError) == 70);
static_assert(offsetof(EngineRequest, dwWarnings) == 72);
static_assert(offsetof(EngineRequest, dwInfo) == 76);
static_assert(offsetof(EngineRequest, pEntry) == 80);
static_assert(sizeof(EngineInitRequest) == 48);
static_assert(offsetof(EngineInitRequest, pszEnginePath) == 4);
static_assert(offsetof(EngineInitRequest, ppszVdfFiles) == 8);
static_assert(offsetof(EngineInitRequest, pfnCallback) == 12);
static_assert(offsetof(EngineInitRequest, dwVdfVersion) == 16);
static_assert(offsetof(EngineInitRequest, wVdfYear) == 20);
static_assert(offsetof(EngineInitRequest, bVdfMonth) == 22);
static_assert(offsetof(EngineInitRequest, bVdfDay) == 23);
static_assert(offsetof(EngineInitRequest, dwFup) == 36);
static_assert(sizeof(VirusNameList) == 12);
static_assert(sizeof(ExtensionList) == 8);
#endif

}  // namespace qze
