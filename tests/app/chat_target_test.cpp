#include "app/chat_target.h"

#include "app/base_url.h"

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

TEST(ChatTarget, BaseUrlJoinsTheVersionSegmentOnce) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        // A base as providers document it, with every path the program sends.
        {"https://api.example.com/v1", "/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1", "/v1/models", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1", "/v1/responses", "https://api.example.com/v1/responses"},
        {"https://api.example.com/v1/", "/v1/models", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1", "/v1", "https://api.example.com/v1"},
        {"https://openrouter.example/api/v1", "/v1/key", "https://openrouter.example/api/v1/key"},
        // Without the version in the base nothing changes.
        {"https://api.example.com", "/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://openrouter.example/api", "/v1/models", "https://openrouter.example/api/v1/models"},
        {"http://127.0.0.1:8080", "/v1/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
        {"http://127.0.0.1:8080///", "/v1/models", "http://127.0.0.1:8080/v1/models"},
        {"https://api.example.com/", "/chat/completions", "https://api.example.com/chat/completions"},
        // A path of its own after a versioned base is left alone.
        {"https://api.example.com/v1", "/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1", "/v10/chat", "https://api.example.com/v1/v10/chat"},
        {"https://api.example.com/v1", "/v1x", "https://api.example.com/v1/v1x"},
        // Only a whole last segment of the base's path counts: not a host, not "/xv1".
        {"http://v1", "/v1/models", "http://v1/v1/models"},
        {"https://api.example.com/xv1", "/v1/models", "https://api.example.com/xv1/v1/models"},
        {"https://api.example.com/v2", "/v1/models", "https://api.example.com/v2/v1/models"},
        {"https://user:pw@api.example.com/v1", "/v1/models", "https://user:pw@api.example.com/v1/models"},
        // A path without a leading "/" is appended as it stands.
        {"https://api.example.com/v1", "v1/models", "https://api.example.com/v1v1/models"},
        {"", "/v1/models", "/v1/models"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinBaseUrl(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(ChatTarget, ServerRootPathsLeaveTheVersionOut) {
    EXPECT_EQ(JoinServerRootUrl("http://127.0.0.1:8080/v1", "/props"), "http://127.0.0.1:8080/props");
    EXPECT_EQ(JoinServerRootUrl("http://127.0.0.1:8080/v1/", "/props"), "http://127.0.0.1:8080/props");
    EXPECT_EQ(JoinServerRootUrl("http://127.0.0.1:8080", "/props"), "http://127.0.0.1:8080/props");
    EXPECT_EQ(JoinServerRootUrl("http://127.0.0.1:8080/llama/v1", "/props"), "http://127.0.0.1:8080/llama/props");
    EXPECT_EQ(JoinServerRootUrl("http://v1", "/props"), "http://v1/props");
}
