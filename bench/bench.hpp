// kyv_bench: sub-commands that drive the real modules for measurement. Each sub-command
// lives in its own file and registers itself with a static KyvBenchCommand.
#pragma once

#include <functional>
#include <string>
#include <vector>

using KyvBenchFunc = std::function<int(const std::vector<std::string>& args)>;

struct KyvBenchCommand {
    KyvBenchCommand(const char* name, const char* usage, KyvBenchFunc func);
};

// Peak resident set size of this process in KiB (VmHWM).
long kyv_bench_peak_rss_kb();
// Seconds since an arbitrary start, monotonic.
double kyv_bench_now();
