#pragma once
// The converter the program carries inside itself, its copy on disk, and the
// command line that runs it for one file.
//
// A run places the copy before its first row (PlaceConverter), starts
// ConverterCommand(...) once per row, and removes ConverterPath() at its end.
// PlaceConverter takes the place of "write the payload there unless a file of
// that name exists": a file already at that name is used only when it is
// byte for byte the payload, because the temporary folder is shared with
// other users and what sits there is not necessarily ours.
#include <string>
#include <vector>

#include "modProcess.h"

namespace vt {

inline constexpr const char* kConverterFileName = "vantorel-convert";

// The embedded converter's bytes, read whole at every call. Defined in the
// vt_payload library, which embeds the vantorel-convert executable at build
// time; link it. Throws AppError(53) when this build carries no converter.
std::vector<unsigned char> ConverterPayload();
bool HasEmbeddedConverter();

// The user's own folder inside the temporary folder (TempFolder(): $TEMP,
// else $TMPDIR, else /tmp): TempFolder() + "/vantorel-" + the user's id.
std::string ConverterFolder();
// ConverterFolder() + "/vantorel-convert". Only computes the name.
std::string ConverterPath();

// Makes ConverterPath() hold exactly payload as a program only this user can
// run, and returns that path:
//  - the folder is created with mode 0700; an existing one must be a real
//    folder (not a link), owned by this user and closed to everyone else,
//    otherwise AppError(70) and nothing is written or run;
//  - a temporary folder that anyone may write to must carry the sticky bit,
//    otherwise others could swap our folder: AppError(70);
//  - an existing copy is kept unchanged (not even rewritten) only when it is a
//    regular file of ours, executable, holding exactly payload; anything else
//    at that name is replaced in one step (written beside it, then renamed over
//    it), so a half-written copy never exists under the name.
// Failures throw AppError.
std::string PlaceConverter(const std::vector<unsigned char>& payload);

// Takes away what PlaceConverter put in place for a run (the copy it
// returned); reports nothing and never fails. pump (optional) gets one
// DoEvents first.
void RemoveConverterCopy(const std::string& copy, EventPump* pump = nullptr);

// The converter's command for one file: the quoted program, " -q ", the
// quality, " -out jpeg -o ", the quoted output path, " ", the quoted input
// path. Its ArgumentString() is exactly that text after the quoted program.
Command ConverterCommand(const std::string& converterPath, int quality,
                         const std::string& outputPath, const std::string& inputPath);

}  // namespace vt
