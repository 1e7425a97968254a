// The batch form's plan: the inputs named on the command line, in a list file
// and found in folders, each with the JPEG it writes, and the inputs whose
// JPEG an earlier input already writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "BatchOptions.h"

namespace vt::batch {

// One file to convert.
struct Item {
    std::string input;
    std::string output;
    std::string collidesWith;  // the earlier input that writes the same output
};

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

// Reads the entries of a list file ("-" for standard input), separated by
// newline or by NUL. On failure returns false with the reason in error.
bool readList(const std::string& name, bool nul, std::vector<std::string>& entries, std::string& error);

// Every input in order with its output. A later input whose output an
// earlier one writes is marked, so that it is reported and never converted
// over the earlier one's result; the same file named twice for the same
// output is one input (it would make the same JPEG twice).
std::vector<Item> plan(const BatchOptions& o, const std::vector<Input>& inputs);

// The items of shard K of N: positions K, K+N, K+2N, ...
std::vector<Item> shardOf(std::vector<Item> all, unsigned index, unsigned count);

}  // namespace vt::batch
