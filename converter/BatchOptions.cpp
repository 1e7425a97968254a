/*
 * Turns a command line into BatchOptions for the batch form and prints the help text. isSingleForm
 * tells the single form from the batch form by argument positions alone. parseBatchOptions first
 * rejects -o and -out before "--", then lets CLI11 bind flags straight into BatchOptions fields
 * and a few values into local strings. Those strings go through the small parsers in the anonymous
 * namespace, followed by the checks that join options. The result is a ParseOutcome whose kind
 * stays Run only when every check passes. printHelp prints both forms' text and then a table of
 * exit codes.
 */
#include "BatchOptions.h"

#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "ExitCodes.h"

namespace vt::batch {
namespace {

// Takes decimal digits only: no sign, space or suffix, and leading zeros are allowed ("007" gives
// 7). At most 18 digits keeps v at or below 999,999,999,999,999,999, below 2^64, so the
// multiply-add cannot overflow. An empty string is refused, and v may be partly written when a
// later character fails.
bool parseUnsigned(const std::string& s, unsigned long long& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    return true;
}

// "K/N" with 0 <= K < N.
bool parseShard(const std::string& s, unsigned& k, unsigned& n) {
    // Traced: "2/5" gives a=2, b=5; "5/5" fails on a >= b; "3/0" fails on b == 0; "2/5/1" fails
    // because "5/1" holds a non-digit. The cap of 1000000 on N lets both values fit in unsigned. k
    // and n are written only on success.
    const auto slash = s.find('/');
    unsigned long long a = 0, b = 0;
    if (slash == std::string::npos || !parseUnsigned(s.substr(0, slash), a) ||
        !parseUnsigned(s.substr(slash + 1), b) || b == 0 || b > 1000000 || a >= b)
        return false;
    k = unsigned(a);
    n = unsigned(b);
    return true;
}

// A byte count with an optional K, M, G or T suffix (powers of 1024).
bool parseSize(std::string s, std::uint64_t& bytes) {
    // The suffix is case-blind and is removed only when recognised. "4G" gives 4 × 2^30 =
    // 4294967296 bytes and "512" gives 512 bytes. A bare "K" leaves an empty string, which
    // parseUnsigned refuses.
    std::uint64_t unit = 1;
    if (!s.empty()) {
        switch (s.back()) {
            case 'k': case 'K': unit = 1ull << 10; break;
            case 'm': case 'M': unit = 1ull << 20; break;
            case 'g': case 'G': unit = 1ull << 30; break;
            case 't': case 'T': unit = 1ull << 40; break;
            default: break;
        }
        if (unit != 1) s.pop_back();
    }
    unsigned long long v = 0;
    // Zero is refused, and v is bounded so that v*unit cannot wrap. With T the largest v is ~0ull
    // / 2^40 = 16777215; "16777216T" is refused.
    if (!parseUnsigned(s, v) || v == 0 || v > (~0ull) / unit) return false;
    bytes = v * unit;
    return true;
}

// "444", "422", "420", or the same with colons ("4:4:4").
bool parseSampling(std::string s, jpeg::Sampling& sampling) {
    // Only the exact five-character colon form is collapsed: "4:2:0" becomes "420". "4:20" or
    // "4::20" stay as they are and fail the comparisons below.
    if (s.size() == 5 && s[1] == ':' && s[3] == ':') s = {s[0], s[2], s[4]};
    if (s == "444") sampling = jpeg::Sampling::S444;
    else if (s == "422") sampling = jpeg::Sampling::S422;
    else if (s == "420") sampling = jpeg::Sampling::S420;
    else return false;
    return true;
}

}  // namespace

bool isSingleForm(int argc, char** argv) {
    // Exactly the app's command, -q N -out jpeg -o OUT IN, or with "--"
    // before IN: no argument elsewhere, a file name included, can make a
    // line the single form.
    if (argc != 8 && !(argc == 9 && std::strcmp(argv[7], "--") == 0)) return false;
    return std::strcmp(argv[1], "-q") == 0 && std::strcmp(argv[3], "-out") == 0 && std::strcmp(argv[5], "-o") == 0;
}

ParseOutcome parseBatchOptions(int argc, char** argv, BatchOptions& options) {
    // -o and -out belong to the single form only; in any other line they
    // are most likely a file name that a wildcard put there, and guessing
    // which form was meant could write one input's JPEG over another file.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // Matching is exact, so only the whole arguments "-o" and "-out" hit this rule. The scan
        // stops at the first "--", so "-- -o" passes a file named -o through as an input.
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "-out") == 0)
            return {ParseOutcome::Kind::Usage,
                    std::string(argv[i]) + " belongs to the single form, which is exactly '-q QUALITY -out jpeg -o OUT IN'"
                    " (a file named " + argv[i] + " goes after '--' or as ./" + argv[i] + ")"};
    }
    // set_help_flag() with no name removes CLI11's own help flag. "--help" then becomes a plain
    // flag, read after parsing like "--version".
    CLI::App app("vantorel-convert");
    app.set_help_flag();
    // quality, shard, memory and sampling are kept as raw strings so this file's parsers can judge
    // them and quote the bad text in the message. The two progress flags are combined into one
    // tri-state value further down.
    bool help = false, version = false, noProgress = false, forceProgress = false;
    std::string shard, memory, quality, sampling;
    app.add_flag("--help", help);
    app.add_flag("--version", version);
    app.add_option("-q,--quality", quality);
    // Options bound straight into BatchOptions keep their defaults from BatchOptions.h when
    // absent. That is why the checks below use app.count to tell "not given" from "given empty".
    app.add_option("-d,--output-dir", options.outputDir);
    app.add_flag("-p,--parents", options.keepTree);
    app.add_flag("-L,--follow", options.followLinks);
    app.add_option("-e,--ext", options.extension);
    app.add_option("-T,--files-from", options.filesFrom);
    app.add_flag("-0,--null", options.nulSeparated);
    app.add_flag("-u,--update", options.update);
    // jobs is converted by CLI11 into the unsigned field. Its range is checked after parsing, and
    // only when -j was given, so the default 0 passes.
    app.add_option("-j,--jobs", options.jobs);
    app.add_option("--shard", shard);
    app.add_flag("--json", options.json);
    app.add_flag("--progress", forceProgress);
    app.add_flag("--no-progress", noProgress);
    app.add_option("--memory", memory);
    app.add_flag("--watch", options.watch);
    app.add_option("--sampling", sampling);
    app.add_flag("--progressive", options.progressive);
    app.add_flag("--optimize", options.optimize);
    app.add_flag("--strip", options.stripMetadata);
    // The positional "inputs" gathers every argument that is not an option, including those after
    // "--", in command-line order.
    app.add_option("inputs", options.inputs);
    // With extras refused, an unknown option or a stray argument makes parse throw. That reaches
    // the catch below as a usage error.
    app.allow_extras(false);
    ParseOutcome out;
    try {
        // Every CLI11 parse failure derives from CLI::ParseError. Its text becomes the usage
        // message and options may already be partly filled.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        out.kind = ParseOutcome::Kind::Usage;
        out.error = e.what();
        return out;
    }
    // Help and version win over every check below. "--help -q 0" prints help, not a quality error.
    if (help) return {ParseOutcome::Kind::Help, {}};
    if (version) return {ParseOutcome::Kind::Version, {}};
    // out is captured by reference, so each call returns a copy carrying Kind::Usage and the given
    // text.
    auto usage = [&](std::string text) {
        out.kind = ParseOutcome::Kind::Usage;
        out.error = std::move(text);
        return out;
    };
    // app.count counts occurrences, so a value option named twice, by either spelling, becomes
    // this usage error. Flags are left out of the list, so repeating a flag stays allowed.
    for (const char* once : {"--quality", "--output-dir", "--ext", "--files-from", "--jobs", "--shard", "--memory",
                             "--sampling"})
        if (app.count(once) > 1) return usage(std::string(once) + " given twice");
    // The condition also catches an explicit empty value ("-q ''"), which parseUnsigned refuses.
    // Traced: "0" and "101" fail the range, "0085" gives 85, "8.5" fails on the dot.
    if (!quality.empty() || app.count("--quality")) {
        unsigned long long q = 0;
        if (!parseUnsigned(quality, q) || q < 1 || q > 100)
            return usage("quality must be a whole number from 1 to 100, not '" + quality + "'");
        options.quality = int(q);
    }
    // An empty -d would otherwise read as the default "" (JPEGs beside each input) and silently
    // mean the opposite of what was asked. The empty --ext and --files-from checks below follow
    // the same rule.
    if (app.count("--output-dir") && options.outputDir.empty()) return usage("the output folder name is empty");
    // --parents rebuilds subtrees under DIR, so without -d it has nothing to put them under.
    if (options.keepTree && options.outputDir.empty()) return usage("--parents needs an output folder (-d DIR)");
    if (app.count("--ext") && options.extension.empty()) return usage("the extension is empty");
    if (app.count("--files-from") && options.filesFrom.empty()) return usage("the list file name is empty");
    // The range 1 to 256 applies only to an explicit -j; the default 0 stands for the CPUs this
    // process may use.
    if (app.count("--jobs") && (options.jobs < 1 || options.jobs > 256))
        return usage("--jobs takes a number of threads from 1 to 256");
    if (app.count("--shard") && !parseShard(shard, options.shardIndex, options.shardCount))
        return usage("--shard takes K/N with 0 <= K < N, not '" + shard + "'");
    // The default budget 0 is left untouched when --memory is absent. A given value is never 0,
    // because parseSize refuses zero.
    if (app.count("--memory") && !parseSize(memory, options.memoryBudget))
        return usage("--memory takes a size such as 512M or 4G, not '" + memory + "'");
    if (app.count("--sampling") && !parseSampling(sampling, options.sampling))
        return usage("--sampling takes 444, 422 or 420, not '" + sampling + "'");
    // Both flags together are refused rather than letting one silently win.
    if (noProgress && forceProgress) return usage("--progress and --no-progress contradict each other");
    // Traced: --no-progress gives 0, --progress gives 1, and neither gives -1, which leaves the
    // choice to whether standard error is a terminal.
    options.progress = noProgress ? 0 : forceProgress ? 1 : -1;
    // The check runs after parsing, so it covers an empty name after "--" too.
    for (const std::string& in : options.inputs)
        if (in.empty()) return usage("an input name is empty");
    // Watch mode takes only folders named on the command line. A list file, a shard, or no input
    // at all is refused before the general input check below.
    if (options.watch) {
        if (app.count("--files-from")) return usage("--watch takes folders, not --files-from");
        if (app.count("--shard")) return usage("--watch takes no --shard");
        if (options.inputs.empty()) return usage("--watch needs at least one folder");
    }
    // A list alone is enough. Its entries are read later, so a list that turns out empty is not
    // caught here.
    if (options.inputs.empty() && options.filesFrom.empty())
        return usage("no input given (files, folders or --files-from LIST)");
    // Reaching here, out still holds Kind::Run with an empty error.
    return out;
}

void printHelp() {
    using namespace vt::convert;
    // The text holds no '%', so it goes straight to printf as the format string.
    std::printf(
        "Usage: vantorel-convert -q QUALITY -out jpeg -o OUT IN\n"
        "  or:  vantorel-convert [OPTION]... INPUT...\n"
        "  or:  vantorel-convert [OPTION]... --files-from LIST [INPUT]...\n"
        "  or:  vantorel-convert --watch [OPTION]... FOLDER...\n"
        "\n"
        "Converts Truevision TGA images to JPEG files.\n"
        "\n"
        "The first form converts the one file IN to the JPEG file OUT (the app runs\n"
        "this form once per file). Only a command line of exactly this shape (or with\n"
        "'--' before IN) is this form; any other with an argument -o or -out before\n"
        "'--' is a usage error, and every other command line is the batch form.\n"
        "  -q QUALITY   JPEG quality, 1 (smallest) to 100 (best); default 85\n"
        "  -out jpeg    output format; JPEG is the only one\n"
        "  -o OUT       the JPEG file to write; an existing file is replaced\n"
        "\n"
        "The batch form converts every INPUT: a TGA file, or a folder whose tree is\n"
        "walked breadth-first for files whose names end in .EXT (any case), in\n"
        "file-manager order, leaving out dot-files, dot-folders, names starting\n"
        "with '~', folders reached a second time and, unless -L is given, links\n"
        "to folders found in the tree (a folder INPUT that is a link is walked).\n"
        "Names are taken whatever bytes they hold, paths however long. A folder\n"
        "that cannot be read is named on standard error and makes the exit code 9.\n"
        "Each JPEG gets the input's name with .jpg for its extension, beside the\n"
        "input or in DIR.\n"
        "Files run on several threads, each file exactly as the first form would\n"
        "convert it. Two inputs that would write the same JPEG never overwrite each\n"
        "other: the later one in input order fails and is named. Names are compared\n"
        "as the file system resolves them: one folder reached through a link, names\n"
        "that differ in case on a drive that ignores case (FAT, exFAT), and at\n"
        "write time any file that this run made. No JPEG is ever written over a\n"
        "file that is an input of the run (a TGA named .jpg, a hard link): that\n"
        "input fails instead. A JPEG that is replaced keeps its permission bits.\n"
        "  -q, --quality=N      JPEG quality, 1 to 100; default 85\n"
        "  -d, --output-dir=DIR write the JPEG files into DIR (made when missing)\n"
        "                       instead of beside each input\n"
        "  -p, --parents        with -d: keep each input folder's subtree under DIR\n"
        "                       (and a relative file name's folders)\n"
        "  -L, --follow         descend into links to folders found in a walk; a\n"
        "                       folder reached a second time is still walked once\n"
        "  -e, --ext=EXT        file name extension a folder walk takes; default tga;\n"
        "                       '*' takes every file\n"
        "  -T, --files-from=LIST  read more inputs from the file LIST ('-' for\n"
        "                       standard input), one per line\n"
        "  -0, --null           LIST entries end with NUL, not newline (find -print0)\n"
        "  -u, --update         skip an input whose JPEG exists and is newer than it,\n"
        "                       so a repeated or interrupted job resumes\n"
        "  -j, --jobs=N         worker threads; default the CPUs this process may use\n"
        "                       (its CPU affinity and cgroup CPU quota)\n"
        "      --shard=K/N      take only part K of N (0 <= K < N) of the input list:\n"
        "                       the files at positions K, K+N, K+2N, ...; N runs with\n"
        "                       K = 0..N-1 convert every file once between them\n"
        "      --memory=SIZE    bound on the image bytes in memory at once (e.g. 2G);\n"
        "                       default half of the memory available; an image larger\n"
        "                       than the bound runs alone\n"
        "      --sampling=S     chroma sampling of colour JPEGs: 444 (none), 422\n"
        "                       (half across) or 420 (half across and down; also\n"
        "                       written 4:4:4, 4:2:2, 4:2:0); default 444 from\n"
        "                       quality 90 up, 420 below; grayscale has no chroma\n"
        "      --progressive    progressive JPEG (its Huffman tables are always\n"
        "                       optimised)\n"
        "      --optimize       optimised Huffman tables: a few percent smaller,\n"
        "                       about twice the encoding time\n"
        "      --strip          leave the TGA's metadata out of the JPEG\n"
        "      --json           one JSON object per file on standard output: input,\n"
        "                       output, status (converted, skipped, failed), exit_code,\n"
        "                       meaning, message, ms; a name that is not UTF-8 shows\n"
        "                       its bad bytes as U+FFFD and its exact bytes follow\n"
        "                       in base64 as input_bytes or output_bytes\n"
        "      --progress, --no-progress  show the progress bar on standard error\n"
        "                       always or never; default: when it is a terminal\n"
        "      --watch          keep converting: see below\n"
        "A line per failed file and a summary go to standard error; names in them\n"
        "are quoted for a shell as ls does: a name of plain characters as it is,\n"
        "others in '...', control characters and bytes that are not UTF-8 as\n"
        "$'\\n' or $'\\377'. Ctrl-C (SIGINT) or SIGTERM stops taking new files (also\n"
        "while a LIST is still being read); files being converted finish, nothing\n"
        "partial is left, the summary is printed and the exit code is 130. A second\n"
        "signal ends at once, still leaving no partial file. Only regular files are\n"
        "ever opened as inputs: a named pipe or a device fails by its kind. Under\n"
        "an address-space limit (ulimit -v) the memory bound follows it, and a file\n"
        "refused for memory while others ran is tried again alone.\n"
        "\n"
        "With --watch the FOLDERs are converted as -u would (what is missing or older\n"
        "than its input), then watched (inotify) with their subfolders, new ones as\n"
        "they appear, taken by the rules of the walk. Each file is converted when it\n"
        "is complete: closed by its writer, or renamed or linked into place; never\n"
        "while it is being written. A file written again while it converts is\n"
        "converted again, so its JPEG is the one of its last content; a file gone\n"
        "before its turn is passed over without a word, and a file that fails an\n"
        "instant after a change is tried once more a second later before its failure\n"
        "is told. The output options, workers, memory bound, collisions, --json and\n"
        "the failure lines are those of the batch form; -T and --shard are not taken,\n"
        "and no progress bar is drawn.\n"
        "When the kernel's event queue overflows (fs.inotify.max_queued_events) the\n"
        "folders are rescanned with the -u rules, said once on standard error; when\n"
        "the watch limit (fs.inotify.max_user_watches) leaves folders unwatched, that\n"
        "is said once and they are rescanned every 10 seconds. Idle, it takes no CPU\n"
        "time. SIGINT or SIGTERM ends it as above (exit code 130); SIGHUP changes\n"
        "nothing. When every FOLDER is gone the exit code is 3.\n"
        "\n"
        "Both forms:\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "  --           end of options (for an input name that starts with '-')\n"
        "\n"
        "Reads image types 1, 2, 3, 9, 10 and 11: colour-mapped, true-colour (15, 16,\n"
        "24, 32 bits) and grayscale (8 bits, 16 bits with alpha), uncompressed or RLE,\n"
        "in any origin. A meaningful alpha channel is flattened over white. A PNG,\n"
        "JPEG, BMP, GIF, WebP, TIFF, DDS or Photoshop file is named for what it is.\n"
        "Grayscale input gives a grayscale JPEG. Colour JPEGs keep full chroma\n"
        "(4:4:4) from quality 90 up and halve it across and down (4:2:0) below.\n"
        "What the TGA says about itself is carried over (the batch form's --strip\n"
        "leaves it out): its comments and a printable image ID as a JPEG comment\n"
        "(COM); author, date and time, software and job name (as the description)\n"
        "as EXIF, where a byte outside 7-bit ASCII is written as '?'; a pixel aspect\n"
        "ratio other than 1:1 as the JFIF density with units 0. A TGA without them\n"
        "gives the same JPEG as before. Each JPEG is written in full to a\n"
        "temporary file beside it and renamed into place, so it is never partial.\n"
        "\n"
        "Exit codes. The single form: one of 0 to 8. The batch form: 0 when every\n"
        "file was converted or skipped, 2, 3 (the LIST cannot be read; with --watch, a\n"
        "FOLDER missing or gone), 6 (DIR cannot be made), 9 (a file failed, collisions\n"
        "and outputs that are inputs among them, or a folder could not be read), 10\n"
        "(a --json line could not be written) or 130; each failed file's own code\n"
        "(1, 3 to 8) is in its JSON.\n"
        "A LIST that is a folder, or '-T -' with standard input closed, is exit 3.\n");
    // Each code from ExitCodes.h is printed with the reason text ExitCodeReason gives for it, one
    // line each, in the order listed.
    for (int code : {kExitOk, kExitInternal, kExitUsage, kExitInputUnreadable, kExitNotTga, kExitCorrupt,
                     kExitOutputUnwritable, kExitTooLarge, kExitSameFile})
        std::printf("  %d  %s\n", code, ExitCodeReason(code));
    // The three batch-form codes from BatchOptions.h follow, with their meanings written here.
    std::printf("  %d  one or more files were not converted, or a folder not read (batch form)\n",
                kExitSomeFailed);
    std::printf("  %d  a result line could not be written to standard output (batch form)\n", kExitResultsLost);
    std::printf("  %d  interrupted (batch form)\n", kExitInterrupted);
}

}  // namespace vt::batch
