// The batch form's plan: the inputs named on the command line, in a list file
// and found in folders, each with the JPEG it writes, and the inputs whose
// JPEG an earlier input already writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "BatchOptions.h"

namespace vt::batch {

// What was at an output name when the run planned it.
struct OutputBefore {
    dev_t dev = 0;
    ino_t ino = 0;
    long ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const OutputBefore&) const = default;
};

// One file to convert.
struct Item {
    std::string input;
    std::string output;
    std::string collidesWith;  // the earlier input that writes the same output
    bool outputIsInput = false;  // set with collidesWith: the output is that input of the run
    // The file at output when the run was planned; none when the name was
    // free. A file that appears there, or replaces it, during the run is
    // never replaced by this run.
    std::optional<OutputBefore> before;
    bool beforeKnown = false;  // before was looked at
};

// A file as the system knows it, whatever name reaches it.
using FileId = std::pair<dev_t, ino_t>;

// The inputs of a run by identity, each with the first name it was given.
using InputIds = std::map<FileId, std::string>;

struct Input {
    std::string path;
    std::string relFolder;  // kept under DIR with --parents
};

// The folder part of a path with its last "/", or "" for a bare name.
std::string folderPart(const std::string& path);

// A folder the walk could not open or read, with the errno; its files (and
// everything below it) are not in the plan.
struct UnreadableFolder {
    std::string path;
    int errnum = 0;
};

// Adds arg to out: a folder's files found by the walk, anything else as it is.
// Folders the walk could not read are added to unreadable when given.
void addInput(const BatchOptions& o, const std::string& arg, std::vector<Input>& out,
              std::vector<UnreadableFolder>* unreadable = nullptr);

enum class ListRead { Ok, Failed, Interrupted };

// Reads the entries of a list file ("-" for standard input), separated by
// newline or by NUL. A folder, a closed standard input or a read error fails
// with the reason in error; a stop signal ends the reading at once.
ListRead readList(const std::string& name, bool nul, std::vector<std::string>& entries, std::string& error);

// The JPEG an input writes: beside it, or in -d's folder (below its
// relFolder with -p).
std::string outputFor(const BatchOptions& o, const Input& in);

// A file's device and inode (links followed), or none when it cannot be
// reached.
std::optional<FileId> fileId(const std::string& path);

// Every input in order with its output. A later input whose output an
// earlier one writes is marked, so that it is reported and never converted
// over the earlier one's result; the same file named twice for the same
// output is one input (it would make the same JPEG twice). Outputs are
// compared as the file system resolves them: the same folder reached through
// a link is one folder, and names that differ in case only are one name on a
// file system that ignores case. An input whose output is another input of
// the run is marked too. inputIds receives every input by identity.
std::vector<Item> plan(const BatchOptions& o, const std::vector<Input>& inputs, InputIds& inputIds);

// The items of shard K of N: positions K, K+N, K+2N, ...
std::vector<Item> shardOf(std::vector<Item> all, unsigned index, unsigned count);

}  // namespace vt::batch
