/*
 * Runs the sub-command named by the first argument and supplies the helpers that the sub-commands
 * share. KyvBenchCommand objects with static lifetime enter name, usage and function into one map
 * before main starts, so main only has to look the name up, hand over the remaining arguments and
 * return the function's result as exit status. An unknown or missing name lists what is registered
 * and returns 2. The helpers read this process's memory figures, load path lists, split key=value
 * output and give a monotonic clock.
 */
#include "bench.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "index/file_index.hpp"
#include "sys/fd.hpp"

namespace {
struct Entry {
    std::string usage;
    KyvBenchFunc func;
};

// The map is built at the first call. Registrations run during static initialisation, whose order
// across source files is not fixed, so a plain global map might not exist yet when the first one
// arrives.
std::map<std::string, Entry>& kyv_bench_commands()
{
    static std::map<std::string, Entry> commands;
    return commands;
}
}  // namespace

KyvBenchCommand::KyvBenchCommand(const char* name, const char* usage, KyvBenchFunc func)
{
    kyv_bench_commands()[name] = Entry{usage, std::move(func)};
}

long kyv_bench_status_kb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return kb;
}

long kyv_bench_peak_rss_kb()
{
    return kyv_bench_status_kb("VmHWM:");
}

std::vector<std::string> kyv_bench_read_list(const char* list_path)
{
    std::vector<std::string> paths;
    UniqueFile f(std::fopen(list_path, "re"));
    if (!f)
        return paths;
    char line[KYV_PATH_MAX + 2];
    while (std::fgets(line, sizeof line, f.get())) {
        size_t len = std::strcspn(line, "\n");
        line[len] = '\0';
        // Drops lines without "./" and the bare "./", so callers may use back() and substr(1) on
        // each path.
        if (len > 2 && line[0] == '.' && line[1] == '/')
            paths.emplace_back(line, len);
    }
    return paths;
}

std::map<std::string, std::string> kyv_bench_values(const std::string& text)
{
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < text.size()) {
        // The last word has no separator after it; min turns npos into the end of the text. "a=1
        // b=2" gives a as 1 and b as 2.
        const size_t end = std::min(text.find_first_of(" \n\t", pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        const size_t eq = word.find('=');
        if (eq != std::string::npos)
            values[word.substr(0, eq)] = word.substr(eq + 1);
        pos = end + 1;
    }
    return values;
}

double kyv_bench_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    auto& commands = kyv_bench_commands();
    if (argc < 2 || !commands.count(argv[1])) {
        std::fprintf(stderr, "usage: kyv_bench COMMAND ARGS...\n");
        for (const auto& [name, entry] : commands)
            std::fprintf(stderr, "  kyv_bench %s %s\n", name.c_str(), entry.usage.c_str());
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return commands[argv[1]].func(args);
}
