// libFuzzer target: every input is converted as a media file, through the source filter and the whole
// graph. Whatever the bytes, the framework must fail cleanly or write a file; it must never crash,
// leak, read out of bounds, leave a file behind or make a socket.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdlib>

#include "graph_input.h"

namespace {

// No input may make the engine make a socket (a playlist naming an address, a session description
// binding ports): the call is trapped, and the trap aborts, so libFuzzer keeps the input as a finding.
void TrapSockets() {
  struct sigaction trapped {};
  trapped.sa_handler = [](int) { std::abort(); };
  sigaction(SIGSYS, &trapped, nullptr);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TrapSockets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const graph_input::Outcome outcome = graph_input::ConvertBytes(data, size);
  if (outcome.leftovers) std::abort();  // a hidden or half-written output left behind is a finding too
  return 0;
}
