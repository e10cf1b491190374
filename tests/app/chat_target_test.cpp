#include "app/chat_target.h"

#include <gtest/gtest.h>

TEST(ChatTarget, DefaultsAndCopies) {
    const ChatTarget empty;
    EXPECT_TRUE(empty.is_local); // local although it has no address yet
    EXPECT_TRUE(empty.base_url.empty());
    EXPECT_EQ(empty.request_path, "/v1/chat/completions");

    ChatTarget remote;
    remote.is_local = false;
    remote.extra_headers = {{"X-B", "2"}, {"X-A", "1"}, {"X-C", "3"}};
    const ChatTarget copy = remote;
    EXPECT_EQ(copy.extra_headers, remote.extra_headers);

    const ChatTarget local = MakeLocalChatTarget("http://127.0.0.1:8384", "/m/q.gguf");
    EXPECT_EQ(local.base_url, "http://127.0.0.1:8384");
    EXPECT_EQ(local.model, "/m/q.gguf");
    EXPECT_TRUE(local.is_local);
    EXPECT_FALSE(local.is_https);
    EXPECT_TRUE(local.auth_header_name.empty());

    const ChatTarget keyed = MakeLocalChatTarget("http://127.0.0.1:8384", "/m/q.gguf", "k3y");
    EXPECT_EQ(keyed.auth_header_name, "Authorization");
    EXPECT_EQ(keyed.auth_header_value, "Bearer k3y");
}
