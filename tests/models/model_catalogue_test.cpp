/*
 * Pins the built-in model list to literal values, so that a changed name, size or order shows up
 * as a failing test. A table of expected rows is walked side by side with kDownloadableModels by
 * index, field by field. The publisher has no column in the table, because it is the same for the
 * whole list and comes from a default ServiceHosts. The display texts for sizes are also
 * recomputed from the byte counts, which catches an edit that changes one but not the other.
 */
#include "models/model_catalogue.h"

#include "connections/service_hosts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One expected catalogue entry. A model without a projector has empty projector texts and a
// projector size of 0.
struct Row {
    const char* displayName;
    const char* tagline;
    const char* repo;
    const char* fileName;
    const char* sizeText;
    uint64_t sizeBytes;
    const char* projectorFile;
    const char* projectorSizeText;
    uint64_t projectorSizeBytes;
    bool startHere;
    const char* description;
};

// Works in decimal gigabytes. Dividing by 1e8 gives tenths of a gigabyte, which are rounded to a
// whole number before the last division: 3460000000 becomes 34.6, then 35, then "3.5 GB", and
// 122000000 becomes 1.22, then 1, then "0.1 GB".
std::string GigabyteText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", std::round(double(bytes) / 1e8) / 10.0);
    return text;
}

// The order is part of the check, since rows and models are paired by index. A model that is
// added, removed or moved needs the same change here.
TEST(ModelCatalogue, TheNineEntriesInOrder) {
    const std::vector<Row> rows = {
        {"Gemma 3 1B", "Ultra-light", "google_gemma-3-1b-it-GGUF", "google_gemma-3-1b-it-Q4_K_M.gguf",
         "0.8 GB", 800000000ULL, "", "", 0, false,
         "Tiny chat model. Runs on integrated GPUs and 8 GB laptops."},
        {"Llama 3.2 3B", "Lightweight", "Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf",
         "2.0 GB", 2000000000ULL, "", "", 0, true,
         "Meta's smallest chat model. Runs on CPU or minimal VRAM."},
        {"Gemma 4 E2B", "Fast", "google_gemma-4-E2B-it-GGUF", "google_gemma-4-E2B-it-Q4_K_M.gguf", "3.5 GB",
         3460000000ULL, "mmproj-google_gemma-4-E2B-it-f16.gguf", "1.0 GB", 986000000ULL, false,
         "Google's compact multimodal model. Vision and audio input. Low-spec friendly."},
        {"Gemma 4 E4B", "Recommended", "google_gemma-4-E4B-it-GGUF", "google_gemma-4-E4B-it-Q4_K_M.gguf",
         "5.4 GB", 5410000000ULL, "mmproj-google_gemma-4-E4B-it-f16.gguf", "1.0 GB", 990000000ULL, false,
         "Multimodal \xE2\x80\x94 vision and audio. Best balance of speed and quality for most users."},
        {"Gemma 4 12B", "Step Up", "gemma-4-12B-it-GGUF", "gemma-4-12B-it-Q4_K_M.gguf", "7.7 GB",
         7660000000ULL, "mmproj-gemma-4-12B-it-f16.gguf", "0.1 GB", 122000000ULL, false,
         "Dense 12B \xE2\x80\x94 big quality jump over E4B. Vision-capable. Needs 10+ GB VRAM."},
        {"gpt-oss 20B", "Reasoning", "openai_gpt-oss-20b-GGUF", "openai_gpt-oss-20b-MXFP4.gguf", "12.1 GB",
         12100000000ULL, "", "", 0, false,
         "OpenAI's open model. Strong reasoning, math, and code. Needs 13+ GB VRAM."},
        {"Gemma 4 26B A4B", "Fast & Powerful", "google_gemma-4-26B-A4B-it-GGUF",
         "google_gemma-4-26B-A4B-it-Q4_K_M.gguf", "17.0 GB", 17000000000ULL,
         "mmproj-google_gemma-4-26B-A4B-it-f16.gguf", "1.2 GB", 1190000000ULL, false,
         "Mixture-of-Experts \xE2\x80\x94 26B knowledge at 4B speed. Vision-capable. Needs 18+ GB VRAM."},
        {"Qwen 3.8 27B", "Top All-Rounder", "Qwen3.8-27B-GGUF", "Qwen3.8-27B-Q4_K_M.gguf", "17.4 GB",
         17400000000ULL, "mmproj-Qwen3.8-27B-f16.gguf", "0.9 GB", 928000000ULL, false,
         "Alibaba's latest. Frontier quality, vision-capable. Needs 20+ GB VRAM."},
        {"Gemma 4 31B", "Top Quality", "google_gemma-4-31B-it-GGUF", "google_gemma-4-31B-it-Q4_K_M.gguf",
         "19.6 GB", 19600000000ULL, "mmproj-google_gemma-4-31B-it-f16.gguf", "1.2 GB", 1200000000ULL, false,
         "Frontier-level Gemma. Highest quality, vision-capable. Requires 20+ GB VRAM."},
    };
    // Has to be an ASSERT: the loop indexes kDownloadableModels up to rows.size(), so a shorter
    // list must end the test here.
    ASSERT_EQ(kDownloadableModels.size(), rows.size());
    const std::string uploader = ServiceHosts{}.model_publisher;
    // Without this, a default publisher and model entries that are both empty would still compare
    // equal below.
    ASSERT_FALSE(uploader.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Adds the row number to a failure message, as the same checks run for each row.
        SCOPED_TRACE(i);
        const DownloadableModel& m = kDownloadableModels[i];
        const Row& r = rows[i];
        EXPECT_EQ(m.displayName, r.displayName);
        EXPECT_EQ(m.tagline, r.tagline);
        EXPECT_EQ(m.description, r.description);
        EXPECT_EQ(m.uploader, uploader);
        EXPECT_EQ(m.repo, r.repo);
        EXPECT_EQ(m.fileName, r.fileName);
        EXPECT_EQ(m.sizeText, r.sizeText);
        EXPECT_EQ(m.sizeBytes, r.sizeBytes);
        EXPECT_EQ(m.projectorFile, r.projectorFile);
        EXPECT_EQ(m.projectorSizeText, r.projectorSizeText);
        EXPECT_EQ(m.projectorSizeBytes, r.projectorSizeBytes);
        EXPECT_EQ(m.startHere, r.startHere);
        // The stored size texts follow the byte counts.
        EXPECT_EQ(m.sizeText, GigabyteText(m.sizeBytes));
        // Text-only models are skipped. GigabyteText(0) would give "0.0 GB" where the catalogue
        // holds an empty text, and the suffix check needs a name of at least nine characters.
        if (!m.projectorFile.empty()) {
            EXPECT_EQ(m.projectorSizeText, GigabyteText(m.projectorSizeBytes));
            EXPECT_EQ(m.projectorFile.rfind("mmproj-", 0), 0u);
            // The suffix "-f16.gguf" is nine characters long, hence the 9.
            EXPECT_EQ(m.projectorFile.substr(m.projectorFile.size() - 9), "-f16.gguf");
        }
    }
}

} // namespace
