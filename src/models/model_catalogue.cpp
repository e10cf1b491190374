/*
 * Builds the read-only table of downloadable models once, while the program's static objects are
 * initialised. BuildCatalogue makes one row per model through a small helper that adds the shared
 * uploader, and the result becomes kDownloadableModels. Static initialisers in other source files
 * must not read the table, because the order between files is not fixed.
 */
#include "models/model_catalogue.h"

#include "connections/service_hosts.h"

namespace {

std::vector<DownloadableModel> BuildCatalogue() {
    // One publisher hosts every repository; the value is fixed with the program.
    const std::string uploader = ServiceHosts{}.model_publisher;
    // Captures uploader by reference, so the helper must not outlive this function. Its parameters
    // follow the member order of DownloadableModel with uploader left out; two neighbouring
    // strings swapped by mistake would still compile.
    auto entry = [&](const char* name, const char* tagline, const char* description, const char* repo,
                     const char* file, const char* sizeText, uint64_t sizeBytes, const char* projector,
                     const char* projectorSizeText, uint64_t projectorSizeBytes, bool startHere) {
        // The braces fill the members by position, so a member added or moved in the struct needs
        // the same change here.
        return DownloadableModel{
            name,      tagline,   description,       uploader,           repo,     file, sizeText,
            sizeBytes, projector, projectorSizeText, projectorSizeBytes, startHere};
    };
    // A row inserted above others shifts their indexes. The size text is typed in, not computed
    // from the byte count: 3460000000 stands beside "3.5 GB", so change both together. At 5
    // percent, CatalogueSizeTolerance gives that row 173000000 bytes either way. One row, Llama
    // 3.2 3B, sets startHere. Rows without a projector pass empty strings and 0.
    return {
        entry("Gemma 3 1B", "Ultra-light", "Tiny chat model. Runs on integrated GPUs and 8 GB laptops.",
              "google_gemma-3-1b-it-GGUF", "google_gemma-3-1b-it-Q4_K_M.gguf", "0.8 GB", 800000000ULL, "", "",
              0, false),
        entry("Llama 3.2 3B", "Lightweight", "Meta's smallest chat model. Runs on CPU or minimal VRAM.",
              "Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", "2.0 GB", 2000000000ULL, "",
              "", 0, true),
        entry("Gemma 4 E2B", "Fast",
              "Google's compact multimodal model. Vision and audio input. Low-spec friendly.",
              "google_gemma-4-E2B-it-GGUF", "google_gemma-4-E2B-it-Q4_K_M.gguf", "3.5 GB", 3460000000ULL,
              "mmproj-google_gemma-4-E2B-it-f16.gguf", "1.0 GB", 986000000ULL, false),
        entry("Gemma 4 E4B", "Recommended",
              "Multimodal \xE2\x80\x94 vision and audio. Best balance of speed and quality for most users.",
              "google_gemma-4-E4B-it-GGUF", "google_gemma-4-E4B-it-Q4_K_M.gguf", "5.4 GB", 5410000000ULL,
              "mmproj-google_gemma-4-E4B-it-f16.gguf", "1.0 GB", 990000000ULL, false),
        entry("Gemma 4 12B", "Step Up",
              "Dense 12B \xE2\x80\x94 big quality jump over E4B. Vision-capable. Needs 10+ GB VRAM.",
              "gemma-4-12B-it-GGUF", "gemma-4-12B-it-Q4_K_M.gguf", "7.7 GB", 7660000000ULL,
              "mmproj-gemma-4-12B-it-f16.gguf", "0.1 GB", 122000000ULL, false),
        entry("gpt-oss 20B", "Reasoning",
              "OpenAI's open model. Strong reasoning, math, and code. Needs 13+ GB VRAM.",
              "openai_gpt-oss-20b-GGUF", "openai_gpt-oss-20b-MXFP4.gguf", "12.1 GB", 12100000000ULL, "", "",
              0, false),
        entry("Gemma 4 26B A4B", "Fast & Powerful",
              "Mixture-of-Experts \xE2\x80\x94 26B knowledge at 4B speed. Vision-capable. Needs 18+ GB VRAM.",
              "google_gemma-4-26B-A4B-it-GGUF", "google_gemma-4-26B-A4B-it-Q4_K_M.gguf", "17.0 GB",
              17000000000ULL, "mmproj-google_gemma-4-26B-A4B-it-f16.gguf", "1.2 GB", 1190000000ULL, false),
        entry("Qwen 3.8 27B", "Top All-Rounder",
              "Alibaba's latest. Frontier quality, vision-capable. Needs 20+ GB VRAM.", "Qwen3.8-27B-GGUF",
              "Qwen3.8-27B-Q4_K_M.gguf", "17.4 GB", 17400000000ULL, "mmproj-Qwen3.8-27B-f16.gguf", "0.9 GB",
              928000000ULL, false),
        entry("Gemma 4 31B", "Top Quality",
              "Frontier-level Gemma. Highest quality, vision-capable. Requires 20+ GB VRAM.",
              "google_gemma-4-31B-it-GGUF", "google_gemma-4-31B-it-Q4_K_M.gguf", "19.6 GB", 19600000000ULL,
              "mmproj-google_gemma-4-31B-it-f16.gguf", "1.2 GB", 1200000000ULL, false),
    };
}

} // namespace

const std::vector<DownloadableModel> kDownloadableModels = BuildCatalogue();
