// What the model manager dialog shows and decides, without a window: list rows and status,
// the delete question, the notes of the link section and the download question with its
// disk-space check. Pure functions of their arguments (ModelListStatusText also reads the
// models-folder setting for the display name). Any thread.
#pragma once

#include <cstdint>
#include <string>

// A list row's name: the file name without extension, marked when it is the loaded model.
std::string ModelListRowName(const std::string& path, const std::string& loadedModelPath);
// "N model(s) found", and which model is loaded.
std::string ModelListStatusText(long count, const std::string& loadedModelPath);
// The "Confirm Delete" question; selected adds the warning for the opener's current model.
std::string DeleteModelQuestion(const std::string& name, const std::string& path, bool selected);

// The note for a pasted link whose file already lies at existingPath.
std::string ExistingModelNote(const std::string& fileName, const std::string& existingPath,
                              const std::string& modelsFolder);

// The question before a link download, or the refusal when the drive is too full (the file
// and 1 GiB to spare). size < 1: unknown, never refused. hasFreeSpace false: the free space
// could not be asked, the question leaves it out.
struct LinkDownloadOffer {
    bool refused = false;
    std::string text; // the refusal note, or the question
};
LinkDownloadOffer BuildLinkDownloadOffer(const std::string& fileName, int64_t size, bool hasFreeSpace,
                                         uint64_t freeBytes, const std::string& destinationPath);

// The two counts of a progress event's "received|total" text; a count that does not parse,
// and every one after it, is 0.
void ParseDownloadProgressText(const std::string& text, int64_t& received, int64_t& total);
std::string DownloadProgressNote(const std::string& fileName, int64_t received, int64_t total, int percent);
// A failure text on one line: paragraphs joined by one space, line breaks made spaces.
std::string FlattenDownloadError(const std::string& text);
