/*
 * Turns raw file data into text that fits a terminal's cells: numbers become short labels, and
 * arbitrary bytes are made drawable or cut at a character boundary. The byte cut and the escaping
 * read UTF-8 by its bit patterns and share one rule for sequence lengths, while the column cut
 * decodes through the current locale. Nothing is kept between calls, but results depend on the
 * process locale and, for dates, on the time zone. Escaping changes widths (a zero-width U+200B
 * becomes the eight cells of <U+200B>), so columns have to be measured on the escaped text.
 */
#include "ui/text.hpp"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

constexpr double KYV_SIZE_STEP = 1024.0;
// Index of the last entry in kyv_size_units; it stops the division at TB, so the two must change
// together.
constexpr int KYV_LAST_UNIT = 4;
constexpr const char* kyv_size_units[] = {"B", "KB", "MB", "GB", "TB"};

void kyv_format_size(int64_t size, char* out)
{
    double value = static_cast<double>(size);
    // Negative sizes take this branch too and are printed as plain byte counts, never scaled.
    if (value < KYV_SIZE_STEP) {
        std::snprintf(out, KYV_SIZE_TEXT, "%" PRId64 "B", static_cast<int64_t>(value));
        return;
    }
    int unit = 0;
    // 5242880 is divided twice, to 5.0, and prints as 5.0MB.
    while (value >= KYV_SIZE_STEP && unit < KYV_LAST_UNIT) {
        value /= KYV_SIZE_STEP;
        unit++;
    }
    std::snprintf(out, KYV_SIZE_TEXT, "%.1f%s", value, kyv_size_units[unit]);
}

void kyv_format_date(int64_t mtime, char* out)
{
    time_t when = static_cast<time_t>(mtime);
    struct tm local;
    // The cast back catches a value that a narrower time_t cannot hold. When strftime returns 0
    // the contents of out are unspecified, so the fallback rewrites the text whole.
    if (static_cast<int64_t>(when) == mtime && localtime_r(&when, &local) &&
        std::strftime(out, KYV_DATE_TEXT, "%Y-%m-%d %H:%M", &local) > 0)
        return;
    // No local time for it: blanks of the usual width keep the columns aligned.
    std::memset(out, ' ', KYV_DATE_WIDTH);
    out[KYV_DATE_WIDTH] = '\0';
}

namespace {

// Is b a UTF-8 continuation byte (10xxxxxx)?
bool kyv_is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Bytes of the UTF-8 sequence that lead byte b opens, or 0 when b opens none.
size_t kyv_sequence_length(unsigned char b)
{
    // C0, C1 and F5 to F7 get a length here although no valid sequence starts with them; the range
    // checks in kyv_decode_utf8 refuse those.
    if (b >= 0xF0 && b <= 0xF7)
        return 4;
    if (b >= 0xE0)
        return b <= 0xEF ? 3 : 0;
    if (b >= 0xC0)
        return 2;
    return 0;
}

}  // namespace

size_t kyv_utf8_clip(const char* text, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    size_t cut = limit;
    // In bounds, since length is above limit here. A byte that continues nothing starts a new
    // character, so the cut already falls between two.
    if (!kyv_is_continuation(static_cast<unsigned char>(text[cut])))
        return cut;
    // Step back over the continuation bytes before the cut to the sequence's lead byte.
    constexpr size_t max_continuations = 3;
    size_t start = cut;
    while (start > 0 && cut - start < max_continuations &&
           kyv_is_continuation(static_cast<unsigned char>(text[start - 1])))
        start--;
    if (start == 0)
        return cut;
    size_t lead = start - 1;
    size_t need = kyv_sequence_length(static_cast<unsigned char>(text[lead]));
    // For the bytes 61 C3 A9 62 and limit 2, the lead C3 at 1 needs two bytes and would end at 3,
    // past the cut, so 1 is returned.
    if (need > 0 && lead + need > cut)
        return lead;
    return cut;
}

namespace {

// Screen columns of a character as curses shows it: control characters as ^X.
size_t kyv_character_columns(wchar_t wc)
{
    constexpr size_t control_columns = 2;
    if (wc < L' ' || wc == 0x7f)
        return control_columns;
    int width = wcwidth(wc);
    return width < 0 ? 1 : static_cast<size_t>(width);
}

}  // namespace

size_t kyv_columns_clip(const char* text, size_t length, size_t columns, size_t limit,
                        size_t* used)
{
    std::mbstate_t state{};
    size_t bytes = 0;
    size_t taken = 0;
    while (bytes < length) {
        wchar_t wc = 0;
        size_t step = std::mbrtowc(&wc, text + bytes, length - bytes, &state);
        size_t width;
        if (step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2) || step == 0) {
            // Not a character of this locale: one byte, one column.
            state = std::mbstate_t{};
            step = 1;
            width = 1;
        } else {
            width = kyv_character_columns(wc);
        }
        // A double-width character that meets one free column ends the loop, leaving *used one
        // short of columns. A zero-width combining mark still passes when the columns are full, so
        // it stays with its base character.
        if (taken + width > columns || bytes + step > limit)
            break;
        bytes += step;
        taken += width;
    }
    *used = taken;
    return bytes;
}

namespace {

// The code point of the valid UTF-8 sequence at text (overlong forms, surrogates and values
// past U+10FFFF are not valid), and its length in *step; -1 when none starts there.
long kyv_decode_utf8(const unsigned char* text, size_t length, size_t* step)
{
    size_t need = kyv_sequence_length(text[0]);
    if (need == 0 || need > length)
        return -1;
    // Both tables are indexed by sequence length, 2 to 4; the first two entries are fillers.
    constexpr unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    constexpr long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr long largest = 0x10FFFF;
    constexpr long surrogate_first = 0xD800;
    constexpr long surrogate_last = 0xDFFF;
    long code = text[0] & lead_bits[need];
    for (size_t i = 1; i < need; i++) {
        if (!kyv_is_continuation(text[i]))
            return -1;
        code = (code << 6) | (text[i] & 0x3F);
    }
    // C0 AF decodes to 2F, below the 80 that two bytes must reach, and is refused as overlong.
    if (code < smallest[need] || code > largest ||
        (code >= surrogate_first && code <= surrogate_last))
        return -1;
    *step = need;
    return code;
}

}  // namespace

bool kyv_reorders_or_hides(long code)
{
    return (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           code == 0x2060 || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void kyv_visible_text(const char* text, size_t length, bool keep_tabs, std::string& out)
{
    constexpr unsigned char control_end = 0x20;
    constexpr unsigned char delete_byte = 0x7F;
    constexpr unsigned char caret_bit = 0x40;
    constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
    bool multibyte = MB_CUR_MAX > 1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = bytes[i];
        if (b < control_end || b == delete_byte) {
            if (b == '\t' && keep_tabs) {
                out += '\t';
            } else {
                out += '^';
                // Flipping this bit turns 0D into 4D, M, and 7F into 3F, a question mark.
                out += static_cast<char>(b ^ caret_bit);
            }
            i++;
            continue;
        }
        if (b < delete_byte || !multibyte) {
            out += static_cast<char>(b);
            i++;
            continue;
        }
        size_t step = 0;
        long code = kyv_decode_utf8(bytes + i, length - i, &step);
        if (code < 0) {
            out += replacement;
            i++;
            continue;
        }
        // The WCHAR_MAX test must come before the cast, which could otherwise change the value
        // where wchar_t is narrow.
        if (kyv_reorders_or_hides(code) || code > WCHAR_MAX ||
            wcwidth(static_cast<wchar_t>(code)) < 0) {
            // Sized for the longest form with its terminator; the decoder never returns more than
            // 10FFFF, so six digits are enough.
            char form[sizeof "<U+10FFFF>"];
            std::snprintf(form, sizeof form, "<U+%04lX>", code);
            out += form;
        } else {
            out.append(text + i, step);
        }
        i += step;
    }
}
