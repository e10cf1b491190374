// Large output of a run saved to a file in ToolOutputs, with a preview in its place: the
// PowerShell runner applies it to both streams of every run, the Python runner to the
// streams of python_run_script. Any thread; the file calls block.
#pragma once

#include "conversation/presented_file.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kLargeOutputBytes = 16384;
constexpr size_t kLargeOutputLines = 120;

// 0 for an empty text, else the line feeds plus 1 when the text does not end in one.
size_t CountTextLines(const std::string& text);
// The lines split at line feeds, one trailing CR removed from each, no empty last line.
std::vector<std::string> SplitTextLines(const std::string& text);
// Longer than 16384 bytes or more than 120 lines.
bool IsLargeOutput(const std::string& text);

// A file-name stem of at most 48 characters made from text: letters (lower-cased),
// digits, '-', '.', '_'; blanks and path separators one '_'; the rest dropped.
std::string MakeOutputFileStem(const std::string& text, const std::string& fallback);
// The n-th name of a base: stem + extension for 1, stem + "_" + n + extension after.
std::string UniqueOutputFileName(const std::string& base, const std::string& extension, int n);
// The first of the 1000 names that does not exist; "" (and fileNameOut "") when all do.
std::string MakeUniqueOutputPath(const std::string& folder, const std::string& base,
                                 const std::string& extension, std::string& fileNameOut);
// Creates the first free one of those 1000 names exclusively in folder (made when missing)
// and writes bytes to it: a name another run takes at the same moment, or a link, is passed
// over, never overwritten or followed. "" when no file could be written (a half-written one
// is removed), a folder that is a link included.
std::string WriteUniqueOutputFile(const std::string& folder, const std::string& base,
                                  const std::string& extension, const std::string& bytes,
                                  std::string& fileNameOut);

std::string BuildLargeOutputPreview(const std::string& text, const std::string& savedPath, bool capped);

// When text is large: saves it (with the cap note when capped) under
// SharedSubfolder(workingDir, "ToolOutputs"), adds its card to artifacts and puts the
// preview in place of text. Any failure leaves text as it was.
void CaptureLargeStreamOutput(std::vector<PresentedFile>& artifacts, std::string& text,
                              const std::string& workingDir, const std::string& stem,
                              const std::string& streamName, bool capped);
