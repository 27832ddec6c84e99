#include "sys/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "sys/fd.hpp"

extern char** environ;

constexpr size_t KYV_READ_CHUNK = 4096;     // bytes read from a child's output at once

// The children running now, for the termination handler: per slot the kill target (the
// pid, or minus the pid of a child that leads its own process group), 0 when free. Claimed
// and freed with atomic operations, so the handler may read them on any thread. A slot is
// freed before its child is reaped, so the handler never signals a reused id.
constexpr size_t KYV_CHILD_SLOTS = 64;
namespace {

std::atomic<pid_t> live_children[KYV_CHILD_SLOTS];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler reads it");

// A slot holding target, or -1 when all are taken (that child is then not ended by a signal).
int kyv_note_child(pid_t target)
{
    for (size_t i = 0; i < KYV_CHILD_SLOTS; i++) {
        pid_t free_slot = 0;
        if (live_children[i].compare_exchange_strong(free_slot, target))
            return static_cast<int>(i);
    }
    return -1;
}

// A start between posix_spawn and its slot would be missed by the handler: starts count
// themselves here (with the termination signals blocked in their thread), and once the
// handler has begun ending children no new child is started.
std::atomic<int> starts_in_flight{0};
std::atomic<bool> children_ending{false};

}  // namespace
constexpr int KYV_START_WAIT_STEPS = 200;          // the handler waits at most 200 x 1 ms
constexpr long KYV_START_WAIT_STEP_NS = 1000000;

// Only async-signal-safe calls: atomic operations, nanosleep(2) and kill(2).
void kyv_end_children()
{
    children_ending.store(true);
    for (int i = 0; i < KYV_START_WAIT_STEPS && starts_in_flight.load() > 0; i++) {
        struct timespec step = {0, KYV_START_WAIT_STEP_NS};
        nanosleep(&step, nullptr);
    }
    for (std::atomic<pid_t>& slot : live_children) {
        pid_t target = slot.load();
        if (target > 0)
            kill(target, SIGTERM);
        else if (target < 0)
            kill(target, SIGKILL);
    }
}

namespace {

std::atomic<unsigned> terminal_programs_ended{0};

}  // namespace

unsigned kyv_terminal_programs_ended()
{
    return terminal_programs_ended.load();
}

namespace {

// Guards the saved SIGINT/SIGQUIT dispositions of callers that wait like system() does.
constinit std::mutex interrupt_mutex;
int interrupt_users = 0;
struct sigaction saved_sigint;
struct sigaction saved_sigquit;

// Ignores SIGINT and SIGQUIT in kyv while a child runs; nested callers share one save.
void kyv_ignore_interrupts()
{
    std::scoped_lock lock(interrupt_mutex);
    if (interrupt_users++ > 0)
        return;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_sigint);
    sigaction(SIGQUIT, &ignore, &saved_sigquit);
}

// Puts back the dispositions that kyv_ignore_interrupts saved, once its last user is done.
void kyv_restore_interrupts()
{
    std::scoped_lock lock(interrupt_mutex);
    if (--interrupt_users > 0)
        return;
    sigaction(SIGINT, &saved_sigint, nullptr);
    sigaction(SIGQUIT, &saved_sigquit, nullptr);
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Every catchable signal back to its default and nothing blocked: kyv ignores SIGPIPE and
// may ignore SIGINT/SIGQUIT, and an ignored signal would otherwise survive the exec.
int kyv_set_child_signals(posix_spawnattr_t* attr, bool own_process_group)
{
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(attr, 0);
    }
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t empty;
    sigemptyset(&empty);
    int rc = posix_spawnattr_setsigdefault(attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(attr, &empty);
    if (rc == 0)
        rc = posix_spawnattr_setflags(attr, flags);
    return rc;
}

// Writes as much of text as the pipe takes now; false once the child stopped reading.
// SIGPIPE is blocked around the write and a signal it raised is taken back, so even a kyv
// that did not ignore SIGPIPE would only see EPIPE.
bool kyv_write_some(int fd, std::string_view& text)
{
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);

    bool more = true;
    ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
        text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        more = false;
        if (errno == EPIPE && !was_pending) {
            struct timespec now = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return more && !text.empty();
}

// Feeds the child's input and collects its output until both are done.
void kyv_exchange(const ProgramSpec& job, UniqueFd& in_w, UniqueFd& out_r,
                  ProgramResult& result)
{
    std::string_view text = job.stdin_text;
    if (in_w && text.empty())
        in_w.reset();
    if (in_w)
        fcntl(in_w.get(), F_SETFL, fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    bool first_line = job.stdout_kind == STDOUT_FIRST_LINE;
    char chunk[KYV_READ_CHUNK];
    while (in_w || out_r) {
        struct pollfd fds[2];
        nfds_t count = 0;
        int in_slot = -1;
        int out_slot = -1;
        if (in_w) {
            fds[count] = {in_w.get(), POLLOUT, 0};
            in_slot = static_cast<int>(count++);
        }
        if (out_r) {
            fds[count] = {out_r.get(), POLLIN, 0};
            out_slot = static_cast<int>(count++);
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            if ((fds[in_slot].revents & POLLOUT) == 0 || !kyv_write_some(in_w.get(), text))
                in_w.reset();
        }
        if (out_slot >= 0 && fds[out_slot].revents != 0) {
            ssize_t n = read(out_r.get(), chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                out_r.reset();
                continue;
            }
            if (!first_line) {
                result.output.append(chunk, static_cast<size_t>(n));
                continue;
            }
            const char* end = static_cast<const char*>(memchr(chunk, '\n', static_cast<size_t>(n)));
            size_t take = end ? static_cast<size_t>(end - chunk) : static_cast<size_t>(n);
            size_t room = job.first_line_max - std::min(job.first_line_max, result.output.size());
            result.output.append(chunk, std::min(take, room));
            // The first line is complete (or as long as it may be): the rest is not read.
            if (end || result.output.size() >= job.first_line_max)
                out_r.reset();
        }
    }
}

// Waits for pid to end, retrying on EINTR. A child stays registered (in its slot and its
// group) until it has ended but is not yet reaped, so no one can signal a reused process id.
int kyv_wait_child(pid_t pid, ChildGroup* group, int slot)
{
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    if (slot >= 0)
        live_children[slot].store(0);
    if (group) {
        std::scoped_lock lock(group->mutex);
        group->running.erase(pid);
    }
    int status = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Adds the descriptor plumbing of job to the file actions; an errno value on failure.
int kyv_plan_descriptors(const ProgramSpec& job, SpawnSetup& setup, int in_r, int out_w)
{
    posix_spawn_file_actions_t* fa = &setup.actions;
    int rc = 0;
    switch (job.stdin_kind) {
    case STDIN_TEXT:
        rc = posix_spawn_file_actions_adddup2(fa, in_r, STDIN_FILENO);
        break;
    case STDIN_FILE:
        rc = posix_spawn_file_actions_adddup2(fa, job.stdin_fd, STDIN_FILENO);
        break;
    case STDIN_NULL:
        rc = posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case STDIN_INHERIT:
        break;
    }
    if (rc == 0 && out_w >= 0)
        rc = posix_spawn_file_actions_adddup2(fa, out_w, STDOUT_FILENO);
    if (rc == 0 && job.stdout_kind == STDOUT_FILE)
        rc = posix_spawn_file_actions_adddup2(fa, job.stdout_fd, STDOUT_FILENO);
    if (rc == 0 && job.stdout_kind == STDOUT_NULL)
        rc = posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0 && job.stderr_null)
        rc = posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0 && !job.cwd.empty())
        rc = posix_spawn_file_actions_addchdir_np(fa, job.cwd.c_str());
    return rc;
}

// Starts the program described by job; the child's pid, or -1 with result.spawn_error set.
// A grouped child leads a process group of its own, so a stop also ends what it started.
pid_t kyv_spawn(const ProgramSpec& job, int in_r, int out_w, ProgramResult& result)
{
    SpawnSetup setup;
    int rc = kyv_set_child_signals(&setup.attr, job.group != nullptr);
    if (rc == 0)
        rc = kyv_plan_descriptors(job, setup, in_r, out_w);
    std::vector<char*> argv;
    argv.reserve(job.argv.size() + 1);
    for (const std::string& arg : job.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (rc == 0 && !job.program.empty())
        rc = posix_spawn(&pid, job.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         environ);
    else if (rc == 0)
        rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        result.spawn_error = rc;
        return -1;
    }
    return pid;
}

// Registers a started child with its group; a group stopped meanwhile kills it at once.
void kyv_register_child(ChildGroup& group, pid_t pid)
{
    std::scoped_lock lock(group.mutex);
    group.running.insert(pid);
    if (group.stopped)
        kill(-pid, SIGKILL);
}

}  // namespace

ProgramResult kyv_run_program(const ProgramSpec& job)
{
    ProgramResult result;
    if (job.argv.empty() || (job.stdin_kind == STDIN_FILE && job.stdin_fd < 0) ||
        (job.stdout_kind == STDOUT_FILE && job.stdout_fd < 0)) {
        result.spawn_error = EINVAL;
        return result;
    }
    if (job.group) {
        std::scoped_lock lock(job.group->mutex);
        if (job.group->stopped) {
            result.spawn_error = ECANCELED;
            return result;
        }
    }

    UniqueFd in_r, in_w, out_r, out_w;
    int ends[2];
    if (job.stdin_kind == STDIN_TEXT) {
        if (pipe2(ends, O_CLOEXEC) != 0) {
            result.spawn_error = errno;
            return result;
        }
        in_r.reset(ends[0]);
        in_w.reset(ends[1]);
    }
    bool capture = job.stdout_kind == STDOUT_CAPTURE || job.stdout_kind == STDOUT_FIRST_LINE;
    if (capture) {
        if (pipe2(ends, O_CLOEXEC) != 0) {
            result.spawn_error = errno;
            return result;
        }
        out_r.reset(ends[0]);
        out_w.reset(ends[1]);
    }

    if (job.ignore_interrupts)
        kyv_ignore_interrupts();
    // No handler that ends the children may run on this thread between the start and the
    // slot: every signal is held back but the faults of the program itself.
    sigset_t terminating, old_mask;
    sigfillset(&terminating);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&terminating, fault);
    pthread_sigmask(SIG_BLOCK, &terminating, &old_mask);
    starts_in_flight.fetch_add(1);
    pid_t pid = -1;
    int slot = -1;
    if (children_ending.load()) {
        result.spawn_error = ECANCELED;
    } else {
        pid = kyv_spawn(job, in_r.get(), out_w.get(), result);
        if (pid > 0)
            slot = kyv_note_child(job.group ? -pid : pid);
    }
    starts_in_flight.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    in_r.reset();
    out_w.reset();
    if (pid > 0) {
        result.started = true;
        if (job.group)
            kyv_register_child(*job.group, pid);
        kyv_exchange(job, in_w, out_r, result);
        result.status = kyv_wait_child(pid, job.group, slot);
        if (!job.group && (job.stdout_kind == STDOUT_INHERIT || job.stdout_kind == STDOUT_FILE ||
                           !job.stderr_null))
            terminal_programs_ended.fetch_add(1);
    }
    if (job.ignore_interrupts)
        kyv_restore_interrupts();
    return result;
}

// A registered child is not reaped yet, so its id still names its own process group.
void kyv_child_group_stop(ChildGroup& group)
{
    std::scoped_lock lock(group.mutex);
    group.stopped = true;
    for (pid_t pid : group.running)
        kill(-pid, SIGKILL);
}

void kyv_child_group_reopen(ChildGroup& group)
{
    std::scoped_lock lock(group.mutex);
    group.stopped = false;
}

std::string kyv_shell_quote(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
