// vantorel-convert: converts one TGA file to JPEG, or many (Batch.h).
//
//   vantorel-convert -q QUALITY -out jpeg -o OUT IN
//   vantorel-convert [OPTION]... INPUT...
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Batch.h"
#include "BatchOptions.h"
#include "Convert.h"
#include "ExitCodes.h"
#include "Notices.h"
#include "JpegWriter.h"

#ifndef VANTOREL_VERSION
#define VANTOREL_VERSION "0.0.0"
#endif

namespace {

using namespace vt::convert;

constexpr const char* kProgram = "vantorel-convert";

void printHelp() { vt::batch::printHelp(); }

int usage(const std::string& detail) {
    std::fprintf(stderr, "%s: %s: %s (see '%s --help')\n", kProgram, ExitCodeReason(kExitUsage), detail.c_str(),
                 kProgram);
    return kExitUsage;
}

bool parseQuality(const char* s, int& q) {
    if (!*s || std::strlen(s) > 3) return false;
    int v = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v < 1 || v > 100) return false;
    q = v;
    return true;
}

// Message written if the input file shrinks while it is mapped: the kernel
// then raises SIGBUS on the lost pages. Prepared before reading starts.
char g_busMessage[4096];
std::size_t g_busLength = 0;

void onBusError(int) {
    vt::jpeg::removeTemporaryFileNow();
    if (g_busLength) {
        ssize_t ignored = ::write(STDERR_FILENO, g_busMessage, g_busLength);
        (void)ignored;
    }
    _exit(kExitInputUnreadable);
}

void onTermination(int sig) {
    vt::jpeg::removeTemporaryFileNow();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers(const std::string& in) {
    const int n = std::snprintf(g_busMessage, sizeof g_busMessage, "%s: %s: %s (it changed while being read)\n",
                                kProgram, in.c_str(), ExitCodeReason(kExitInputUnreadable));
    g_busLength = n > 0 ? std::min<std::size_t>(std::size_t(n), sizeof g_busMessage - 1) : 0;
    struct sigaction sa {};
    sa.sa_handler = onBusError;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
    sa.sa_handler = onTermination;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A file-size limit (ulimit -f) would otherwise end us with SIGXFSZ in the
    // middle of write() and leave the temporary file behind. Ignored, the
    // write fails with EFBIG instead and the normal failure path removes it.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Standard Huffman tables whatever the environment says; the batch form
    // may choose optimised ones.
    vt::jpeg::chooseHuffmanTables(false);
    if (!vt::batch::isSingleForm(argc, argv)) return vt::batch::runBatch(argc, argv);
    Options options;
    std::string in, out, format = "jpeg";
    bool haveQuality = false, haveFormat = false, haveOut = false, haveIn = false, endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!endOfOptions && arg == "--help") {
            printHelp();
            return kExitOk;
        } else if (!endOfOptions && arg == "--version") {
            std::printf("%s %s\n%s", kProgram, VANTOREL_VERSION, vt::kNoticesText);
            return kExitOk;
        } else if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && arg == "-q") {
            if (!hasValue) return usage("-q needs a quality from 1 to 100");
            if (haveQuality) return usage("-q given twice");
            if (!parseQuality(argv[++i], options.quality))
                return usage(std::string("quality must be a whole number from 1 to 100, not '") + argv[i] + "'");
            haveQuality = true;
        } else if (!endOfOptions && arg == "-out") {
            if (!hasValue) return usage("-out needs a format (jpeg)");
            if (haveFormat) return usage("-out given twice");
            format = argv[++i];
            if (format != "jpeg") return usage("unsupported output format '" + format + "' (only jpeg)");
            haveFormat = true;
        } else if (!endOfOptions && arg == "-o") {
            if (!hasValue) return usage("-o needs the output file name");
            if (haveOut) return usage("-o given twice");
            out = argv[++i];
            if (out.empty()) return usage("the output file name is empty");
            haveOut = true;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option '" + arg + "'");
        } else {
            if (haveIn) return usage("more than one input file ('" + in + "', '" + arg + "')");
            in = arg;
            if (in.empty()) return usage("the input file name is empty");
            haveIn = true;
        }
    }
    if (!haveIn) return usage("no input file given");
    if (!haveOut) return usage("no output file given (-o OUT)");

    installHandlers(in);
    Converter converter;
    const Result r = converter.convertOne(options, in, out);
    if (r.exitCode != kExitOk) std::fprintf(stderr, "%s: %s: %s\n", kProgram, r.file.c_str(), r.message.c_str());
    return r.exitCode;
}
