/*
 * Tests version ranking on its own and the update check end to end against a local stub server. In
 * the server tests a reply is stored first, UpdateChecker::Check then fetches it, and the returned
 * UpdateInfo is examined: `ok` tells whether the manifest was usable, `error` why it was not, and
 * `updateAvailable` how its version ranks against the installed one. The stored reply is shared
 * with the server's handler, so both sides lock a mutex.
 */
#include "models/update_checker.h"

#include "connections/service_hosts.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

TEST(UpdateVersions, RankNumbersPreReleasesAndBuildSuffixes) {
    EXPECT_EQ(UpdateChecker::ParseVersion(""), std::vector<int>{0});
    // An empty component counts as 0. In "1.2a3" the letter is skipped and the digits around it
    // join to 23, while everything from the dash in "-rc.1" is left out.
    EXPECT_EQ(UpdateChecker::ParseVersion("1..2"), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(UpdateChecker::ParseVersion("1.2a3"), (std::vector<int>{1, 23}));
    EXPECT_EQ(UpdateChecker::ParseVersion("v2.0.1-rc.1"), (std::vector<int>{2, 0, 1}));

    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    // Components compare as numbers, so 1.10 beats 1.9. A release beats its own pre-release, but
    // rc.1 doesn't count as newer than beta.3 of the same version. 99999999999 exceeds a 32-bit
    // int and must still rank above 1, not wrap round.
    const Case cases[] = {
        {"V1.2", "1.2.0", false},         {"1.10.0", "1.9.7", true},
        {"2.0.0", "2.0.0-beta.3", true},  {"2.0.0-rc.1", "2.0.0-beta.3", false},
        {"2.0.0-beta", "1.9", true},      {"1.2.0+7", "1.2.0", false},
        {"1.2.0", "1.2.0+build-5", true}, {"1.2.0", "1.2.1", false},
        {"99999999999.0", "1.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::CompareVersions(c.candidate, c.installed), c.newer)
            << c.candidate << " against " << c.installed;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void Serve(StubResponse answer) {
        std::lock_guard<std::mutex> lock(mutex);
        next = std::move(answer);
    }
    // Stores the reply before checking, because the handler returns whatever `next` holds at that
    // moment. With the default installed version, a manifest version above 1.0.0 counts as an
    // update.
    UpdateChecker::UpdateInfo CheckWith(const std::string& body, const std::string& installed = "1.0.0") {
        Serve(Reply(200, "application/json", body));
        return UpdateChecker::Check(installed);
    }

    // The mutex and the reply are declared before the server whose handler uses them, so they are
    // built earlier and destroyed later than it.
    std::mutex mutex;
    StubResponse next;
    cw_test::UpdateServer server{[this](const StubRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        return next;
    }};
};

TEST_F(UpdateCheckTest, ReadsTheManifestsKeysAndRanksItsVersion) {
    ASSERT_TRUE(server.Ok()) << server.Error();
    // The body opens with a UTF-8 byte order mark, blank lines and a tab, which must be skipped
    // before parsing. The checksum mixes upper and lower case and is expected back in lower case.
    const std::string manifest =
        "\xEF\xBB\xBF\r\n\n  \t{\"version\": \"v1.4.0\", \"url\": \"https://127.0.0.1/dl\", "
        "\"notes\": \"Faster.\", \"installer_url\": \"https://127.0.0.1/setup\", "
        "\"sha256\": \"ABCDEF0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789aBcD\", "
        "\"other\": [1]}";
    UpdateChecker::UpdateInfo info = CheckWith(manifest);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.version, "v1.4.0");
    EXPECT_EQ(info.url, "https://127.0.0.1/dl");
    EXPECT_EQ(info.notes, "Faster.");
    EXPECT_EQ(info.installerUrl, "https://127.0.0.1/setup");
    EXPECT_EQ(info.sha256, "abcdef0123456789abcdefabcdef0123456789abcdefabcdef0123456789abcd");
    EXPECT_TRUE(info.error.empty());

    const StubRequest request = server.Server().Requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/version.json");
    EXPECT_EQ(request.headers.at("User-Agent"), "Coralwing-UpdateCheck");

    info = CheckWith("{\"version\": \"1.4.0\"}", "1.4.0");
    EXPECT_TRUE(info.ok);
    EXPECT_FALSE(info.updateAvailable);

    // Values that aren't strings are turned into text: the number 2 becomes "2", true becomes
    // "true" and null becomes empty.
    info = CheckWith("{\"version\": 2, \"notes\": null, \"url\": true}");
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.version, "2");
    EXPECT_EQ(info.notes, "");
    EXPECT_EQ(info.url, "true");
}

TEST_F(UpdateCheckTest, BadManifestsAndAnswersSayWhatWentWrong) {
    ASSERT_TRUE(server.Ok()) << server.Error();
    struct Case {
        std::string body;
        std::string error;
    };
    // The last body is 262145 spaces, one byte over 256 KiB. Blank bodies otherwise count as
    // empty, so this case also shows that the size is checked before the whitespace is stripped.
    const Case cases[] = {
        {"", "Update manifest was empty."},
        {" \r\n\t ", "Update manifest was empty."},
        {"\n <!doctype html><html></html>", "127.0.0.1/version.json returned a web page, not JSON (is "
                                            "version.json deployed at the site root?)."},
        {"{\"version\": \"\", \"url\": \"https://x\"}", "Update manifest is missing a version field."},
        {"{\"url\": \"https://x\"}", "Update manifest is missing a version field."},
        {std::string(262145, ' '), "Update manifest is unexpectedly large."},
    };
    for (const Case& c : cases) {
        const UpdateChecker::UpdateInfo info = CheckWith(c.body);
        EXPECT_FALSE(info.ok);
        EXPECT_FALSE(info.updateAvailable);
        // Prints at most 40 characters of the body, so the oversized case doesn't flood the
        // output.
        EXPECT_EQ(info.error, c.error) << c.body.substr(0, 40);
    }
    // A missing version fails the check, but fields that could be read are still returned.
    EXPECT_EQ(CheckWith("{\"version\": \"\", \"url\": \"https://x\"}").url, "https://x");

    // One body is valid JSON with an array at the top, the other is cut short. Only the prefix is
    // fixed; the size check makes sure that some reason follows it.
    for (const char* body : {"[{\"version\": \"9\"}]", "{\"version\": "}) {
        const UpdateChecker::UpdateInfo info = CheckWith(body);
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.error.rfind("Could not parse update manifest: ", 0), 0u) << info.error;
        EXPECT_GT(info.error.size(), std::string("Could not parse update manifest: ").size());
    }

    Serve(Reply(404, "text/plain", "missing"));
    EXPECT_EQ(UpdateChecker::Check("1.0").error, "Update manifest returned HTTP 404.");
}

TEST(UpdateCheckOffline, NoServerMeansNoConnection) {
    cw_test::UpdateServer server([](const StubRequest&) { return StubResponse{}; });
    ASSERT_TRUE(server.Ok()) << server.Error();
    ServiceHosts hosts = GetServiceHosts();
    // Only the port changes, so the error must still name the configured host, 127.0.0.1.
    hosts.update_port = 1; // nothing listens there
    SetServiceHostsForTesting(hosts);
    const UpdateChecker::UpdateInfo info = UpdateChecker::Check("1.0");
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.error, "Could not reach 127.0.0.1 (no connection?).");
}
