/*
 * Runs a real mosquitto broker as a forked child for tests, and offers a helper that runs any
 * program with a timeout. The constructor makes a private temporary directory. Start picks a
 * loopback port once, creates the password file through mosquitto_passwd when users are set,
 * writes the config, forks, and polls until the port accepts a connection. Stop and Kill share
 * WaitExit, which signals the child and reaps it. The destructor stops the broker before removing
 * the directory. FPid is positive only while a started child has not been reaped.
 */
#include "mosquitto_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Binds a socket to port 0 on loopback and reads back the port the kernel chose; any failure
// returns 0.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// True when a TCP connect to the loopback port succeeds, which is how Start learns the broker is
// ready.
bool Accepts(int aPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(aPort));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Child side of a fork: dies with the test process, output to a file or a pipe.
[[noreturn]] void ExecChild(const std::vector<std::string>& anArgs, int anOutFd,
                            const std::string& aLogFile) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Standard input reads from /dev/null, so the child never waits on the terminal.
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    int out = anOutFd;
    // Standard output goes to the given fd, else to the log file, else to /dev/null. Standard
    // error goes to the log file when one is named, otherwise to /dev/null.
    if (out < 0 && !aLogFile.empty())
        out = ::open(aLogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    const int err = aLogFile.empty()
                        ? ::open("/dev/null", O_WRONLY)
                        : ::open(aLogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(err, 2);
    // execvp needs a null-terminated argv and searches PATH for argv[0]. Exit code 127 marks a
    // program that could not be run.
    std::vector<char*> argv;
    for (const auto& a : anArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

} // namespace

TMosquittoBroker::TMosquittoBroker() : TMosquittoBroker(TOptions{}) {}

// mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the real directory name.
TMosquittoBroker::TMosquittoBroker(TOptions anOptions) : FOptions(std::move(anOptions)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ventaro-mosq-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = tmpl;
}

TMosquittoBroker::~TMosquittoBroker() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
}

// Rewritten on every Start, so a restarted broker gets the same port and options.
void TMosquittoBroker::WriteConfig() {
    std::ofstream c(FDir + "/mosquitto.conf", std::ios::trunc);
    c << "listener " << FPort << " 127.0.0.1\n";
    c << "allow_anonymous " << (FOptions.AllowAnonymous ? "true" : "false") << "\n";
    c << "persistence false\n";
    // Run as root, mosquitto would switch to its own user and lose access to this directory.
    if (::geteuid() == 0) c << "user root\n";
    c << "log_dest file " << FDir << "/mosquitto.log\n";
    c << "log_type all\n";
    if (!FOptions.Users.empty()) c << "password_file " << FDir << "/passwd\n";
    for (const auto& l : FOptions.Extra)
        c << l << "\n";
}

bool TMosquittoBroker::Start() {
    if (Running()) return true;
    // The port choice and the password file happen only on the first start, which keeps Restart on
    // the same address.
    if (FPort == 0) {
        FPort = FreeLoopbackPort();
        if (FPort == 0) return false;
        if (!FOptions.Users.empty()) {
            const std::string file = FDir + "/passwd";
            bool first = true;
            for (const auto& [user, pass] : FOptions.Users) {
                std::vector<std::string> args{"mosquitto_passwd", "-b"};
                // Only the first call gets -c, which creates the file; later users are added to
                // it.
                if (first) args.insert(args.begin() + 1, "-c");
                args.insert(args.end(), {file, user, pass});
                if (Run(args) != 0) return false;
                first = false;
            }
        }
    }
    WriteConfig();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // With fd -1 and a log file named, both the broker's stdout and its stderr go to stderr.log.
    // The child never returns from ExecChild.
    if (pid == 0)
        ExecChild({"mosquitto", "-c", FDir + "/mosquitto.conf"}, -1, FDir + "/stderr.log");
    FPid = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // A child that has already exited means the broker failed to start. It is reaped here and
        // forgotten.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        if (Accepts(FPort)) return true;
        ::poll(nullptr, 0, 20);
    }
    // No connection within 10 s, so the child is killed and does not linger.
    Kill();
    return false;
}

// Without a running child nothing happens. Otherwise it sends the signal and polls every 10 ms for
// up to 5 s; past that it sends SIGKILL and blocks until the child is reaped.
void TMosquittoBroker::WaitExit(int aSignal) {
    if (FPid <= 0) return;
    ::kill(FPid, aSignal);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    FPid = -1;
}

void TMosquittoBroker::Stop() {
    WaitExit(SIGTERM);
}

void TMosquittoBroker::Kill() {
    WaitExit(SIGKILL);
}

bool TMosquittoBroker::Restart() {
    Stop();
    return Start();
}

std::string TMosquittoBroker::Log() const {
    std::ifstream f(FDir + "/mosquitto.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The pipe carries the child's stdout. The parent closes its write end, so read sees EOF once the
// child exits.
int TMosquittoBroker::Run(const std::vector<std::string>& anArgs, std::string* anOutput,
                          int aTimeoutMs) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ExecChild(anArgs, fds[1], "");
    }
    ::close(fds[1]);
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
    bool timedOut = false;
    // Reads until EOF or the deadline. Each poll waits only for the remaining time, and a poll
    // that returns 0 loops back to the deadline check.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break; // EOF: the program closed its output
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // A timed-out child is killed before the blocking waitpid, so that call cannot hang.
    if (timedOut) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (anOutput) *anOutput = out;
    if (timedOut) return -1;
    // A program ended by a signal also returns -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
