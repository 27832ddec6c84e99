/*
 * Builds throwaway directory trees and index records for the unit tests. A TempTree makes a fresh
 * directory, fills it through add and link, and clears it in its destructor, while ScopedChdir and
 * ScopedEnv save a piece of process state and put it back. Records come from disk or are made up,
 * then go in batches into the shared index, where a path's position can be looked up.
 */
#include "temp_tree.hpp"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "index/file_index.hpp"

namespace {
// Removes one entry, a directory after its contents. Only a directory gets its mode back
// (chmod follows links: a link to /dev/null would change /dev/null).
int remove_entry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP || type == FTW_DNR)
        chmod(path, 0700);
    return remove(path);
}

// Tries every prefix that ends before a slash: "/tmp/t/a/b.txt" gives "/tmp", "/tmp/t" and
// "/tmp/t/a". Existing directories just make mkdir fail, which is ignored. Starting at 1 skips the
// empty prefix before a leading slash.
void make_parents(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}
}  // namespace

TempTree::TempTree(const std::vector<std::string>& paths)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyv-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the string must be writable.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    char resolved[4096];
    // Resolving links in the temporary path makes root() agree with what getcwd reports inside the
    // tree.
    root_ = realpath(pattern.c_str(), resolved) ? resolved : pattern;
    for (const auto& p : paths)
        add(p);
}

TempTree::~TempTree()
{
    // Make every directory writable and searchable again so the removal can reach it.
    nftw(root_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR)
            chmod(p, 0700);
        (void)st;
        // Zero keeps the walk going even when a chmod failed.
        return 0;
    }, 32, FTW_PHYS);
    // FTW_DEPTH visits children before their directory, which must be empty to be removed;
    // FTW_PHYS reports links themselves instead of following them.
    nftw(root_.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

void TempTree::add(const std::string& relative, const std::string& content)
{
    std::string full = path(relative);
    make_parents(full);
    if (!relative.empty() && relative.back() == '/') {
        mkdir(full.c_str(), 0755);
        return;
    }
    std::ofstream out(full, std::ios::binary);
    out << content;
}

void TempTree::link(const std::string& target, const std::string& relative)
{
    std::string full = path(relative);
    make_parents(full);
    // The target is stored as given, so a relative one is resolved from the link's own directory.
    if (symlink(target.c_str(), full.c_str()) != 0)
        throw std::runtime_error("symlink " + full);
}

ScopedChdir::ScopedChdir(const std::string& dir)
{
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        old_ = buf;
    // If this throws, the destructor does not run, but the directory has not changed either.
    if (chdir(dir.c_str()) != 0)
        throw std::runtime_error("chdir " + dir);
}

ScopedChdir::~ScopedChdir()
{
    if (!old_.empty() && chdir(old_.c_str()) != 0) {
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    // Copied before setenv, which may invalidate the pointer; had_ tells a variable set to empty
    // from one that was unset.
    if (const char* old = getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string kyv_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int kyv_test_position_of(const std::string& path)
{
    std::scoped_lock lock(files_mutex);
    for (int i = 0; i < file_count; i++)
        if (path == files[i].path)
            return i;
    return -1;
}

void kyv_test_add_entries(const std::vector<TestEntry>& entries)
{
    EntryArena arena;
    std::vector<FileEntry> batch;
    for (const TestEntry& e : entries) {
        FileEntry entry;
        kyv_make_entry(&entry, arena, e.path.c_str(), e.path.size(), e.st);
        batch.push_back(entry);
        // With two full batches and one more entry, the calls carry KYV_BATCH_SIZE, KYV_BATCH_SIZE
        // and 1 entries.
        if (batch.size() == static_cast<size_t>(KYV_BATCH_SIZE)) {
            kyv_add_files_batch(batch.data(), static_cast<int>(batch.size()));
            batch.clear();
        }
    }
    kyv_add_files_batch(batch.data(), static_cast<int>(batch.size()));
}

std::vector<TestEntry> kyv_test_lstat_entries(const std::vector<std::string>& paths,
                                              bool missing_as_file)
{
    std::vector<TestEntry> out;
    for (const std::string& path : paths) {
        TestEntry e{path, {}};
        if (lstat(path.c_str(), &e.st) != 0) {
            // A failed expectation does not leave the function, so the result still has one record
            // per path, in order.
            EXPECT_TRUE(missing_as_file) << "lstat " << path;
            e.st = {};
            e.st.st_mode = S_IFREG | 0644;
        }
        out.push_back(e);
    }
    return out;
}

TestEntry kyv_test_made_up_entry(const std::string& path, int64_t size)
{
    TestEntry e;
    const bool dir = !path.empty() && path.back() == '/';
    e.path = dir ? path.substr(0, path.size() - 1) : path;
    e.st.st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    e.st.st_size = size;
    return e;
}
