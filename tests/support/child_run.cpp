/*
 * Runs one program from spawn to exit inside a single call and gathers the result in a ChildRun.
 * The calling thread reads the joined output until it ends or the limit passes, while an optional
 * second thread feeds the child's input through the caller's callback. The two share the flag that
 * tells the callback the output is over. After that the writer is joined, a child past its limit
 * is killed, and the child is reaped before the function returns.
 */
#include "support/child_run.h"

#include "support/child_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quevra::test {

namespace {

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with `changes` put in.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || name_of(change) == name_of(entry);
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

// The result points into texts, so those strings must stay in place until the spawn call has
// returned.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildRun run_child(const ChildCommand& command) {
    ChildRun run;
    std::vector<std::string> args = command.args;
    std::vector<std::string> env = environment_with(command.env);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // The output pipe comes first, so when making the input pipe fails only the output ends are
    // open to be closed.
    if (::pipe2(out, O_CLOEXEC) != 0 || (command.input && ::pipe2(in, O_CLOEXEC) != 0)) {
        run.error = std::strerror(errno);
        for (int fd : {out[0], out[1]})
            if (fd >= 0) ::close(fd);
        return run;
    }
    // A child that ends before it reads its input must not end this process
    // with SIGPIPE: the write fails instead. The child gets the default back.
    static const bool pipe_ignored = [] {
        // This runs once, on the first call that gets this far, and holds for the whole process
        // from then on.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipe_ignored;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would start with
    // SIGPIPE ignored.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (command.input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = -1;
    // Unlike posix_spawnp, this does not search PATH: the first argument has to be a path.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (command.input) ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        if (command.input) ::close(in[1]);
        run.error = "cannot start " + args.front() + ": " + std::strerror(rc);
        return run;
    }
    run.started = true;
    if (command.started) command.started(static_cast<long>(pid));

    std::atomic<bool> ended{false};
    std::thread writer;
    // Writing from the reading thread could block both sides, the child on a full output pipe and
    // this process on a full input pipe.
    if (command.input) writer = std::thread([&] { command.input(in[1], ended); });
    run.timed_out = !read_child_output(out[0], std::chrono::steady_clock::now() + command.limit,
                                       [&](std::string_view piece) {
                                           run.output += piece;
                                           if (command.output) command.output(piece);
                                       });
    // The join waits for the callback to return, so a callback that may outlast the output has to
    // watch this flag.
    ended = true;
    if (writer.joinable()) writer.join();
    if (command.input) ::close(in[1]);
    // The kill comes before waitpid, which has no limit of its own and would wait on a hanging
    // child.
    if (run.timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out[0]);
    // A run past its limit gives -1 even if the child managed to exit by itself before the signal.
    run.exit_code = !run.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace quevra::test
