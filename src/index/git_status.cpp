#include "index/git_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "index/file_index.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"

int* git_queue = nullptr;
int git_queue_count = 0;
constinit std::mutex git_queue_mutex;
char git_root[KYV_PATH_MAX];
constinit std::mutex git_root_mutex;

void (*kyv_git_before_store)() = nullptr;

namespace {

constexpr size_t KYV_STATUS_LINE_MAX = 255;  // bytes kept of an entry query's line
constexpr const char* KYV_FILTER_SECTION = "filter.";

// The git children of the running status phase, so a stop can end them.
ChildGroup git_children;

// Options for every git started here, whatever the repository says: no fsmonitor program,
// no hook (a status that refreshes the index would run post-index-change), and no
// optional locks, so a query never takes index.lock while the user commits.
const std::vector<std::string> kyv_fixed_guard = {
    "--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
};

// Runs git with args in cwd, its standard error discarded; the whole output, or only its
// first line when first_line is set. False when git could not be started or failed.
bool kyv_run_git(const std::vector<std::string>& guard, const std::string& cwd,
                 std::initializer_list<std::string> args,
                 const std::vector<std::string>& pathspecs, std::string& out,
                 bool first_line = false, bool any_status = false)
{
    ProgramSpec job;
    job.argv.reserve(1 + guard.size() + args.size() + pathspecs.size());
    job.argv.push_back("git");
    job.argv.insert(job.argv.end(), guard.begin(), guard.end());
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.argv.insert(job.argv.end(), pathspecs.begin(), pathspecs.end());
    job.cwd = cwd;
    job.stdin_kind = STDIN_NULL;  // never the terminal the interface reads keys from
    job.stdout_kind = first_line ? STDOUT_FIRST_LINE : STDOUT_CAPTURE;
    job.first_line_max = KYV_STATUS_LINE_MAX;
    job.stderr_null = true;
    job.group = &git_children;
    ProgramResult result = kyv_run_program(job);
    out = std::move(result.output);
    if (!result.started)
        return false;
    return any_status || (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// Git's reading of a boolean config value, as far as it matters here: is it false?
bool kyv_config_false(const std::string& value)
{
    if (value.empty())
        return true;
    for (const char* word : {"false", "no", "off"})
        if (strcasecmp(value.c_str(), word) == 0)
            return true;
    return value.find_first_not_of('0') == std::string::npos;
}

// Does any element of the sorted keys name scope itself or a path below it?
template <typename T, typename Key>
typename std::vector<T>::const_iterator kyv_first_in_scope(const std::vector<T>& sorted,
                                                           const std::string& scope, Key key)
{
    auto less = [&](const T& item, const std::string& s) { return key(item) < s; };
    auto it = std::lower_bound(sorted.begin(), sorted.end(), scope, less);
    if (it != sorted.end() && key(*it) == scope)
        return it;
    const std::string below = scope + '/';
    it = std::lower_bound(it, sorted.end(), below, less);
    if (it != sorted.end() && key(*it).compare(0, below.size(), below) == 0)
        return it;
    return sorted.end();
}

bool kyv_any_in_scope(const std::vector<std::string>& sorted, const std::string& scope)
{
    return kyv_first_in_scope(sorted, scope, [](const std::string& s) -> const std::string& {
               return s;
           }) != sorted.end();
}

void kyv_sort_unique(std::vector<std::string>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool kyv_is_pair_column(char c)
{
    return c == 'R' || c == 'C';
}

bool kyv_is_known_column(char c)
{
    return std::strchr(" MTADRCU", c) != nullptr;
}

// An entry's path below the repository root: the phase's prefix and the path without "./".
std::string kyv_entry_key(const GitRepository& repo, const std::string& path)
{
    size_t skip = path.compare(0, 2, "./") == 0 ? 2 : 0;
    return repo.prefix + path.substr(skip);
}

// Ends or is ended: the phase stops at the run's stop request.
bool kyv_stopping(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

}  // namespace

char kyv_status_letter(const char* line)
{
    if (!line || line[0] == '\0')
        return ' ';
    char x = line[0];
    char y = line[1];
    if (x == 'M' || y == 'M')
        return 'M';
    if (x == '?' && y == '?')
        return '?';
    if (x == 'A')
        return 'A';
    if (x == 'D')
        return 'D';
    return ' ';
}

namespace {

constexpr const char* KYV_CONFIG_KEYS =
    "^filter\\.|^(status|diff)\\.renames$|^status\\.showuntrackedfiles$";
constexpr const char* KYV_FILTER_KEYS = "^filter\\.";
constexpr const char* KYV_GITLINK_MODE = "160000 ";
constexpr int KYV_SUBMODULE_DEPTH = 8;  // submodules within submodules, at most

// Runs f on a thread of its own, or at once when none can be started; join the result.
std::thread kyv_start_or_run(const std::function<void()>& f)
{
    try {
        return std::thread(f);
    } catch (const std::system_error&) {
        f();
        return std::thread();
    }
}

// The key and value of each item of "git config -z --get-regexp": "key\nvalue" or "key"
// (a key without a value is a boolean true).
std::vector<std::pair<std::string, std::string>> kyv_config_items(const std::string& out)
{
    std::vector<std::pair<std::string, std::string>> items;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\0', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string item = out.substr(at, end - at);
        at = end + 1;
        const size_t nl = item.find('\n');
        items.emplace_back(item.substr(0, nl),
                           nl == std::string::npos ? "true" : item.substr(nl + 1));
    }
    return items;
}

// The driver a "filter.NAME.VAR" key names, or none for any other key.
void kyv_add_filter_name(const std::string& key, std::set<std::string>& names)
{
    const size_t start = std::strlen(KYV_FILTER_SECTION);
    const size_t last = key.rfind('.');
    if (key.compare(0, start, KYV_FILTER_SECTION) == 0 && last != std::string::npos &&
        last > start)
        names.insert(key.substr(start, last - start));
}

// The submodules that a status in dir looks into: gitlinks of "git ls-files -z -s" whose
// directory holds a repository of its own.
std::vector<std::string> kyv_populated_submodules(const std::string& dir, const std::string& out)
{
    std::vector<std::string> subs;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\0', at);
        if (end == std::string::npos)
            end = out.size();
        const size_t tab = out.find('\t', at);
        if (out.compare(at, std::strlen(KYV_GITLINK_MODE), KYV_GITLINK_MODE) == 0 &&
            tab < end) {
            const std::string sub = dir + "/" + out.substr(tab + 1, end - tab - 1);
            struct stat st;
            if (::lstat((sub + "/.git").c_str(), &st) == 0)
                subs.push_back(sub);
        }
        at = end + 1;
    }
    return subs;
}

// Adds the filter drivers that the submodules of dir (and theirs) name in their own
// configs: git passes its "-c" options on to the status it runs in each. False when git
// could not be asked or they nest too deep.
bool kyv_add_submodule_filters(const std::string& dir, const std::string& gitlinks,
                               std::set<std::string>& names, int depth)
{
    for (const std::string& sub : kyv_populated_submodules(dir, gitlinks)) {
        std::string config, links;
        if (depth >= KYV_SUBMODULE_DEPTH ||
            !kyv_run_git(kyv_fixed_guard, sub, {"config", "-z", "--get-regexp", KYV_FILTER_KEYS},
                         {}, config, false, true) ||
            !kyv_run_git(kyv_fixed_guard, sub, {"ls-files", "-z", "-s"}, {}, links))
            return false;
        for (const auto& [key, value] : kyv_config_items(config))
            kyv_add_filter_name(key, names);
        if (!kyv_add_submodule_filters(sub, links, names, depth + 1))
            return false;
    }
    return true;
}

// Can a status of dir look into a repository below it (a submodule)? Only when some
// directory of the run holds a ".git", or a name the walk leaves out, which may hide one.
// dirs: the run's directory entries. Gives up (false) once give_up is set.
bool kyv_may_hold_submodules(const std::string& dir, const std::vector<std::string>& dirs,
                             const std::atomic<bool>& give_up)
{
    UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return true;
    struct stat st;
    for (const char* name : KYV_EXCLUDED_NAMES)
        if (std::strcmp(name, ".git") != 0 &&
            ::fstatat(root.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    std::string below;
    for (const std::string& d : dirs) {
        if (give_up.load(std::memory_order_relaxed))
            return false;
        for (const char* name : KYV_EXCLUDED_NAMES) {
            below.assign(d).append("/").append(name);
            if (::fstatat(root.get(), below.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

// One rev-parse gives the root and the directory below it; one config listing gives the
// filter drivers to switch off and how git pairs renames; the index listing gives the
// submodules, whose own configs may name more drivers. None of them runs a program.
bool kyv_git_open_repository(const std::string& dir, GitRepository& repo,
                             const std::vector<std::string>* dirs)
{
    repo = GitRepository();
    repo.dir = dir;
    // All at once: a phase waits for one git, not three. Config exit status 1: no such key.
    std::string config, gitlinks, out;
    bool config_read = false, gitlinks_read = false;
    std::thread config_reader = kyv_start_or_run([&] {
        config_read = kyv_run_git(kyv_fixed_guard, dir,
                                  {"config", "-z", "--get-regexp", KYV_CONFIG_KEYS}, {}, config,
                                  false, true);
    });
    // The look for submodules below dir ends as soon as dir is known to be in no repository.
    std::atomic<bool> no_repository{false};
    std::thread gitlink_reader = kyv_start_or_run([&] {
        gitlinks_read = (dirs && !kyv_may_hold_submodules(dir, *dirs, no_repository)) ||
                        kyv_run_git(kyv_fixed_guard, dir, {"ls-files", "-z", "-s"}, {}, gitlinks);
    });
    const bool found = kyv_run_git(kyv_fixed_guard, dir,
                                   {"rev-parse", "--show-toplevel", "--show-prefix"}, {}, out);
    no_repository = !found;
    for (std::thread* reader : {&config_reader, &gitlink_reader})
        if (reader->joinable())
            reader->join();
    if (!found || !config_read || !gitlinks_read)
        return false;
    // Two lines, the root and the prefix; a name holding a line feed cannot be told apart.
    size_t first = out.find('\n');
    if (first == 0 || first == std::string::npos || out.back() != '\n' ||
        out.find('\n', first + 1) != out.size() - 1)
        return false;
    repo.root = out.substr(0, first);
    repo.prefix = out.substr(first + 1, out.size() - first - 2);

    std::set<std::string> filters;
    std::string status_renames, diff_renames;
    bool has_status_renames = false, has_diff_renames = false;
    for (const auto& [key, value] : kyv_config_items(config)) {
        kyv_add_filter_name(key, filters);
        if (key == "status.renames") {
            has_status_renames = true;
            status_renames = value;
        } else if (key == "diff.renames") {
            has_diff_renames = true;
            diff_renames = value;
        } else if (key == "status.showuntrackedfiles") {
            repo.untracked = value != "no" && !kyv_config_false(value);
        }
    }
    if (!kyv_add_submodule_filters(dir, gitlinks, filters, 0))
        return false;
    if (has_status_renames || has_diff_renames) {
        const std::string& v = has_status_renames ? status_renames : diff_renames;
        repo.copies = strcasecmp(v.c_str(), "copies") == 0 || strcasecmp(v.c_str(), "copy") == 0;
        repo.renames = repo.copies || !kyv_config_false(v);
    }
    // A driver with empty commands runs nothing; required=false keeps git from failing the
    // file for want of one. Such a file may then show M where its filter would say clean.
    // "-c" splits at the first '=', so a driver whose name holds one cannot be switched
    // off: such a repository is not asked at all.
    repo.guard = kyv_fixed_guard;
    for (const std::string& name : filters)
        if (name.find('=') != std::string::npos)
            return false;
    for (const std::string& name : filters)
        for (const char* var : {".clean=", ".smudge=", ".process=", ".required=false"}) {
            repo.guard.push_back("-c");
            repo.guard.push_back(std::string(KYV_FILTER_SECTION) + name + var);
        }
    return true;
}

// The absolute name keeps the query on the entry's own file wherever git runs, and the
// literal pathspec keeps glob characters in a name from matching other files.
char kyv_git_entry_letter(const GitRepository& repo, const char* path)
{
    std::string out;
    if (!kyv_run_git(repo.guard, repo.root, {"--literal-pathspecs", "status", "--porcelain"},
                     {repo.dir + "/" + path}, out, true, true))
        return ' ';
    return kyv_status_letter(out.c_str());
}

char kyv_get_git_status(const char* path)
{
    char cwd[KYV_PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return ' ';
    GitRepository repo;
    if (!kyv_git_open_repository(cwd, repo))
        return ' ';
    return kyv_git_entry_letter(repo, path);
}

// Records are "XY path\0", with "orig\0" after a rename or copy; paths from the root.
bool GitListing::parse(const std::string& output)
{
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\0', at);
        if (end == std::string::npos || end < at + 4 || output[at + 2] != ' ')
            return false;
        char x = output[at];
        char y = output[at + 1];
        std::string path = output.substr(at + 3, end - at - 3);
        at = end + 1;
        if (x == '?' && y == '?') {
            untracked_.push_back(std::move(path));
            continue;
        }
        if (x == '!' && y == '!')
            continue;
        Record record{std::move(path), x, y, {}};
        if (kyv_is_pair_column(x) || kyv_is_pair_column(y)) {
            end = output.find('\0', at);
            if (end == std::string::npos)
                return false;
            record.source = output.substr(at, end - at);
            at = end + 1;
        }
        records_.push_back(std::move(record));
    }
    return true;
}

// A query limited to one entry sees only the names inside it: a rename or copy with one
// name outside is, to it, an addition or a deletion, and git pairs only what it sees. An
// entry that holds both an addition and something it could be paired with (in the same
// column) may pair differently, so the listing cannot tell its letter.
void GitListing::finish(bool renames, bool copies)
{
    std::sort(records_.begin(), records_.end(),
              [](const Record& a, const Record& b) { return a.key < b.key; });
    std::vector<std::string> keys;
    for (const Record& r : records_)
        keys.push_back(r.key);
    for (const Record& r : records_) {
        const bool x_pair = kyv_is_pair_column(r.x);
        const bool y_pair = kyv_is_pair_column(r.y);
        if ((x_pair && y_pair) || !kyv_is_known_column(r.x) || !kyv_is_known_column(r.y)) {
            unsure_.push_back(r.key);
            if (!r.source.empty())
                unsure_.push_back(r.source);
            continue;
        }
        if (x_pair) {
            lines_.push_back({r.key, 'A', r.y});
            if (r.x == 'R') {
                if (std::binary_search(keys.begin(), keys.end(), r.source))
                    unsure_.push_back(r.source);
                else
                    lines_.push_back({r.source, 'D', ' '});
            }
        } else if (y_pair) {
            lines_.push_back({r.key, r.x, 'A'});
            // A source with a line of its own keeps it: 'D' in the work-tree column changes
            // no letter.
            if (r.y == 'R' && !std::binary_search(keys.begin(), keys.end(), r.source))
                lines_.push_back({r.source, ' ', 'D'});
        } else {
            lines_.push_back({r.key, r.x, r.y});
        }
        if (!renames)
            continue;
        const char columns[2] = {r.x, r.y};
        for (int c = 0; c < 2; c++) {
            switch (columns[c]) {
            case 'A':
                added_[c].push_back(r.key);
                break;
            case 'D':
                removed_[c].push_back(r.key);
                break;
            case 'R':
            case 'C':
                added_[c].push_back(r.key);
                removed_[c].push_back(r.source);
                break;
            case 'M':
            case 'T':
                if (copies)
                    removed_[c].push_back(r.key);
                break;
            default:
                break;
            }
        }
    }
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const Line& a, const Line& b) { return a.key < b.key; });
    for (int c = 0; c < 2; c++) {
        kyv_sort_unique(added_[c]);
        kyv_sort_unique(removed_[c]);
    }
    kyv_sort_unique(unsure_);
    kyv_sort_unique(untracked_);
}

// The first line git prints for an entry: its tracked changes in path order, then its
// untracked files.
char GitListing::letter(const std::string& key) const
{
    if (kyv_any_in_scope(unsure_, key))
        return 0;
    for (int c = 0; c < 2; c++)
        if (kyv_any_in_scope(added_[c], key) && kyv_any_in_scope(removed_[c], key))
            return 0;
    auto line = kyv_first_in_scope(lines_, key, [](const Line& l) -> const std::string& {
        return l.key;
    });
    if (line != lines_.end()) {
        const char columns[3] = {line->x, line->y, '\0'};
        return kyv_status_letter(columns);
    }
    return kyv_any_in_scope(untracked_, key) ? '?' : ' ';
}

void kyv_git_worker_func(const GitRepository* repo, const std::atomic<bool>* stop,
                         const std::vector<std::string>* paths, char* letters)
{
    while (!kyv_stopping(stop)) {
        int position = 0;
        {
            std::scoped_lock lock(git_queue_mutex);
            if (!git_queue || git_queue_count <= 0)
                return;
            position = git_queue[--git_queue_count];
        }
        const std::string& path = (*paths)[static_cast<size_t>(position)];
        letters[position] = kyv_git_entry_letter(*repo, path.c_str());
    }
}

namespace {

// Runs the entries of own through queries of their own, on up to n threads.
void kyv_query_each(int n, const std::atomic<bool>* stop, const GitRepository& repo,
                    const std::vector<std::string>& paths, std::vector<int>& own, char* letters)
{
    {
        std::scoped_lock lock(git_queue_mutex);
        git_queue = own.data();
        git_queue_count = static_cast<int>(own.size());
    }
    std::vector<std::thread> threads;
    const int wanted = std::clamp(static_cast<int>(own.size()), 1, std::max(n, 1));
    for (int i = 0; i < wanted; i++) {
        try {
            threads.emplace_back(kyv_git_worker_func, &repo, stop, &paths, letters);
        } catch (const std::system_error&) {
            break;
        }
    }
    // Not one thread could be started: the coordinator asks git itself.
    if (threads.empty())
        kyv_git_worker_func(&repo, stop, &paths, letters);
    for (std::thread& thread : threads)
        thread.join();
    std::scoped_lock lock(git_queue_mutex);
    git_queue = nullptr;
    git_queue_count = 0;
}

// Stores each letter on the entry whose path it was computed for, wherever a sort has
// moved that entry since; nothing once the index has been reset.
void kyv_store_letters(const std::vector<const char*>& ids, const std::vector<char>& letters,
                       uint64_t reset_generation)
{
    std::scoped_lock lock(files_mutex);
    if (index_reset_generation != reset_generation)
        return;
    std::unordered_map<const char*, int> moved;
    bool changed = false;
    for (size_t i = 0; i < ids.size(); i++) {
        int at = static_cast<int>(i);
        if (at >= file_count || files[at].path != ids[i]) {
            // The path strings keep their address through sorts, so they name the entries.
            if (moved.empty())
                for (int k = 0; k < file_count; k++)
                    moved.emplace(files[k].path, k);
            auto found = moved.find(ids[i]);
            if (found == moved.end())
                continue;
            at = found->second;
        }
        if (files[at].git_status != letters[i]) {
            files[at].git_status = letters[i];
            changed = true;
        }
    }
    if (changed)
        index_generation++;
}

}  // namespace

// One listing of the run's directory gives the letters; entries it cannot tell get a query
// of their own, as do none in most repositories.
void kyv_run_status_phase(int n, const std::atomic<bool>* stop, const char* dir)
{
    std::vector<std::string> paths;
    std::vector<const char*> ids;
    std::vector<std::string> dirs;
    uint64_t reset_generation = 0;
    {
        std::scoped_lock lock(files_mutex);
        const int count = std::min(file_count, KYV_STATUS_LOOKUPS);
        paths.reserve(static_cast<size_t>(std::max(count, 0)));
        for (int i = 0; i < count; i++) {
            paths.emplace_back(files[i].path);
            ids.push_back(files[i].path);
        }
        for (int i = 0; i < file_count; i++)
            if (files[i].is_dir)
                dirs.emplace_back(files[i].path);
        reset_generation = index_reset_generation;
    }
    if (paths.empty() || !dir)
        return;

    GitRepository repo;
    const bool found = kyv_git_open_repository(dir, repo, &dirs);
    {
        std::scoped_lock lock(git_root_mutex);
        const size_t len = found ? std::min(repo.root.size(), sizeof git_root - 1) : 0;
        std::memcpy(git_root, repo.root.data(), len);
        git_root[len] = '\0';
    }
    if (!found || kyv_stopping(stop))
        return;

    std::vector<char> letters(paths.size(), ' ');
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string& path : paths)
        keys.push_back(kyv_entry_key(repo, path));
    GitListing listing;
    std::string out;
    // Untracked files one by one: a directory shown whole may hold ignored files or empty
    // directories, and one whose name the index holds as a file is not shown at all.
    std::vector<std::string> specs = {"--literal-pathspecs", "status", "--porcelain", "-z"};
    if (repo.untracked)
        specs.push_back("--untracked-files=all");
    specs.push_back("--");
    specs.push_back(repo.dir);
    const bool listed = kyv_run_git(repo.guard, repo.root, {}, specs, out) && listing.parse(out);
    if (kyv_stopping(stop) || !listed)
        return;
    listing.finish(repo.renames, repo.copies);
    std::vector<int> own;
    for (size_t i = 0; i < keys.size(); i++) {
        char letter = listing.letter(keys[i]);
        if (letter == 0)
            own.push_back(static_cast<int>(i));
        else
            letters[i] = letter;
    }
    // Handed out from the end, so the lowest positions are asked first.
    std::reverse(own.begin(), own.end());
    if (!own.empty())
        kyv_query_each(n, stop, repo, paths, own, letters.data());
    if (kyv_stopping(stop))
        return;
    if (kyv_git_before_store)
        kyv_git_before_store();
    kyv_store_letters(ids, letters, reset_generation);
}

void kyv_git_stop_children()
{
    kyv_child_group_stop(git_children);
}

void kyv_git_reopen_children()
{
    kyv_child_group_reopen(git_children);
}
