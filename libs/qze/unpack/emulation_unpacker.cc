#include "unpack/emulation_unpacker.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "pe/pe_layout.h"
#include "platform/little_endian.h"

namespace qze {
namespace {

// Where the emulation keeps what the system would provide; a program whose
// image would overlap any of it is not emulated.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStackBase = 0x00200000;
constexpr uint32_t kStackSize = 0x00100000;
constexpr uint32_t kHeapBase = 0x20000000;
constexpr uint32_t kSystemBase = 0x7C800000;  // the stand-in system module
constexpr uint32_t kSystemSize = 0x00040000;
constexpr uint32_t kStubsRva = 0x10000;  // its function stubs, 16 bytes each
constexpr uint32_t kStubSize = 16;
constexpr uint32_t kMaxStubs = (kSystemSize - kStubsRva) / kStubSize;
constexpr uint32_t kBlocksBase = 0x7FFD0000;  // process and thread blocks, descriptor table
constexpr uint32_t kPeb = kBlocksBase;
constexpr uint32_t kLoaderData = kBlocksBase + 0x1000;
constexpr uint32_t kTeb = kBlocksBase + 0x3000;
constexpr uint32_t kGdt = kBlocksBase + 0x4000;
constexpr uint32_t kBlocksSize = 0x5000;
constexpr uint32_t kModuleHandles = 0x50000000;  // what LoadLibrary answers for other modules

constexpr size_t kMaxName = 256;
constexpr int kMaxImportDescriptors = 256;
constexpr int kMaxImportThunks = 8192;
constexpr int kMaxModules = 64;
constexpr int kInSectionDumps = 4;
// The program's own file, which some stubs read to check themselves: its
// name, and the handle CreateFileA answers for it. Its bytes are the ones
// being scanned; no other file exists.
constexpr char kProgramPath[] = "C:\\program.exe";
constexpr uint32_t kProgramFile = 0x100;

uint32_t AlignUp(uint64_t v, uint32_t a) { return static_cast<uint32_t>((v + a - 1) / a * a); }

bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) { return a < b + b_size && b < a + a_size; }

// The system functions the stand-in module exports, in the order of their
// names (as an export directory lists them), with the arguments each takes
// off the stack as it returns.
enum class Call : uint8_t {
  kLoadLibraryA,
  kLoadLibraryW,
  kLoadLibraryExA,
  kLoadLibraryExW,
  kGetProcAddress,
  kGetModuleHandleA,
  kGetModuleHandleW,
  kVirtualAlloc,
  kVirtualFree,
  kVirtualProtect,
  kExitProcess,
  kExitThread,
  kTerminateProcess,
  kReturnZero,
  kReturnOne,
  kReturnMinusOne,
  kGlobalAlloc,
  kGetModuleFileNameA,
  kCreateFileA,
  kGetFileSize,
  kReadFile,
  kSetFilePointer,
};
struct Export {
  const char* name;
  Call call;
  uint8_t arguments;
};
constexpr Export kExports[] = {
    {"CloseHandle", Call::kReturnOne, 1},
    {"CreateFileA", Call::kCreateFileA, 7},
    {"ExitProcess", Call::kExitProcess, 1},
    {"ExitThread", Call::kExitThread, 1},
    {"FlushInstructionCache", Call::kReturnOne, 3},
    {"FreeLibrary", Call::kReturnOne, 1},
    {"GetCommandLineA", Call::kReturnZero, 0},
    {"GetCurrentProcess", Call::kReturnMinusOne, 0},
    {"GetCurrentProcessId", Call::kReturnOne, 0},
    {"GetCurrentThreadId", Call::kReturnOne, 0},
    {"GetFileSize", Call::kGetFileSize, 2},
    {"GetLastError", Call::kReturnZero, 0},
    {"GetModuleFileNameA", Call::kGetModuleFileNameA, 3},
    {"GetModuleHandleA", Call::kGetModuleHandleA, 1},
    {"GetModuleHandleW", Call::kGetModuleHandleW, 1},
    {"GetProcAddress", Call::kGetProcAddress, 2},
    {"GetTickCount", Call::kReturnOne, 0},
    {"GetVersion", Call::kReturnOne, 0},
    {"GlobalAlloc", Call::kGlobalAlloc, 2},
    {"GlobalFree", Call::kReturnZero, 1},
    {"IsDebuggerPresent", Call::kReturnZero, 0},
    {"LoadLibraryA", Call::kLoadLibraryA, 1},
    {"LoadLibraryExA", Call::kLoadLibraryExA, 3},
    {"LoadLibraryExW", Call::kLoadLibraryExW, 3},
    {"LoadLibraryW", Call::kLoadLibraryW, 1},
    {"LocalAlloc", Call::kGlobalAlloc, 2},
    {"LocalFree", Call::kReturnZero, 1},
    {"ReadFile", Call::kReadFile, 5},
    {"SetFilePointer", Call::kSetFilePointer, 4},
    {"SetLastError", Call::kReturnZero, 1},
    {"Sleep", Call::kReturnZero, 1},
    {"TerminateProcess", Call::kTerminateProcess, 2},
    {"VirtualAlloc", Call::kVirtualAlloc, 4},
    {"VirtualFree", Call::kVirtualFree, 3},
    {"VirtualProtect", Call::kVirtualProtect, 4},
};
constexpr uint32_t kExportCount = sizeof kExports / sizeof kExports[0];
// The stub a new thread returns to: the end of the program; the one an
// exception handler returns to; then the functions of other modules.
constexpr uint32_t kThreadReturnStub = kExportCount;
constexpr uint32_t kHandlerReturnStub = kExportCount + 1;
constexpr uint32_t kFirstExtraStub = kExportCount + 2;

// Exceptions handed to the program's handlers (its SEH chain): the codes
// the system gives them, and how many a program may take. The emulation
// runs in rounds between them, each with its share of the instructions.
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kBreakpoint = 0x80000003;
constexpr uint32_t kSingleStep = 0x80000004;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kDivideByZero = 0xC0000094;
constexpr int kMaxExceptions = 3;
// The x86 CONTEXT record and its registers, and the exception record.
constexpr uint32_t kContextSize = 0x2CC;
constexpr uint32_t kRecordSize = 0x50;
struct ContextRegister {
  int reg;
  uint32_t offset;
};
constexpr ContextRegister kContextRegisters[] = {
    {UC_X86_REG_EDI, 0x9C},    {UC_X86_REG_ESI, 0xA0}, {UC_X86_REG_EBX, 0xA4}, {UC_X86_REG_EDX, 0xA8},
    {UC_X86_REG_ECX, 0xAC},    {UC_X86_REG_EAX, 0xB0}, {UC_X86_REG_EBP, 0xB4}, {UC_X86_REG_EIP, 0xB8},
    {UC_X86_REG_EFLAGS, 0xC0}, {UC_X86_REG_ESP, 0xC4},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) { qz::platform::StoreLe<uint32_t>(b->data() + at, v); }

// The stand-in system module: a PE header, an export directory naming
// kExports, and the stubs (each a `ret`, caught before it runs).
std::vector<uint8_t> SystemModule() {
  std::vector<uint8_t> m(kSystemSize, 0);
  m[0] = 'M';
  m[1] = 'Z';
  Put32(&m, 0x3C, 0x40);
  Put32(&m, 0x40, 0x00004550);
  Put32(&m, 0x44, qz::pe::kMachineI386 | (1u << 16));  // machine, one section
  Put32(&m, 0x54, 0xE0 | (0x2102u << 16));             // optional header size, DLL
  const size_t optional = 0x58;
  Put32(&m, optional, 0x10B);
  Put32(&m, optional + 28, kSystemBase);
  Put32(&m, optional + 32, kPage);
  Put32(&m, optional + 36, kPage);
  Put32(&m, optional + 56, kSystemSize);
  Put32(&m, optional + 60, kPage);
  Put32(&m, optional + 92, 16);
  constexpr uint32_t kDirectory = 0x1000, kFunctions = 0x1040, kNames = 0x1200, kOrdinals = 0x1400,
                     kStrings = 0x1600;
  Put32(&m, optional + 96, kDirectory);
  Put32(&m, optional + 100, 0x2000);
  const char kModuleName[] = "KERNEL32.dll";
  std::memcpy(m.data() + kStrings, kModuleName, sizeof kModuleName);
  Put32(&m, kDirectory + 12, kStrings);
  Put32(&m, kDirectory + 16, 1);
  Put32(&m, kDirectory + 20, kExportCount);
  Put32(&m, kDirectory + 24, kExportCount);
  Put32(&m, kDirectory + 28, kFunctions);
  Put32(&m, kDirectory + 32, kNames);
  Put32(&m, kDirectory + 36, kOrdinals);
  uint32_t text = kStrings + sizeof kModuleName;
  for (uint32_t i = 0; i < kExportCount; ++i) {
    Put32(&m, kFunctions + 4 * i, kStubsRva + kStubSize * i);
    Put32(&m, kNames + 4 * i, text);
    m[kOrdinals + 2 * i] = static_cast<uint8_t>(i);
    const size_t n = std::strlen(kExports[i].name) + 1;
    std::memcpy(m.data() + text, kExports[i].name, n);
    text += static_cast<uint32_t>(n);
  }
  std::fill(m.begin() + kStubsRva, m.end(), 0xC3);
  return m;
}

class Emulation {
 public:
  Emulation(std::span<const uint8_t> file, const qz::pe::PeLayout& layout, const EmulationLimits& limits,
            const ImageReceiver& receive)
      : file_(file), layout_(layout), limits_(limits), receive_(receive) {}
  ~Emulation() {
    if (!uc_) return;
    // The emulator keeps a bitmap of each page whose translated code was
    // written to, and frees it only with that page's translations: they go
    // first, or every emulation of a self-modifying stub leaks them.
    uc_mem_region* regions = nullptr;
    uint32_t count = 0;
    if (uc_mem_regions(uc_, &regions, &count) == UC_ERR_OK) {
      for (uint32_t i = 0; i < count; ++i) uc_ctl_remove_cache(uc_, regions[i].begin, regions[i].end + 1);
      uc_free(regions);
    }
    uc_close(uc_);
  }
  Emulation(const Emulation&) = delete;
  Emulation& operator=(const Emulation&) = delete;

  EmulationResult Run();

 private:
  bool Map(uint32_t address, uint32_t size) { return uc_mem_map(uc_, address, size, UC_PROT_ALL) == UC_ERR_OK; }
  bool Write(uint32_t address, const void* data, size_t size) {
    return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
  }
  bool Write32(uint32_t address, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return Write(address, b, 4);
  }
  uint32_t Read32(uint32_t address) {
    uint8_t b[4] = {};
    if (uc_mem_read(uc_, address, b, 4) != UC_ERR_OK) return 0;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  uint32_t Reg(int reg) {
    uint32_t v = 0;
    uc_reg_read(uc_, reg, &v);
    return v;
  }
  void SetReg(int reg, uint32_t v) { uc_reg_write(uc_, reg, &v); }
  // A NUL-ended string of the emulated memory, of narrow or wide characters.
  std::string ReadString(uint32_t address, bool wide);

  bool MapImage();
  bool MapSystem();
  bool ResolveImports();
  bool SetUpThread();
  uint32_t StubFor(const std::string& module, const std::string& name);
  uint32_t ModuleHandle(const std::string& name);

  void OnCall(uint32_t address);
  void OnBlock(uint32_t address, uint32_t size);
  void OnWrite(uint64_t address, int size);
  void Stop(EmulationEnd end) {
    stopped_ = end;
    uc_emu_stop(uc_);
  }
  void Return(uint32_t value, uint32_t arguments);
  // Calls the first handler of the program's SEH chain for exception
  // `code` at the current instruction, as the system would; false when
  // there is none.
  bool DispatchException(uint32_t code);
  // The handler returned: it may go on where its context says, or leaves
  // the exception unhandled, which ends the program.
  void HandlerReturned();
  // Memory for VirtualAlloc and its kin, within the limit of allocations;
  // 0 when none is left.
  uint32_t Allocate(uint32_t size);

  std::span<const uint8_t> file_;
  const qz::pe::PeLayout& layout_;
  const EmulationLimits& limits_;
  const ImageReceiver& receive_;
  uc_engine* uc_ = nullptr;
  uint32_t base_ = 0;
  uint32_t imageSize_ = 0;
  std::vector<uint64_t> written_;  // a bit per byte of the image
  uint32_t heapNext_ = kHeapBase;
  uint32_t filePosition_ = 0;                   // in the program's own file
  std::map<std::string, uint32_t> extraStubs_;  // functions the module does not export
  std::vector<std::string> modules_;            // other modules LoadLibrary was asked for
  std::optional<EmulationEnd> stopped_;
  std::optional<uint32_t> exception_;  // raised by an interrupt, to dispatch
  int dumps_ = 0;
  const qz::pe::PeSection* entrySection_ = nullptr;    // where the stub starts
  std::vector<const qz::pe::PeSection*> entered_;      // other sections run so far
  const qz::pe::PeSection* currentSection_ = nullptr;  // of the block that ran last
  int inSectionDumps_ = 0;
};

std::string Emulation::ReadString(uint32_t address, bool wide) {
  std::string s;
  const size_t unit = wide ? 2 : 1;
  uint8_t buffer[kMaxName * 2];
  if (uc_mem_read(uc_, address, buffer, kMaxName * unit) != UC_ERR_OK &&
      uc_mem_read(uc_, address, buffer, unit * 16) != UC_ERR_OK) {
    return s;
  }
  for (size_t i = 0; i < kMaxName; ++i) {
    const uint8_t c = buffer[i * unit];
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

bool Emulation::MapImage() {
  base_ = static_cast<uint32_t>(layout_.imageBase);
  imageSize_ = AlignUp(layout_.imageSize, kPage);
  if (imageSize_ == 0 || imageSize_ > limits_.imageSize || (base_ & (kPage - 1)) ||
      uint64_t{base_} + imageSize_ > 0x7C000000ull || Overlaps(base_, imageSize_, kStackBase, kStackSize) ||
      Overlaps(base_, imageSize_, kHeapBase, limits_.allocations) || !Map(base_, imageSize_)) {
    return false;
  }
  const uint32_t headers = std::min<uint64_t>({layout_.headersSize, file_.size(), imageSize_});
  if (!Write(base_, file_.data(), std::max<uint32_t>(headers, std::min<size_t>(file_.size(), layout_.tableEnd)))) {
    return false;
  }
  for (const qz::pe::PeSection& s : layout_.sections) {
    const uint64_t from = qz::pe::LoaderRawOffset(layout_, s);
    if (s.rawSize == 0 || from >= file_.size() || s.virtualAddress >= imageSize_) continue;
    // The loader reads the raw data rounded up to the file alignment.
    const uint32_t alignment =
        layout_.fileAlignment >= 0x200 && layout_.fileAlignment <= 0x10000 ? layout_.fileAlignment : 1;
    uint64_t length = std::min<uint64_t>(AlignUp(s.rawSize, alignment), file_.size() - from);
    if (s.virtualSize != 0) length = std::min<uint64_t>(length, AlignUp(s.virtualSize, kPage));
    length = std::min<uint64_t>(length, imageSize_ - s.virtualAddress);
    if (!Write(base_ + s.virtualAddress, file_.data() + from, static_cast<size_t>(length))) return false;
  }
  written_.assign((imageSize_ + 63) / 64, 0);
  return true;
}

bool Emulation::MapSystem() {
  const std::vector<uint8_t> module = SystemModule();
  return Map(kSystemBase, kSystemSize) && Write(kSystemBase, module.data(), module.size()) &&
         Map(kStackBase, kStackSize) && Map(kBlocksBase, kBlocksSize);
}

uint32_t Emulation::StubFor(const std::string& module, const std::string& name) {
  if (Lower(module).starts_with("kernel32")) {
    for (uint32_t i = 0; i < kExportCount; ++i) {
      if (name == kExports[i].name) return kSystemBase + kStubsRva + kStubSize * i;
    }
  }
  const std::string key = Lower(module) + "!" + name;
  auto it = extraStubs_.find(key);
  if (it != extraStubs_.end()) return it->second;
  const uint32_t index = kFirstExtraStub + static_cast<uint32_t>(extraStubs_.size());
  if (index >= kMaxStubs) return kSystemBase + kStubsRva + kStubSize * (kMaxStubs - 1);
  const uint32_t address = kSystemBase + kStubsRva + kStubSize * index;
  extraStubs_.emplace(key, address);
  return address;
}

uint32_t Emulation::ModuleHandle(const std::string& name) {
  std::string n = Lower(name);
  if (const size_t slash = n.find_last_of("\\/"); slash != std::string::npos) n.erase(0, slash + 1);
  if (n.ends_with(".dll")) n.resize(n.size() - 4);
  if (n == "kernel32" || n == "kernelbase" || n == "ntdll") return kSystemBase;
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i] == n) return kModuleHandles + static_cast<uint32_t>(i) * 0x10000;
  }
  if (modules_.size() >= static_cast<size_t>(kMaxModules)) return 0;
  modules_.push_back(n);
  return kModuleHandles + static_cast<uint32_t>(modules_.size() - 1) * 0x10000;
}

// Fills the program's import address tables as the loader would, with the
// stubs of the functions it names.
bool Emulation::ResolveImports() {
  const qz::pe::PeDataDirectory& imports = layout_.directories[qz::pe::kDirectoryImport];
  if (imports.address == 0) return true;
  int thunks = 0;
  for (int d = 0; d < kMaxImportDescriptors; ++d) {
    const uint32_t descriptor = base_ + imports.address + 20u * d;
    const uint32_t lookup = Read32(descriptor), name = Read32(descriptor + 12), first = Read32(descriptor + 16);
    if (name == 0 || first == 0) break;
    const std::string module = ReadString(base_ + name, false);
    const uint32_t table = lookup != 0 ? lookup : first;
    for (uint32_t i = 0; thunks < kMaxImportThunks; ++i, ++thunks) {
      const uint32_t entry = Read32(base_ + table + 4 * i);
      if (entry == 0) break;
      const std::string function =
          (entry & 0x80000000u) ? "#" + std::to_string(entry & 0xFFFF) : ReadString(base_ + entry + 2, false);
      if (!Write32(base_ + first + 4 * i, StubFor(module, function))) break;
    }
  }
  return true;
}

// The stack with the return into the system, the thread block (reached
// through FS) and the process block with the loader's module list.
bool Emulation::SetUpThread() {
  const uint32_t esp = kStackBase + kStackSize - 0x100;
  Write32(esp, kSystemBase + kStubsRva + kStubSize * kThreadReturnStub);
  Write32(kTeb + 0x00, 0xFFFFFFFF);  // no exception handler
  Write32(kTeb + 0x04, kStackBase + kStackSize);
  Write32(kTeb + 0x08, kStackBase);
  Write32(kTeb + 0x18, kTeb);
  Write32(kTeb + 0x30, kPeb);
  Write32(kPeb + 0x08, base_);
  Write32(kPeb + 0x0C, kLoaderData);
  // The loader's three module lists: the program, the system library and
  // the system module in load and memory order, the last two in the order
  // of their initialisation. Both system entries stand for the stand-in.
  struct Module {
    uint32_t entry, base, size;
    const char16_t* name;
  };
  const Module modules[3] = {{kLoaderData + 0x100, base_, imageSize_, u"program.exe"},
                             {kLoaderData + 0x200, kSystemBase, kSystemSize, u"ntdll.dll"},
                             {kLoaderData + 0x300, kSystemBase, kSystemSize, u"kernel32.dll"}};
  for (uint32_t list = 0; list < 3; ++list) {
    const uint32_t head = kLoaderData + 0x0C + 8 * list;
    const int first = list == 2 ? 1 : 0;  // the initialisation order has no program
    uint32_t previous = head;
    for (int i = first; i < 3; ++i) {
      const uint32_t link = modules[i].entry + 8 * list;
      Write32(previous, link);      // Flink of the one before
      Write32(link + 4, previous);  // Blink
      previous = link;
    }
    Write32(previous, head);
    Write32(head + 4, previous);
  }
  for (const Module& m : modules) {
    Write32(m.entry + 0x18, m.base);
    Write32(m.entry + 0x20, m.size);
    const uint32_t length = static_cast<uint32_t>(std::char_traits<char16_t>::length(m.name)) * 2;
    const uint32_t text = m.entry + 0x80;
    for (uint32_t i = 0; i < length / 2; ++i) {
      const uint8_t c[2] = {static_cast<uint8_t>(m.name[i]), 0};
      Write(text + 2 * i, c, 2);
    }
    for (const uint32_t field : {0x24u, 0x2Cu}) {  // FullDllName, BaseDllName
      Write32(m.entry + field, length | ((length + 2) << 16));
      Write32(m.entry + field + 4, text);
    }
  }
  // Flat code and data segments, a ring-0 one for the stack (the emulator
  // starts at privilege 0), and FS: a data segment at the thread block.
  auto descriptor = [](uint32_t base, bool code, int privilege) {
    const uint64_t access = 0x90 | (privilege << 5) | (code ? 0xB : 0x3);
    const uint64_t limit = base == 0 ? 0xFFFFF : 0;
    return (limit & 0xFFFF) | (uint64_t{base & 0xFFFFFF} << 16) | (access << 40) |
           (((limit >> 16) | (base == 0 ? 0xC0 : 0x40)) << 48) | (uint64_t{base >> 24} << 56);
  };
  const uint64_t table[5] = {0, descriptor(0, true, 3), descriptor(0, false, 3), descriptor(kTeb, false, 3),
                             descriptor(0, false, 0)};
  Write(kGdt, table, sizeof table);
  uc_x86_mmr gdtr{};
  gdtr.base = kGdt;
  gdtr.limit = sizeof table - 1;
  if (uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr) != UC_ERR_OK) return false;
  SetReg(UC_X86_REG_SS, 0x20);
  SetReg(UC_X86_REG_CS, 0x0B);
  SetReg(UC_X86_REG_DS, 0x13);
  SetReg(UC_X86_REG_ES, 0x13);
  SetReg(UC_X86_REG_FS, 0x1B);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EBP, esp);
  SetReg(UC_X86_REG_EBX, kPeb);
  SetReg(UC_X86_REG_EAX, base_ + layout_.entry);
  return true;
}

void Emulation::Return(uint32_t value, uint32_t arguments) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  const uint32_t back = Read32(esp);
  SetReg(UC_X86_REG_EAX, value);
  SetReg(UC_X86_REG_ESP, esp + 4 + 4 * arguments);
  SetReg(UC_X86_REG_EIP, back);
}

bool Emulation::DispatchException(uint32_t code) {
  const uint32_t frame = Read32(kTeb);
  if (frame == 0 || frame == 0xFFFFFFFF) return false;
  const uint32_t handler = Read32(frame + 4);
  const uint32_t context = (Reg(UC_X86_REG_ESP) - kContextSize - 0x40) & ~3u;
  const uint32_t record = context - kRecordSize;
  std::vector<uint8_t> zeros(kContextSize, 0);
  if (!Write(context, zeros.data(), kContextSize) || !Write(record, zeros.data(), kRecordSize)) return false;
  Write32(context, 0x10007);  // the control, integer and segment registers
  for (const ContextRegister& r : kContextRegisters) Write32(context + r.offset, Reg(r.reg));
  Write32(record, code);
  Write32(record + 12, Reg(UC_X86_REG_EIP));
  // handler(record, frame, context, dispatcher context), returning to the stub.
  const uint32_t esp = record - 20;
  const uint32_t frame_words[5] = {kSystemBase + kStubsRva + kStubSize * kHandlerReturnStub, record, frame, context,
                                   0};
  for (int i = 0; i < 5; ++i) Write32(esp + 4 * i, frame_words[i]);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, handler);
  return true;
}

void Emulation::HandlerReturned() {
  // 0 continues where the (possibly changed) context says.
  if (Reg(UC_X86_REG_EAX) != 0) return Stop(EmulationEnd::kStopped);
  const uint32_t context = Read32(Reg(UC_X86_REG_ESP) + 8);
  uint32_t values[std::size(kContextRegisters)];
  for (size_t i = 0; i < std::size(kContextRegisters); ++i)
    values[i] = Read32(context + kContextRegisters[i].offset);
  for (size_t i = 0; i < std::size(kContextRegisters); ++i) SetReg(kContextRegisters[i].reg, values[i]);
}

uint32_t Emulation::Allocate(uint32_t size) {
  size = AlignUp(size, kPage);
  if (size == 0 || size > kHeapBase + limits_.allocations - heapNext_ || !Map(heapNext_, size)) return 0;
  heapNext_ += size;
  return heapNext_ - size;
}

void Emulation::OnCall(uint32_t address) {
  const uint32_t index = (address - kSystemBase - kStubsRva) / kStubSize;
  if (index >= kExportCount) {
    // The end of the thread, or a function of another module: nothing
    // that unpacking needs, so the stub answers 0.
    if (index == kThreadReturnStub) return Stop(EmulationEnd::kStopped);
    if (index == kHandlerReturnStub) return HandlerReturned();
    return Return(0, 0);
  }
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  auto arg = [&](int i) { return Read32(esp + 4 + 4 * i); };
  const Export& e = kExports[index];
  switch (e.call) {
    case Call::kLoadLibraryA:
    case Call::kLoadLibraryExA: return Return(ModuleHandle(ReadString(arg(0), false)), e.arguments);
    case Call::kLoadLibraryW:
    case Call::kLoadLibraryExW: return Return(ModuleHandle(ReadString(arg(0), true)), e.arguments);
    case Call::kGetModuleHandleA:
    case Call::kGetModuleHandleW:
      return Return(arg(0) == 0 ? base_ : ModuleHandle(ReadString(arg(0), e.call == Call::kGetModuleHandleW)),
                    e.arguments);
    case Call::kGetProcAddress: {
      const uint32_t module = arg(0), name = arg(1);
      std::string module_name = "kernel32";
      if (module != kSystemBase && module >= kModuleHandles &&
          (module - kModuleHandles) / 0x10000 < modules_.size()) {
        module_name = modules_[(module - kModuleHandles) / 0x10000];
      }
      const std::string function = name < 0x10000 ? "#" + std::to_string(name) : ReadString(name, false);
      // No function has an empty name: stubs end their lists with one.
      return Return(function.empty() ? 0 : StubFor(module_name, function), e.arguments);
    }
    case Call::kVirtualAlloc: {
      const uint32_t wanted = arg(0);
      if (wanted >= base_ && wanted - base_ < imageSize_) return Return(wanted, e.arguments);
      return Return(Allocate(arg(1)), e.arguments);
    }
    case Call::kGlobalAlloc: return Return(Allocate(arg(1)), e.arguments);
    case Call::kGetModuleFileNameA: {
      const uint32_t n = std::min<uint32_t>(arg(2), sizeof kProgramPath);
      if (n == 0 || !Write(arg(1), kProgramPath, n)) return Return(0, e.arguments);
      return Return(n - 1, e.arguments);
    }
    case Call::kCreateFileA:
      return Return(Lower(ReadString(arg(0), false)) == Lower(kProgramPath) ? kProgramFile : 0xFFFFFFFF,
                    e.arguments);
    case Call::kGetFileSize:
      if (arg(0) != kProgramFile) return Return(0xFFFFFFFF, e.arguments);
      if (arg(1) != 0) Write32(arg(1), 0);
      return Return(static_cast<uint32_t>(file_.size()), e.arguments);
    case Call::kSetFilePointer: {
      if (arg(0) != kProgramFile) return Return(0xFFFFFFFF, e.arguments);
      const int64_t from = arg(3) == 0 ? 0 : arg(3) == 1 ? int64_t{filePosition_} : int64_t(file_.size());
      const int64_t to = from + static_cast<int32_t>(arg(1));
      if (to < 0) return Return(0xFFFFFFFF, e.arguments);
      filePosition_ = static_cast<uint32_t>(std::min<int64_t>(to, UINT32_MAX));
      return Return(filePosition_, e.arguments);
    }
    case Call::kReadFile: {
      if (arg(0) != kProgramFile) return Return(0, e.arguments);
      const uint64_t left = file_.size() - std::min<uint64_t>(file_.size(), filePosition_);
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(arg(2), left));
      if (n != 0 && !Write(arg(1), file_.data() + filePosition_, n)) return Return(0, e.arguments);
      filePosition_ += n;
      if (arg(3) != 0) Write32(arg(3), n);
      return Return(1, e.arguments);
    }
    case Call::kVirtualProtect:
      if (arg(3) != 0) Write32(arg(3), 0x40);  // PAGE_EXECUTE_READWRITE before
      return Return(1, e.arguments);
    case Call::kVirtualFree: return Return(1, e.arguments);
    case Call::kExitProcess:
    case Call::kExitThread:
    case Call::kTerminateProcess: return Stop(EmulationEnd::kStopped);
    case Call::kReturnZero: return Return(0, e.arguments);
    case Call::kReturnOne: return Return(1, e.arguments);
    case Call::kReturnMinusOne: return Return(0xFFFFFFFF, e.arguments);
  }
}

void Emulation::OnWrite(uint64_t address, int size) {
  for (uint64_t a = address; a < address + static_cast<uint64_t>(size); ++a) {
    if (a < base_ || a - base_ >= imageSize_) continue;
    const uint64_t bit = a - base_;
    written_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

// A block that starts on a byte the program wrote (code it unpacked), or
// the first block in a section other than the stub's own (where a stub that
// left the code as it was jumps back). The bits of the block are cleared,
// so a loop in unpacked code counts once.
void Emulation::OnBlock(uint32_t address, uint32_t size) {
  const uint32_t at = address - base_;
  const bool written = written_[at / 64] & (uint64_t{1} << (at % 64));
  const qz::pe::PeSection* section = qz::pe::SectionAt(layout_, at);
  const bool new_section =
      section && section != entrySection_ && std::find(entered_.begin(), entered_.end(), section) == entered_.end();
  // Code written in the section that runs is a stub unpacking itself in
  // layers: only the first few such blocks count, while every jump from one
  // section into code written in another does.
  const bool crossing = section != currentSection_;
  currentSection_ = section;
  if (!new_section && !(written && (crossing || inSectionDumps_ < kInSectionDumps))) return;
  if (new_section) entered_.push_back(section);
  if (!crossing && !new_section) ++inSectionDumps_;
  for (uint64_t b = at; b < std::min<uint64_t>(uint64_t{at} + size, imageSize_); ++b) {
    written_[b / 64] &= ~(uint64_t{1} << (b % 64));
  }
  if (dumps_ >= limits_.dumps) return Stop(EmulationEnd::kStopped);
  ++dumps_;
  std::vector<uint8_t> image(imageSize_);
  if (uc_mem_read(uc_, base_, image.data(), image.size()) != UC_ERR_OK) return Stop(EmulationEnd::kStopped);
  // The image as a file: each section's data where it stands in memory.
  if (const auto dumped = qz::pe::ReadPeLayout(image)) {
    Put32(&image, dumped->peOffset + 24 + 16, at);
    const size_t table = dumped->tableEnd - 40 * dumped->sections.size();
    for (size_t i = 0; i < dumped->sections.size(); ++i) {
      const qz::pe::PeSection& s = dumped->sections[i];
      const uint32_t size_in_image =
          s.virtualAddress < imageSize_
              ? std::min(AlignUp(std::max(s.virtualSize, s.rawSize), kPage), imageSize_ - s.virtualAddress)
              : 0;
      Put32(&image, table + 40 * i + 16, size_in_image);
      Put32(&image, table + 40 * i + 20, size_in_image ? s.virtualAddress : 0);
    }
  }
  if (receive_(image)) Stop(EmulationEnd::kAccepted);
}

EmulationResult Emulation::Run() {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) return {};
  if (!MapImage() || !MapSystem() || !ResolveImports() || !SetUpThread()) return {};
  uc_hook hook;
  auto on_call = +[](uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Emulation*>(self)->OnCall(static_cast<uint32_t>(address));
  };
  auto on_block = +[](uc_engine*, uint64_t address, uint32_t size, void* self) {
    static_cast<Emulation*>(self)->OnBlock(static_cast<uint32_t>(address), size);
  };
  auto on_write = +[](uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    static_cast<Emulation*>(self)->OnWrite(address, size);
  };
  auto on_interrupt = +[](uc_engine*, uint32_t number, void* self) {
    auto* e = static_cast<Emulation*>(self);
    switch (number) {
      case 0: e->exception_ = kDivideByZero; break;
      case 1: e->exception_ = kSingleStep; break;
      case 3: e->exception_ = kBreakpoint; break;
      case 6: e->exception_ = kIllegalInstruction; break;
      default: return e->Stop(EmulationEnd::kStopped);  // a call of the system: no system here
    }
    uc_emu_stop(e->uc_);
  };
  const uint64_t image_end = uint64_t{base_} + imageSize_ - 1;
  entrySection_ = currentSection_ = qz::pe::SectionAt(layout_, layout_.entry);
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_call), this, kSystemBase + kStubsRva,
                  kSystemBase + kSystemSize - 1) != UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, base_, image_end) !=
          UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, base_, image_end) !=
          UC_ERR_OK ||
      uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0) != UC_ERR_OK) {
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::microseconds(limits_.microseconds);
  const uint64_t round_instructions = std::max<uint64_t>(limits_.instructions / (kMaxExceptions + 1), 1);
  uint64_t from = base_ + layout_.entry;
  uc_err rc = UC_ERR_OK;
  for (int exceptions = 0;; ++exceptions) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    exception_.reset();
    rc = uc_emu_start(uc_, from, 0, static_cast<uint64_t>(left.count()), round_instructions);
    const bool fault = rc == UC_ERR_READ_UNMAPPED || rc == UC_ERR_WRITE_UNMAPPED || rc == UC_ERR_FETCH_UNMAPPED ||
                       rc == UC_ERR_READ_PROT || rc == UC_ERR_WRITE_PROT || rc == UC_ERR_FETCH_PROT;
    // Some invalid instructions come as an error of the emulator rather
    // than as its interrupt 6; both go to the program's handler.
    if (rc == UC_ERR_INSN_INVALID) exception_ = kIllegalInstruction;
    if (stopped_ || !(fault || exception_) || exceptions == kMaxExceptions) break;
    if (!DispatchException(exception_.value_or(kAccessViolation))) break;
    from = Reg(UC_X86_REG_EIP);
    rc = UC_ERR_OK;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EmulationResult result;
  result.dumps = dumps_;
  if (stopped_) {
    result.end = *stopped_;
  } else if (rc != UC_ERR_OK || exception_) {
    result.end = EmulationEnd::kStopped;
  } else if (elapsed >= std::chrono::microseconds(limits_.microseconds)) {
    result.end = EmulationEnd::kTimeLimit;
  } else {
    result.end = EmulationEnd::kInstructionLimit;
  }
  return result;
}

}  // namespace

EmulationResult EmulateUnpacking(std::span<const uint8_t> file, const EmulationLimits& limits,
                                 const ImageReceiver& receive) {
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(file);
  if (!layout || layout->machine != qz::pe::kMachineI386 || layout->pe32Plus) return {};
  Emulation emulation(file, *layout, limits, receive);
  return emulation.Run();
}

}  // namespace qze
