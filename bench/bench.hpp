// kyv_bench: sub-commands that drive the real modules for measurement. Each sub-command
// lives in its own file and registers itself with a static KyvBenchCommand.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

using KyvBenchFunc = std::function<int(const std::vector<std::string>& args)>;

struct KyvBenchCommand {
    KyvBenchCommand(const char* name, const char* usage, KyvBenchFunc func);
};

// Peak resident set size of this process in KiB (VmHWM).
long kyv_bench_peak_rss_kb();
// A KiB figure of this process's /proc/self/status, by its field name ("VmRSS:"); -1 when
// there is none.
long kyv_bench_status_kb(const char* field);
// LIST's "./" paths, one a line, a trailing "/" kept as the directory mark.
std::vector<std::string> kyv_bench_read_list(const char* list_path);
// The key=value words of a sub-command's output.
std::map<std::string, std::string> kyv_bench_values(const std::string& text);
// Seconds since an arbitrary start, monotonic.
double kyv_bench_now();

// One row of the report's table, in Markdown cells.
struct BenchRow {
    std::string what, kyv, peer, ratio, goal, met;
};
// The status phase's rows of the report: each measured in a fresh child of self (this
// program), with its repositories made in work.
std::vector<BenchRow> kyv_status_report_rows(const std::string& self, const std::string& work);
