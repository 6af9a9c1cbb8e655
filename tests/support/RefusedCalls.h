#pragma once
// Makes the system refuse chosen calls in this process from now on, as a
// file system or a kernel that lacks them, or a failing disk, would: a test
// meets the fallback the refusal selects. For a forked child: nothing undoes
// it.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct RefusedCall {
    long number;  // __NR_...
    int error;
    // Refused only when the argument at this index (from 0) has one of
    // these bits; 0 refuses every call.
    unsigned flagsArgument = 0;
    uint32_t flags = 0;
};

// 0, or -1 with errno set when the system takes no such filter here.
inline int refuseCalls(std::vector<RefusedCall> const& calls) {
    std::vector<sock_filter> program;
    auto const jumpOver = [](size_t steps) { return static_cast<unsigned char>(steps); };
    for (RefusedCall const& call : calls) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        size_t const rest = call.flags != 0 ? 3 : 1;
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, jumpOver(rest)));
        if (call.flags != 0) {
            // The low half of the argument (little-endian).
            auto const argument = static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * call.flagsArgument);
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.flags, 0, 1));
        }
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog const filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter));
}

}  // namespace testsupport
