// A temporary directory tree for tests, built from relative paths ("a/b.txt", "d/"),
// removed with everything below it when the object goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

class TempTree {
public:
    explicit TempTree(const std::vector<std::string>& paths = {});
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // "d/" makes a directory; anything else a file with the given content.
    void add(const std::string& relative, const std::string& content = "");
    void link(const std::string& target, const std::string& relative);

private:
    std::string root_;
};

// chdir into a directory for the length of a scope.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir);
    ~ScopedChdir();

private:
    std::string old_;
};

// Sets (or with a null value unsets) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

std::string kyv_read_file(const std::string& path);

// Index position of the entry whose path is path, or -1 (takes files_mutex).
int kyv_test_position_of(const std::string& path);

// One record for the index: its path ("./...") and the lstat result it is built from.
struct TestEntry {
    std::string path;
    struct stat st {};
};

// Appends the records to the index in order, in batches of at most KYV_BATCH_SIZE as a
// walker hands them over (takes files_mutex).
void kyv_test_add_entries(const std::vector<TestEntry>& entries);
// A record for each path as lstat sees it now, relative to the working directory; a path
// that lstat cannot see fails the test, or with missing_as_file becomes an empty file
// (a file deleted since).
std::vector<TestEntry> kyv_test_lstat_entries(const std::vector<std::string>& paths,
                                              bool missing_as_file = false);
// A record made up without the disk: a path ending in "/" is a directory (stored without
// the slash), anything else a regular file of size bytes.
TestEntry kyv_test_made_up_entry(const std::string& path, int64_t size = 0);
