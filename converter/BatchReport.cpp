/*
 * Formats what a batch run reports: shell-quoted names and failure lines on standard error, one
 * JSON object per file on standard output, a progress bar redrawn in place, and a summary line
 * that picks the exit code. quoteName and isUtf8 rest on utf8At, which accepts only well-formed
 * UTF-8, and printableAt, which also turns away control characters. fileDone sets resultsLost_
 * once standard output fails, and summarise then returns kExitResultsLost unless the run was
 * interrupted. start_ is set at construction and set again by start(), so rates and the summary
 * time count from the later of the two.
 */
#include "BatchReport.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"

namespace vt::batch {
namespace {

using namespace vt::convert;

// The prefix of every line written to standard error.
constexpr const char* kProgram = "vantorel-convert";

// The length of the valid UTF-8 sequence at s[i], or 0 for a byte that
// starts none (overlong forms and surrogates included).
std::size_t utf8At(const std::string& s, std::size_t i) {
    // Bytes past the end read as 0, which is not a continuation byte, so a sequence cut short at
    // the end of s gives 0 instead of reading out of bounds.
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const auto cont = [&](std::size_t k) { return (b(k) & 0xc0) == 0x80; };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xc2 && c <= 0xdf) return cont(i + 1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef && cont(i + 1) && cont(i + 2)) {
        // Example: E0 80 80 would be U+0000 in three bytes (overlong) and fails on its second byte
        // below A0; ED A0 80 is U+D800, a surrogate.
        if ((c == 0xe0 && b(i + 1) < 0xa0) || (c == 0xed && b(i + 1) >= 0xa0)) return 0;
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        // F0 with a second byte below 90 is overlong; F4 with 90 or more lies above U+10FFFF.
        if ((c == 0xf0 && b(i + 1) < 0x90) || (c == 0xf4 && b(i + 1) >= 0x90)) return 0;
        return 4;
    }
    return 0;
}

// The length of the character at s[i] when it may be shown as it is; 0 for
// a control character (C0, DEL, C1) or a byte that is not UTF-8.
std::size_t printableAt(const std::string& s, std::size_t i) {
    const std::size_t n = utf8At(s, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1 && (c < 0x20 || c == 0x7f)) return 0;
    // C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls.
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) return 0;
    return n;
}

// Characters that a shell reads as themselves anywhere in a word.
bool plainAscii(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '%': case '+': case ',': case '-': case '.': case '/': case ':': case '@': case '_': case '{': case '}':
            return true;
        // A shell reads '#' as a comment and '~' as a home folder only at the start of a word, so
        // they are plain only after the first byte.
        case '#': case '~':
            return !first;
        default:
            return false;
    }
}

// Writes c for a $'...' run: the C escape where one exists, otherwise three octal digits, e.g.
// 0xff gives \377 and 0x1b gives \033.
void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    const char digits[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
    out.append(digits, sizeof digits);
}

// Control characters left in a message (from a name the message holds) are
// shown as '?', so that no line is split and nothing acts on the terminal.
std::string safeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Only bytes below 0x20 and DEL are replaced; C1 controls and bytes that are not UTF-8 pass
    // through unchanged.
    for (char c : text) out.push_back((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c);
    return out;
}

// Standard base64 with '=' padding, three bytes to four characters. Example: "Ma" is left for the
// tail, v = 0x4D6100, giving "TWE=".
std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // i + 2 < size takes full groups only, leaving 0, 1 or 2 bytes for the tail below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                           (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                           (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

// Walks whole sequences; one bad or cut-short sequence anywhere fails the text, and empty text is
// valid.
bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8At(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string quoteName(const std::string& name) {
    // An empty word would vanish in a shell, so it is shown as two quotes.
    if (name.empty()) return "''";
    // This first pass only chooses the form: as it is, in double quotes, or in single quotes with
    // $'...' runs.
    bool plain = true, escapes = false, singleQuote = false, unsafeInDouble = false;
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        const std::size_t n = printableAt(name, i);
        if (n == 0) {
            plain = false;
            escapes = true;
            ++i;
            continue;
        }
        // Only single-byte characters are tested here, so a valid multibyte character such as an
        // accented letter leaves the name plain.
        if (n == 1 && !plainAscii(c, i == 0)) {
            plain = false;
            if (c == '\'') singleQuote = true;
            if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!') unsafeInDouble = true;
        }
        i += n;
    }
    if (plain) return name;
    // A name with a quote but nothing that double quotes would expand goes in "...", e.g. it's
    // gives "it's".
    if (singleQuote && !escapes && !unsafeInDouble) return "\"" + name + "\"";
    // Single quotes close before each unprintable byte and reopen after it. Example: a, newline, b
    // gives 'a'$'\n''b'.
    std::string out = "'";
    bool inQuote = true, inDollar = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = printableAt(name, i);
        if (n == 0) {
            if (inQuote) out += '\'', inQuote = false;
            if (!inDollar) out += "$'", inDollar = true;
            appendEscape(out, static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        if (inDollar) out += '\'', inDollar = false;
        if (!inQuote) out += '\'', inQuote = true;
        // A quote cannot appear inside '...', so it closes the quote, adds an escaped quote and
        // reopens.
        if (name[i] == '\'') out += "'\\''";
        else out.append(name, i, n);
        i += n;
    }
    // Closes whichever of the two quotings is still open.
    if (inDollar) out += '\'';
    if (inQuote) out += '\'';
    return out;
}

BatchReport::BatchReport(const BatchOptions& o) : o_(o) {
    // progress 1 forces the bar, -1 shows it only when standard error is a terminal, and any other
    // value hides it.
    showProgress_ = o.progress == 1 || (o.progress == -1 && ::isatty(STDERR_FILENO));
}

void BatchReport::fileDone(const Item& item, const Outcome& out) {
    if (out.status == Status::Failed) {
        // The bar's line is cleared so the message starts on an empty line.
        if (showProgress_) clearProgress();
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, quoteName(item.input).c_str(), safeText(out.message).c_str());
    }
    if (o_.json) {
        nlohmann::json j;
        // A name that is not UTF-8 cannot be a JSON string as it is: the
        // string then shows it with U+FFFD for the bytes that are not, and
        // the exact bytes follow in base64.
        j["input"] = item.input;
        if (!isUtf8(item.input)) j["input_bytes"] = base64(item.input);
        j["output"] = item.output;
        if (!isUtf8(item.output)) j["output_bytes"] = base64(item.output);
        j["status"] = out.status == Status::Converted ? "converted"
                      : out.status == Status::Skipped ? "skipped"
                                                      : "failed";
        j["exit_code"] = out.exitCode;
        // A skipped file carries its own meaning; any other outcome gets the text of its exit
        // code.
        j["meaning"] = out.status == Status::Skipped ? "skipped: the JPEG is newer than the input"
                                                     : ExitCodeReason(out.exitCode);
        j["message"] = out.message;
        // Rounded to the microsecond without std::round: the one call
        // into libm would make the package's converter load it at every
        // start (about 6 % of a small file's conversion).
        j["ms"] = double(static_cast<long long>(out.ms * 1000 + 0.5)) / 1000;
        // No indentation keeps the object on one line, and the replace handler puts U+FFFD for
        // invalid UTF-8 instead of throwing.
        const std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
        // The flush is checked too, because a buffered write can succeed and fail only when
        // flushed.
        if ((std::fflush(stdout) != 0 || !written) && !resultsLost_) {
            // Said once; the files still convert, and the exit code tells.
            resultsLost_ = true;
            // errno is saved before clearProgress and fprintf can change it.
            const int e = errno;
            if (showProgress_) clearProgress();
            std::fprintf(stderr, "%s: standard output: the results cannot be written (%s)\n", kProgram,
                         std::strerror(e));
        }
    }
}

// A carriage return and erase-to-end-of-line leave the cursor at the start of an empty line.
void BatchReport::clearProgress() { std::fputs("\r\033[K", stderr); }

void BatchReport::drawProgress(std::size_t done, std::size_t total, bool stopping) {
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = secs > 0 ? double(done) / secs : 0;
    constexpr int kWidth = 30;
    // Example: 12 of 40 done gives 9 '#' and 21 '.'; with a total of 0 the bar is full.
    const int filled = total ? int(double(done) / double(total) * kWidth) : kWidth;
    std::string bar(std::size_t(filled), '#');
    bar.resize(kWidth, '.');
    char left[32] = "--:--";
    if (rate > 0) {
        // Remaining files divided by the rate, rounded: 28 left at 2.0 files/s gives 14 s, shown
        // as 0:14.
        const long s = long(double(total - done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
    }
    // No newline: the next draw overwrites this line from its start.
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu  %.1f files/s  %s left%s", bar.c_str(), done, total, rate, left,
                 stopping ? "  (stopping)" : "");
    std::fflush(stderr);
}

int BatchReport::summarise(std::size_t total, const Tally& tally, unsigned threads, bool interrupted) {
    // Files never given an outcome; the check keeps the count from wrapping when done exceeds
    // total.
    const std::size_t notStarted = total > tally.done() ? total - tally.done() : 0;
    const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "%s: %zu file%s: %zu converted, %zu skipped, %zu failed", kProgram, total,
                 total == 1 ? "" : "s", tally.converted, tally.skipped, tally.failed);
    if (interrupted) std::fprintf(stderr, ", %zu not started (interrupted)", notStarted);
    std::fprintf(stderr, " in %.2f s with %u worker%s\n", secs, threads, threads == 1 ? "" : "s");
    // An interruption outranks lost results, which outrank failed files.
    if (interrupted) return kExitInterrupted;
    if (resultsLost_) return kExitResultsLost;
    return tally.failed ? kExitSomeFailed : kExitOk;
}

}  // namespace vt::batch
