/*
 * Turns a `--headless` run into the separate headless program by replacing this process with an
 * executable whose path is the running one's with "-headless" appended. The running path comes
 * from /proc/self/exe, so it depends on Linux's proc file system. ServedProgramPath maps the
 * helper's path back by removing the same suffix.
 */
#include "headless_exec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {
constexpr std::string_view kSuffix = "-headless";

// The running executable's path, symbolic links resolved; empty when /proc cannot tell.
std::string RunningExecutable() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink does not add a terminating NUL. A result that fills the whole buffer may have been
    // cut short, so it is refused as well.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}
} // namespace

std::string HeadlessProgramPath(const std::string& executable) {
    return executable + std::string(kSuffix);
}

std::string ServedProgramPath(const std::string& helper) {
    // The size test leaves a path that is only "-headless" unchanged instead of making it empty.
    if (helper.size() > kSuffix.size() && helper.ends_with(kSuffix))
        return helper.substr(0, helper.size() - kSuffix.size());
    return helper;
}

int ExecHeadless(char** argv) {
    const std::string self = RunningExecutable();
    if (self.empty()) {
        std::fprintf(stderr,
                     "ventaro: --headless: cannot find the running program in "
                     "/proc/self/exe: %s\n",
                     std::strerror(errno));
        return 2;
    }
    const std::string helper = HeadlessProgramPath(self);
    ::execv(helper.c_str(), argv);
    // execv returns only when it failed; errno is saved before fprintf can change it.
    const int error = errno;
    std::fprintf(stderr,
                 "ventaro: --headless needs the headless program %s, which cannot be started: "
                 "%s\n",
                 helper.c_str(), std::strerror(error));
    return 2;
}
