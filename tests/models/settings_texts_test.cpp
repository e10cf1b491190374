/*
 * Checks the text helpers for settings: token counts, sizes of files written to the temporary
 * home, and the provider label in its zero, singular and plural forms.
 */
#include "models/settings_texts.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>

TEST(SettingsTexts, TokenCountsSizesAndProviders) {
    // Only multiples of 1024 are shortened: 262144 / 1024 gives 256k, while 5000 and 1000 would
    // lose precision and stay written out.
    EXPECT_EQ(FormatTokenCount(5000), "5000 tokens");
    EXPECT_EQ(FormatTokenCount(8192), "8k tokens");
    EXPECT_EQ(FormatTokenCount(1000), "1000 tokens");
    EXPECT_EQ(FormatTokenCount(262144), "256k tokens");
    EXPECT_EQ(FormatTokenCount(1024), "1k tokens");

    const std::string folder = cw_test::CurrentHome();
    cw_test::Spit(folder + "/a.gguf", std::string(1536, 'x'));
    cw_test::Spit(folder + "/b.gguf", std::string(512, 'x'));
    // 104858 bytes is a tenth of a mebibyte, rounded up, so the total shows as 3.1 MB.
    cw_test::Spit(folder + "/c.gguf", std::string(3 * 1048576 + 104858, 'x'));
    EXPECT_EQ(FormatModelFileSize(folder + "/a.gguf"), "1.5 KB");
    EXPECT_EQ(FormatModelFileSize(folder + "/b.gguf"), "512 B");
    EXPECT_EQ(FormatModelFileSize(folder + "/c.gguf"), "3.1 MB");
    EXPECT_EQ(FormatModelFileSize(folder + "/missing.gguf"), "");
    EXPECT_EQ(FormatModelFileSize(folder), "") << "a folder has no file size";
    // Without a readable size the entry must omit the parentheses altogether, not show an empty
    // pair.
    EXPECT_EQ(ModelEntryText(folder + "/missing.gguf").find("("), std::string::npos);

    EXPECT_EQ(ProvidersLabelText(0), "No AI providers configured");
    EXPECT_EQ(ProvidersLabelText(1), "1 AI provider configured");
    EXPECT_EQ(ProvidersLabelText(3), "3 AI providers configured");
}
