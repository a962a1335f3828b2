// Running a program of the build inside tools/device-sandbox, the way every
// sandboxed suite does: behind the emulator on a cross build, with the
// stand-ins' own switches taken out of the environment, and stdout and stderr
// captured whole.
#ifndef ZELT_TESTS_SANDBOX_RUN_H
#define ZELT_TESTS_SANDBOX_RUN_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelt_test_build.h"  // generated: ZELT_TEST_SANDBOX, ZELT_TEST_EMULATOR_ITEMS

extern char** environ;

namespace zelt_test {

// Exit code of tools/device-sandbox when no sandbox can be created here.
constexpr int kSandboxUnavailable = 77;

struct CapturedRun {
    int exitCode = -1;  // 128 + signal when the child was killed
    std::string out;
    std::string err;
};

// `command` (a program of the build and its arguments) inside the sandbox
// over `tree`, behind the emulator when the build is a cross build.
inline std::vector<std::string> inSandbox(const std::string& tree,
                                          const std::vector<std::string>& command) {
    std::vector<std::string> argv{ZELT_TEST_SANDBOX, tree, "--"};
    static const char* const kEmulator[] = {ZELT_TEST_EMULATOR_ITEMS nullptr};
    for (const char* const* item = kEmulator; *item != nullptr; ++item) argv.push_back(*item);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// This process's environment without the variables that change what the
// stand-ins do (their log level and call trace), plus `extra` ("NAME=value").
inline std::vector<std::string> testEnvironment(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        if (kv.rfind("KRT_CTRL_LOG_LEVEL=", 0) == 0 || kv.rfind("ZELT_CAMERA_CONFIG_TRACE=", 0) == 0) {
            continue;
        }
        env.push_back(kv);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

namespace detail {

// An unlinked temporary file for one of the child's output streams. A file
// rather than a pipe: some scenarios log hundreds of thousands of lines, and
// a pipe would cost a wake-up of this process for nearly every one of them.
inline int captureFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/zelt-test-out-XXXXXX";
    const int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "mkostemp " << path << ": " << std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    return fd;
}

inline std::string readCapture(int fd) {
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "lseek: " << std::strerror(errno);
        return text;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace detail

// Runs `argv` with `env`, stdin from /dev/null, and waits for it.
inline CapturedRun runCaptured(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
    CapturedRun run;
    const int outFd = detail::captureFile();
    const int errFd = detail::captureFile();
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
        return run;
    }
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (const std::string& kv : env) cenv.push_back(const_cast<char*>(kv.c_str()));
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = detail::readCapture(outFd);
        run.err = detail::readCapture(errFd);
    }
    close(outFd);
    close(errFd);
    return run;
}

}  // namespace zelt_test

#endif  // ZELT_TESTS_SANDBOX_RUN_H
