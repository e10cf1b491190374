// Pasted model links and where a downloaded model goes. ParseModelLink turns pasted text
// into a download address and a file name, or into one plain-language refusal that says
// what to copy instead; the other functions recognise split models and companion files
// (vision projectors, draft models) by name, choose the destination inside the models
// folder and find a copy already there. No network, no window. Any thread; the folder
// functions read the file system (ChooseModelDestination also the models-folder setting).
#pragma once

#include <cstdint>
#include <string>

struct ParsedModelLink {
    bool ok = false;
    std::string url;      // always "https://..."; empty unless ok
    std::string fileName; // percent-decoded, case kept; empty unless ok
    std::string error;    // the message for the user unless ok
};

ParsedModelLink ParseModelLink(const std::string& pastedText);

// True when the host (lower case, no port) is one of the model hub's three host names.
bool IsModelHubHost(const std::string& host);

// A name ending ".gguf" whose stem ends "-NNNNN-of-NNNNN". The caller lower-cases the name;
// the test itself is case-sensitive.
bool IsSplitGgufName(const std::string& lowerName);
// Vision projectors ("mmproj") and draft models ("draft"), in any letter case: they sit
// next to a main model and never get a folder of their own.
bool IsCompanionModelFile(const std::string& fileName);
// The folder of one downloaded model: the name without ".gguf", trailing dots and blanks
// removed ("model" when nothing is left), with " (n)" for n > 1.
std::string ModelFolderName(const std::string& fileName, int number);
// "512 B", "1.5 KB", "5.0 GB": powers of 1024, one decimal above bytes.
std::string FormatModelSize(uint64_t bytes);

// The full path of a file of that name directly in folder, else (with searchSubfolders)
// in the first immediate subfolder that holds one; "" when none does.
std::string FindExistingModelFile(const std::string& folder, const std::string& fileName,
                                  bool searchSubfolders);
// Where a new download of fileName is saved: directly in the models folder while a
// models-folder override is set and for companion files, else in a folder of its own
// (ModelFolderName 1..99, skipping folders that already hold a main model).
std::string ChooseModelDestination(const std::string& modelsFolder, const std::string& fileName);
// Removes folder when it holds nothing at all; silent in every case.
void RemoveFolderIfEmpty(const std::string& folder);
