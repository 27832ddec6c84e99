#include "ui/preview.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/file_index.hpp"
#include "sys/fd.hpp"
#include "ui/curses.hpp"
#include "ui/text.hpp"

bool show_preview = true;
char last_preview_path[KYV_PATH_MAX] = {};
constinit std::mutex preview_mutex;

namespace {

// The index reset the panel last drew for: the same path after a restart can name another
// file. Guarded by preview_mutex.
uint64_t last_preview_reset = 0;

constexpr int KYV_TEXT_FIRST_ROW = 1;
constexpr int KYV_LISTING_FIRST_ROW = 3;
constexpr int KYV_NOTICE_ROW = 1;
constexpr int KYV_NOTICE_COLUMN = 1;
constexpr int KYV_LISTING_COLUMN = 2;
constexpr int KYV_SIZE_ROW = 3;
constexpr int KYV_SIZE_COLUMN = 2;
constexpr int KYV_TEXT_COLUMN = 1;
// Rows below the last text row: the empty row inside the border, and the border.
constexpr int KYV_ROWS_BELOW_TEXT = 2;
// Columns of the left and right border.
constexpr int KYV_BORDER_COLUMNS = 2;

// Prints length bytes of text at (row, column) of window, kept to that row and to the
// columns before the right border: a one-row child window takes the output, so a line
// feed, carriage return or tab in the text, or a byte drawn wider than one cell, cannot
// run onto the border or the next row.
void kyv_print_in_row(WINDOW* window, int row, int column, const char* text, size_t length)
{
    int columns = getmaxx(window) - column - 1;
    if (columns < 1 || row < 0 || row >= getmaxy(window))
        return;
    WINDOW* cell = derwin(window, 1, columns, row, column);
    if (!cell)
        return;
    waddnstr(cell, text, static_cast<int>(length));
    wsyncup(cell);
    delwin(cell);
}

}  // namespace

bool kyv_is_binary_sample(const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned char b = bytes[i];
        if (b == 0)
            return true;
        if (b < ' ' && b != '\n' && b != '\r' && b != '\t')
            return true;
    }
    return false;
}

const char* kyv_special_file_notice(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "[Named pipe]";
    if (S_ISCHR(mode))
        return "[Character device]";
    if (S_ISBLK(mode))
        return "[Block device]";
    if (S_ISSOCK(mode))
        return "[Socket]";
    return "[Special file]";
}

namespace {

// Names of the directory from row 3, until the panel is full; "." and ".." left out.
void kyv_draw_directory(WINDOW* window, const char* path, int height)
{
    mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, "[Directory]");
    UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return;
    UniqueDir dir(fdopendir(fd.get()));
    if (!dir)
        return;
    fd.release();
    int row = KYV_LISTING_FIRST_ROW;
    std::string shown;
    while (row < height - KYV_ROWS_BELOW_TEXT) {
        struct dirent* item = readdir(dir.get());
        if (!item)
            break;
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        shown.clear();
        kyv_visible_text(item->d_name, std::strlen(item->d_name), false, shown);
        kyv_print_in_row(window, row, KYV_LISTING_COLUMN, shown.data(), shown.size());
        row++;
    }
}

// The first lines of a text file, each in its visible form (tabs kept; the carriage return
// of a CRLF line end dropped, any other shown) and clipped to the panel without splitting a
// character; a line longer than the line buffer continues on the next row.
void kyv_draw_text(WINDOW* window, UniqueFd fd, int height, int width)
{
    if (lseek(fd.get(), 0, SEEK_SET) != 0)
        return;
    UniqueFile file(fdopen(fd.get(), "r"));
    if (!file)
        return;
    fd.release();
    char line[KYV_PREVIEW_LINE];
    size_t clip = width > KYV_BORDER_COLUMNS ? static_cast<size_t>(width - KYV_BORDER_COLUMNS) : 0;
    int row = KYV_TEXT_FIRST_ROW;
    std::string shown;
    while (row < height - KYV_ROWS_BELOW_TEXT && std::fgets(line, sizeof line, file.get())) {
        size_t length = std::strcspn(line, "\n");
        if (line[length] == '\n' && length > 0 && line[length - 1] == '\r')
            length--;
        shown.clear();
        kyv_visible_text(line, length, true, shown);
        size_t cut = kyv_utf8_clip(shown.data(), shown.size(), clip);
        kyv_print_in_row(window, row, KYV_TEXT_COLUMN, shown.data(), cut);
        row++;
    }
}

}  // namespace

void kyv_draw_file_preview(WINDOW* window, const char* path)
{
    if (!window)
        return;
    werase(window);
    box(window, 0, 0);
    int height = getmaxy(window);
    int width = getmaxx(window);

    struct stat status;
    if (stat(path, &status) != 0) {
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, "Cannot stat file");
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        kyv_draw_directory(window, path, height);
        return;
    }
    // A pipe, a device or a socket could keep a read waiting without end: never opened.
    if (!S_ISREG(status.st_mode)) {
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, kyv_special_file_notice(status.st_mode));
        return;
    }
    // Non-blocking, so a pipe put in the file's place since the stat cannot hold the open.
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, "Cannot open file");
        return;
    }
    if (fstat(fd.get(), &status) != 0) {
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, "Cannot stat file");
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, kyv_special_file_notice(status.st_mode));
        return;
    }
    unsigned char sample[KYV_BINARY_SAMPLE];
    size_t count = kyv_read_all(fd.get(), sample, sizeof sample);
    if (kyv_is_binary_sample(sample, count)) {
        char line[KYV_PREVIEW_LINE];
        kyv_format_size(static_cast<int64_t>(status.st_size), line);
        mvwaddstr(window, KYV_NOTICE_ROW, KYV_NOTICE_COLUMN, "[Binary file]");
        mvwprintw(window, KYV_SIZE_ROW, KYV_SIZE_COLUMN, "Size: %s", line);
        return;
    }
    kyv_draw_text(window, std::move(fd), height, width);
}

void kyv_refresh_preview(const MatchList& list, const ScreenLayout& screen)
{
    const char* path = nullptr;
    uint64_t reset = 0;
    if (show_preview && screen.preview_win && list.match_count > 0 && list.cursor >= 0 &&
        list.cursor < list.match_count) {
        std::scoped_lock lock(files_mutex);
        int index = list.matches[list.cursor];
        if (index >= 0 && index < file_count) {
            // The index's own string: it keeps its address until the main thread resets it.
            path = files[index].path;
            reset = index_reset_generation;
        }
    }

    std::scoped_lock lock(preview_mutex);
    if (path && (screen.resized || reset != last_preview_reset ||
                 std::strcmp(path, last_preview_path) != 0)) {
        kyv_draw_file_preview(screen.preview_win, path);
        std::snprintf(last_preview_path, sizeof last_preview_path, "%s", path);
        last_preview_reset = reset;
    }
    if (!show_preview)
        last_preview_path[0] = '\0';
}

void kyv_toggle_preview()
{
    show_preview = !show_preview;
}
