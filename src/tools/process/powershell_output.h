// Passes over the captured output of a command before the model reads it: decoding, the
// serialised error records PowerShell may write, and the folds that shorten machine-made
// runs of lines (file copies, redrawn progress bars, native-command error records, progress
// on standard error). Each pass leaves a text it does not apply to byte for byte unchanged.
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

// The lines of text, each keeping its '\n'; a last piece without one is a line too.
std::vector<std::string> SplitLinesKeepEnds(const std::string& text);
// body and line end of one line: "\r\n" when '\r's stood before its '\n', "\n", or "".
void SplitLineEnding(const std::string& line, std::string& body, std::string& lineEnd);
// Empty or only ASCII white space (space, tab, LF, VT, FF, CR).
bool IsBlankText(const std::string& text);

// Well-formed UTF-8 stays; anything else has its bad sequences replaced by U+FFFD.
void NormalizeConsoleOutputEncoding(std::string& text);

// Each "#< CLIXML" ... "</Objs>" block becomes the plain text of its error strings.
void ReplaceClixmlBlocks(std::string& text);
std::string ExtractClixmlErrorText(const std::string& text, size_t from, size_t to);
std::string DecodeClixmlString(const std::string& s);

// Three or more consecutive "<source> -> <destination> done" lines become one line.
void FoldFileCopyLines(std::string& text);
// A line redrawn with carriage returns keeps only its last drawing.
void FoldCarriageReturnOverwrites(std::string& text);
// Multi-line NativeCommandError records become their message line.
void FoldNativeCommandErrors(std::string& text);
// Standard error made only of progress lines becomes one note on standard output.
void FoldStderrProgress(std::string& stdoutText, std::string& stderrText);
