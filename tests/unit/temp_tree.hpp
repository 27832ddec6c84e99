// A temporary directory tree for tests, built from relative paths ("a/b.txt", "d/"),
// removed with everything below it when the object goes.
#pragma once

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
