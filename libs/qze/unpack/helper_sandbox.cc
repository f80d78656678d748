#include "unpack/helper_sandbox.h"

#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "unpack/unpack_helper_protocol.h"

namespace qze {
namespace {

// What the helper does after set-up: the socket (standard input and
// output), the allocator and the emulator's memory, the emulator's clocks,
// signal handlers and threads of its own (below), and its end. The signal
// calls serve the emulator's thread set-up and the sanitizer runtime;
// close, getpid, gettid and the identity reads give nothing away; a new
// thread sets up its robust list and restartable sequences (and, in the
// sanitizer runtime, reads its own CPU affinity).
constexpr std::array kAllowedCalls = {
    SYS_read,
    SYS_write,
    SYS_readv,
    SYS_writev,
    SYS_recvfrom,
    SYS_sendto,
    SYS_recvmsg,
    SYS_sendmsg,
    SYS_close,
    SYS_mmap,
    SYS_munmap,
    SYS_mprotect,
    SYS_mremap,
    SYS_brk,
    SYS_madvise,
    SYS_futex,
    SYS_clock_gettime,
    SYS_clock_getres,
    SYS_gettimeofday,
    SYS_time,
    SYS_nanosleep,
    SYS_clock_nanosleep,
    SYS_sched_yield,
    SYS_getrandom,
    SYS_rt_sigreturn,
    SYS_rt_sigprocmask,
    SYS_rt_sigaction,
    SYS_sigaltstack,
    SYS_getpid,
    SYS_gettid,
    SYS_set_robust_list,
    SYS_rseq,
    SYS_sched_getaffinity,
    SYS_getuid,
    SYS_geteuid,
    SYS_getgid,
    SYS_getegid,
    SYS_exit,
    SYS_exit_group,
};

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
// System calls of the x32 ABI carry this bit; they are refused with the rest.
constexpr uint32_t kX32Bit = 0x40000000;
#else
#error "the helper's system call filter is written for x86-64"
#endif

constexpr uint32_t Refusal(int error) {
  return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA);
}

// A classic BPF program, built statement by statement; the jumps count the
// statements they skip.
class FilterProgram {
 public:
  void Load(uint32_t offset) { code_.push_back({BPF_LD | BPF_W | BPF_ABS, 0, 0, offset}); }
  void Return(uint32_t action) { code_.push_back({BPF_RET | BPF_K, 0, 0, action}); }
  void Jump(uint16_t test, uint32_t value, uint8_t whenTrue, uint8_t whenFalse) {
    code_.push_back({static_cast<uint16_t>(BPF_JMP | test | BPF_K), whenTrue, whenFalse, value});
  }
  // `action` when the loaded word equals `value`, else on to what follows.
  void ReturnIfEqual(uint32_t value, uint32_t action) {
    Jump(BPF_JEQ, value, 0, 1);
    Return(action);
  }
  // For the call `call` alone: allowed when its argument `index` passes
  // `test` against `value`, refused otherwise; other calls go on past it.
  void AllowCallIf(long call, int index, uint16_t test, uint32_t value, uint32_t refusal) {
    constexpr uint8_t kRuleLength = 4;
    Jump(BPF_JEQ, static_cast<uint32_t>(call), 0, kRuleLength);
    // The low word of the argument, the little-endian half that holds an int.
    Load(offsetof(seccomp_data, args) + 8 * static_cast<uint32_t>(index));
    Jump(test, value, 0, 1);
    Return(SECCOMP_RET_ALLOW);
    Return(refusal);
  }
  bool Install() {
    const sock_fprog filter{static_cast<unsigned short>(code_.size()), code_.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
  }

 private:
  std::vector<sock_filter> code_;
};

// Another architecture's calls would be numbered otherwise, so they end the
// process; every call not allowed fails with EPERM, so a refused call shows
// as an error rather than a vanished helper. Threads may be made (clone
// with CLONE_THREAD; clone3, whose flags the filter cannot see, answers
// ENOSYS, so the C library falls back to clone), new processes not; a signal
// may go to the helper itself (abort), to no one else.
bool InstallCallFilter() {
  const uint32_t refuse = Refusal(EPERM);
  FilterProgram program;
  program.Load(offsetof(seccomp_data, arch));
  program.Jump(BPF_JEQ, kAuditArch, 1, 0);
  program.Return(SECCOMP_RET_KILL_PROCESS);
  program.Load(offsetof(seccomp_data, nr));
  program.Jump(BPF_JSET, kX32Bit, 0, 1);
  program.Return(refuse);
  for (const long call : kAllowedCalls) program.ReturnIfEqual(static_cast<uint32_t>(call), SECCOMP_RET_ALLOW);
  program.ReturnIfEqual(SYS_clone3, Refusal(ENOSYS));
  program.AllowCallIf(SYS_clone, 0, BPF_JSET, CLONE_THREAD, refuse);
  program.AllowCallIf(SYS_tgkill, 0, BPF_JEQ, static_cast<uint32_t>(getpid()), refuse);
  program.Return(refuse);
  return program.Install();
}

bool SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  return setrlimit(resource, &limit) == 0;
}

// The image, VirtualAlloc's memory, the file and the images handed over,
// each held about twice (mapped for the emulator and copied out), plus the
// emulator's translation cache and the program itself. The sanitizer
// runtime reserves its shadow memory up front, far beyond any such limit,
// so a sanitized helper keeps only the CPU limit.
bool LimitResources(const EmulationLimits& limits) {
  constexpr rlim_t kCpuSeconds = 10;  // the engine's wait for the helper is 5 s
  if (!SetLimit(RLIMIT_CPU, kCpuSeconds) || !SetLimit(RLIMIT_CORE, 0)) return false;
#if defined(QZ_SANITIZED)
  (void)limits;
  return true;
#else
  constexpr rlim_t kRuntimeBytes = 1536ull << 20;
  const rlim_t data = 2 * (rlim_t{limits.imageSize} + limits.allocations + kMaxHelperFile);
  return SetLimit(RLIMIT_AS, kRuntimeBytes + data);
#endif
}

// Root becomes kSandboxUser with no supplementary groups; for anyone else
// the identity stays. Capabilities go either way: the bounding set while
// root may still drop it, then the sets of the process itself.
bool DropPrivileges() {
  if (geteuid() == 0) {
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap) {
      if (prctl(PR_CAPBSET_DROP, cap) != 0) return false;
    }
    if (setgroups(0, nullptr) != 0) return false;
    if (setresgid(kSandboxUser, kSandboxUser, kSandboxUser) != 0) return false;
    if (setresuid(kSandboxUser, kSandboxUser, kSandboxUser) != 0) return false;
    if (geteuid() == 0 || getegid() == 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
  return syscall(SYS_capset, &header, none.data()) == 0;
}

}  // namespace

bool EnterHelperSandbox(const EmulationLimits& limits) {
  return chdir("/") == 0 && LimitResources(limits) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         DropPrivileges() && InstallCallFilter();
}

}  // namespace qze
