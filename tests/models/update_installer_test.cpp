/*
 * Checks which addresses count as update addresses, then downloads installers from a local stub
 * server and starts one. Each fixture test hands the server a handler, runs a download into a
 * temporary update folder, and looks at the result, the progress reports and the files left there.
 * The tests hold the installer to a few rules: refuse bad input before using the network, check
 * every redirect, keep no file after a failure, and write only into a private folder of its own.
 * The last test runs a downloaded script through a helper program, to see that it lives on after
 * its starter has exited.
 */
#include "models/update_installer.h"

#include "app/sha256.h"
#include "platform/process.h"
#include "support/file_text.h"
#include "support/in_child.h"
#include "support/temp_home.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

namespace {

// The error_code form of the iterator yields nothing for a folder that cannot be opened, so an
// absent folder and an empty one both give an empty set. Tests that expect no leftovers accept
// either.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Repeats the letters A to Z up to n bytes, so Body(28) ends in "ZAB". The content is the same on
// each run, and so is its digest.
std::string Body(size_t n) {
    std::string body(n, '\0');
    for (size_t i = 0; i < n; ++i)
        body[i] = char('A' + i % 26);
    return body;
}

} // namespace

TEST(UpdateAddresses, OnlyHttpsOnTheUpdateHostsIsAllowed) {
    // None is built in: until the settings name the hosts, no address is an update address.
    EXPECT_FALSE(UpdateInstaller::IsAllowedUpdateUrl("https://coralwing.app/"));
    // With nothing configured, an empty host must not pass by being equal to an empty setting.
    EXPECT_FALSE(UpdateInstaller::IsAllowedUpdateUrl("https:///setup.exe"));
    EXPECT_EQ(UpdateInstaller::ProductPageUrl(), "");
    std::atomic<bool> never{false};
    // The digest is well formed, so the refusal is about the address.
    EXPECT_EQ(UpdateInstaller::DownloadInstaller("https://coralwing.app/setup.exe", std::string(64, 'a'),
                                                 "1.0", nullptr, never)
                  .error,
              "The installer address is not on the configured update hosts.");

    // The settings take effect within the running process: the calls below see the hosts that the
    // calls above did not.
    cw_test::WriteUpdateHostSettings("coralwing.app", "downloads.coralwing.app");
    // The scheme is compared without regard to case, and a port, path or query does not matter.
    // The host must match as a whole: neither a longer name that begins with it, nor its name in
    // the path, nor a user part before "@" will do. The unclosed bracket stands for an address
    // that cannot be parsed.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://coralwing.app/", true},
        {"HTTPS://www.coralwing.app/x?y=1", true},
        {"https://downloads.coralwing.app:8443/setup.exe", true},
        {"http://coralwing.app/", false},
        {"https://coralwing.app.evil.example/", false},
        {"https://evil.example/coralwing.app", false},
        {"https://user@evil.example/", false},
        {"ftp://coralwing.app/", false},
        {"https://[::1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateInstaller::IsAllowedUpdateUrl(c.url), c.allowed) << c.url;
    EXPECT_EQ(UpdateInstaller::ProductPageUrl(), "https://coralwing.app");

    // The version becomes part of a file name. "+" and "/" are dropped while letters, digits, dots
    // and hyphens stay, and if nothing remains the word "latest" takes its place.
    EXPECT_EQ(UpdateInstaller::SanitizeVersion("1.2.0+build/7"), "1.2.0build7");
    EXPECT_EQ(UpdateInstaller::SanitizeVersion("   "), "latest");
    EXPECT_EQ(UpdateInstaller::SanitizeVersion(""), "latest");
    // Without its slashes the ".." can no longer lead out of the update folder.
    EXPECT_EQ(UpdateInstaller::SanitizeVersion("v2.0-rc.1/../x"), "v2.0-rc.1..x");
}

// Holds the stub server, the handler that answers for it, and the temporary folder that downloads
// go to. A test calls Serve first and Fetch after it; before any Serve the server answers 404.
class InstallerDownloadTest : public ::testing::Test {
protected:
    // The update folder lies under the temporary folder, so its path is asked for after that has
    // been set up.
    void SetUp() override {
        ASSERT_TRUE(server.Ok()) << server.Error();
        tmp = cw_test::UseTestTempFolder();
        folder = UpdateInstaller::UpdateFolder();
        ASSERT_EQ(folder, tmp + "/Coralwing_Update");
    }
    // Keeps this test's temporary folder from being used by a test that runs later in the same
    // process.
    void TearDown() override { unsetenv("TMPDIR"); }
    // Swaps the handler under the lock that the server also holds while it runs one. A handler
    // must therefore not call Serve itself, as the mutex is not recursive.
    void Serve(std::function<StubResponse(const StubRequest&)> handler) {
        std::lock_guard<std::mutex> lock(mutex);
        route = std::move(handler);
    }
    // Serves body at "/setup" and downloads it with its digest (or the one given).
    UpdateInstaller::DownloadResult Fetch(const std::string& url, const std::string& digest) {
        // The reports are those of the latest Fetch only. The cancel flag, in contrast, is not
        // reset here.
        reports.clear();
        return UpdateInstaller::DownloadInstaller(
            url, digest, "1.2.0",
            [this](uint64_t received, uint64_t total) { reports.emplace_back(received, total); }, cancel);
    }

    std::mutex mutex;
    std::function<StubResponse(const StubRequest&)> route;
    // Declared after mutex and route because its callback uses both: members are destroyed in
    // reverse order, so the server goes first.
    cw_test::UpdateServer server{[this](const StubRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        return route ? route(r) : Reply(404, "text/plain", "");
    }};
    std::string tmp, folder;
    std::atomic<bool> cancel{false};
    // Pairs of bytes received and total length, in the order they were reported.
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

TEST_F(InstallerDownloadTest, AVerifiedDownloadReplacesStaleInstallersOnly) {
    // 1300000 bytes pass a 512 KiB mark twice, at 524288 and 1048576, and end before a third at
    // 1572864. With the final report that makes three.
    const std::string body = Body(1300000);
    Serve([&](const StubRequest& r) {
        // The Location is relative and carries a query. The file is served only for the exact
        // target, so a redirect that lost "?v=1" would end in a 404.
        if (r.target == "/go") {
            StubResponse moved;
            moved.status = 302;
            moved.headers = {{"Location", "/files/setup?v=1"}};
            return moved;
        }
        return r.target == "/files/setup?v=1" ? Reply(200, "application/octet-stream", body)
                                              : Reply(404, "text/plain", "");
    });
    fs::create_directories(folder);
    // A folder open to others would be refused, so one made beforehand needs mode 0700.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // The first two look like installers left by earlier downloads and must go. The log has
    // another name, and the notes share the prefix but end in neither ".part" nor ".exe", so both
    // must stay.
    for (const char* name : {"Coralwing_Setup_v0.9.1.1.part", "Coralwing_Setup_v0.9.1.2.exe", "install.log",
                             "Coralwing_Setup_v0.9.notes.txt"})
        cw_test::Spit(folder + "/" + name, "old");

    const UpdateInstaller::DownloadResult first = Fetch(server.Url("/go"), Sha256Hex(body));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_FALSE(first.cancelled);
    EXPECT_TRUE(first.error.empty());
    // The name holds the version and the process id; what stands between them and ".exe" is left
    // open here.
    const std::string stem = "Coralwing_Setup_v1.2.0." + std::to_string(getpid()) + ".";
    // rfind with position 0 looks only at the start of the string, so a result of 0 means "begins
    // with".
    ASSERT_EQ(first.installerPath.rfind(folder + "/" + stem, 0), 0u) << first.installerPath;
    EXPECT_EQ(first.installerPath.substr(first.installerPath.size() - 4), ".exe");
    EXPECT_EQ(cw_test::Slurp(first.installerPath), body);
    const std::string firstName = fs::path(first.installerPath).filename().string();
    // Comparing the whole set also proves that the new download's own part file is gone.
    EXPECT_EQ(Entries(folder),
              (std::set<std::string>{firstName, "install.log", "Coralwing_Setup_v0.9.notes.txt"}));
    // Every 512 KiB, then once at the end, with the announced length.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], std::make_pair(uint64_t(524288), uint64_t(body.size())));
    EXPECT_EQ(reports[2], std::make_pair(uint64_t(body.size()), uint64_t(body.size())));
    EXPECT_EQ(server.Server().Requests().back().headers.at("User-Agent"), "Coralwing-Updater");

    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second download gets a name of its own and removes the first installer.
    const UpdateInstaller::DownloadResult second = Fetch(server.Url("/files/setup?v=1"), Sha256Hex(body));
    ASSERT_TRUE(second.ok) << second.error;
    // Version and process id are the same for both downloads, so it is the part of the name after
    // them that differs.
    EXPECT_NE(second.installerPath, first.installerPath);
    EXPECT_FALSE(fs::exists(first.installerPath));
}

TEST_F(InstallerDownloadTest, WithoutALengthTheDownloadStillCompletes) {
    // Less than 512 KiB, so the report at the end is the only one.
    const std::string body = Body(7000);
    Serve([&](const StubRequest&) {
        StubResponse answer = Reply(200, "application/octet-stream", body);
        // The reply announces no length. The download reports a total of 0 then, the value the
        // progress text takes as unknown.
        answer.content_length = -1;
        return answer;
    });
    const UpdateInstaller::DownloadResult result = Fetch(server.Url("/setup"), Sha256Hex(body));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(uint64_t(7000), uint64_t(0)));
}

TEST_F(InstallerDownloadTest, RefusalsAndFailuresLeaveNoFileBehind) {
    const std::string body = Body(4000);
    const std::string digest = Sha256Hex(body);
    Serve([&](const StubRequest& r) {
        StubResponse answer = Reply(200, "application/octet-stream", body);
        if (r.target == "/short") {
            // Announces 9000 bytes while the body has 4000.
            answer.content_length = 9000;
        } else if (r.target == "/to-other-host") {
            answer = Reply(302, "text/plain", "");
            // Still https, but on a host outside the configured list.
            answer.headers = {{"Location", server.OffListUrl("/setup")}};
        } else if (r.target == "/to-http") {
            answer = Reply(301, "text/plain", "");
            // Leads back to this very server and port, with only the scheme changed.
            answer.headers = {
                {"Location", "http://127.0.0.1:" + std::to_string(server.Server().Port()) + "/setup"}};
        } else if (r.target == "/loop") {
            answer = Reply(307, "text/plain", "");
            answer.headers = {{"Location", "/loop"}};
        } else if (r.target == "/gone") {
            answer = Reply(410, "text/plain", "");
        }
        return answer;
    });
    // The same digest in capital letters, used in the last check of this test.
    const std::string upper = [&] {
        std::string d = digest;
        for (char& c : d)
            c = char(toupper(c));
        return d;
    }();
    // The order of the rows matters: the first five are those refused without a request, and the
    // loop over i < 5 relies on it. A digest is refused when it is one digit short, one digit
    // long, or holds a letter that is not hex.
    const struct {
        std::string url;
        std::string sha;
        std::string error;
    } cases[] = {
        {server.Url("/setup"), digest.substr(1), "Update manifest has no valid SHA-256 for the installer."},
        {server.Url("/setup"), digest + "0", "Update manifest has no valid SHA-256 for the installer."},
        {server.Url("/setup"), "g" + digest.substr(1),
         "Update manifest has no valid SHA-256 for the installer."},
        {"http://127.0.0.1/setup", digest, "Installer URL is not a valid https:// address."},
        {"not an address", digest, "Installer URL is not a valid https:// address."},
        {server.Url("/setup"), Sha256Hex("something else"),
         "Downloaded installer failed the SHA-256 check and was deleted."},
        {server.Url("/short"), digest, "Download was incomplete."},
        {server.Url("/gone"), digest, "Installer download returned HTTP 410."},
        {server.Url("/to-other-host"), digest,
         "The installer download was redirected to an address that is not allowed."},
        {server.Url("/to-http"), digest,
         "The installer download was redirected to an address that is not allowed."},
        {server.Url("/loop"), digest, "The installer download was redirected too many times."},
    };
    // Requests are counted around the first five rows, so a single connection made for any of them
    // would show.
    const size_t before = server.Server().Requests().size();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(Fetch(cases[i].url, cases[i].sha).error, cases[i].error);
    EXPECT_EQ(server.Server().Requests().size(), before) << "refused before any network access";
    // Goes through all the rows, the first five included, and looks into the folder after each, so
    // a leftover is pinned on the row that caused it.
    for (const auto& c : cases) {
        const UpdateInstaller::DownloadResult result = Fetch(c.url, c.sha);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.error, c.error) << c.url;
        EXPECT_TRUE(result.installerPath.empty());
        EXPECT_TRUE(Entries(folder).empty()) << c.url;
    }
    // The first request and eight followed redirects make nine; the redirect after that is given
    // up.
    EXPECT_EQ(server.Server().CountRequests("/loop"), 9u);
    // The one request is that of the row with the wrong digest. Had either forbidden redirect been
    // followed, it would have asked for "/setup" as well. The count must be taken before the fetch
    // below, which adds another.
    EXPECT_EQ(server.Server().CountRequests("/setup") - 0, 1u)
        << "the redirects off the list were never followed";

    const UpdateInstaller::DownloadResult upperCase = Fetch(server.Url("/setup"), upper);
    EXPECT_TRUE(upperCase.ok) << upperCase.error;
}

TEST_F(InstallerDownloadTest, CancelStopsTheDownloadAndLeavesNoPartFile) {
    Serve([&](const StubRequest&) {
        StubResponse answer = Reply(200, "application/octet-stream", "");
        // 8 MiB, exactly the 128 pieces of 65536 bytes that the writer would send if nobody
        // stopped it.
        answer.content_length = 8 << 20;
        answer.writer = [](std::ostream& out) {
            const std::string piece(65536, 'x');
            // Testing the stream ends the loop early once the client has gone. The pauses stretch
            // the whole body over more than half a second, which leaves time to cancel midway.
            for (int i = 0; i < 128 && out; ++i) {
                out.write(piece.data(), std::streamsize(piece.size()));
                out.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        return answer;
    });
    // Called directly because the callback in Fetch only records. The first report comes after 512
    // KiB, about eight pieces in, and sets the flag. The digest only has to be well formed, as the
    // download never gets as far as checking it.
    const UpdateInstaller::DownloadResult result = UpdateInstaller::DownloadInstaller(
        server.Url("/setup"), std::string(64, 'a'), "1.2.0", [&](uint64_t, uint64_t) { cancel = true; },
        cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // A cancelled download is not a failure: the flag tells the caller, and there is no message to
    // show.
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(Entries(folder).empty());
}

TEST_F(InstallerDownloadTest, AnUpdateFolderThatIsNotOursAloneIsNeverWrittenInto) {
    const std::string body = Body(3000);
    Serve([&](const StubRequest&) { return Reply(200, "application/octet-stream", body); });
    // All three cases end in this same message.
    const std::string refused = "Could not write to the temp folder.";

    // Made beforehand by another user in the shared temporary folder.
    if (geteuid() == 0) {
        // A shared temporary folder the other user can reach (the test's home is closed).
        char shared[] = "/tmp/cw-update-shared-XXXXXX";
        // mkdtemp fills in the X's in place, so the name must be a writable array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(shared), nullptr);
        // Writable by all, with the sticky bit, as /tmp usually is.
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
        setenv("TMPDIR", shared, 1);
        // Asked for again because it follows TMPDIR; the fixture's folder still names the old
        // place.
        const std::string theirs = UpdateInstaller::UpdateFolder();
        // The umask may take bits away from the mode given to mkdir, so chmod sets it once more.
        ASSERT_TRUE(cw_test::InChild(
            [&] { return mkdir(theirs.c_str(), 0777) == 0 && chmod(theirs.c_str(), 0777) == 0; }, true));
        struct stat st {};
        ASSERT_EQ(stat(theirs.c_str(), &st), 0);
        // Proves the setup: the folder really belongs to another user.
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(Fetch(server.Url("/setup"), Sha256Hex(body)).error, refused);
        EXPECT_TRUE(Entries(theirs).empty());
        fs::remove_all(shared);
        // The cases below use the fixture's own temporary folder again.
        setenv("TMPDIR", tmp.c_str(), 1);
    }

    // A link to a folder elsewhere.
    const std::string elsewhere = tmp + "/elsewhere";
    fs::create_directories(elsewhere);
    // The target is ours and private, so the link alone is the reason to refuse.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    // Named like a leftover download: a cleanup that went through the link would delete it.
    cw_test::Spit(elsewhere + "/Coralwing_Setup_v1.part", "keep");
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(Fetch(server.Url("/setup"), Sha256Hex(body)).error, refused);
    EXPECT_EQ(Entries(elsewhere), std::set<std::string>{"Coralwing_Setup_v1.part"});
    // Removes the link and not its target, which frees the name for the next case.
    fs::remove(folder);

    // Ours, but open to others.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::replace);
    EXPECT_EQ(Fetch(server.Url("/setup"), Sha256Hex(body)).error, refused);
    EXPECT_TRUE(Entries(folder).empty());
}

TEST_F(InstallerDownloadTest, TheVerifiedInstallerStartsDetachedWithItsSwitches) {
    // Both files lie outside the update folder, where they cannot be mistaken for downloads.
    const std::string record = tmp + "/installer-args.txt";
    const std::string marker = tmp + "/installer-survived";
    // Stands in for an installer: it writes its arguments one per line, sleeps a second, then
    // writes the marker. The sleep puts the marker after the launcher's exit, so it appears only
    // if the script was not ended along with its parent.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                               "'\nsleep 1\necho yes > '" + marker + "'\n";
    Serve([&](const StubRequest&) { return Reply(200, "application/octet-stream", script); });
    const UpdateInstaller::DownloadResult result = Fetch(server.Url("/setup"), Sha256Hex(script));
    ASSERT_TRUE(result.ok) << result.error;

    // The launcher is a process of its own that exits at once, as the window does.
    cw_platform::ChildSpec spec;
    spec.argv = {CW_UPDATE_LAUNCH_HELPER, result.installerPath};
    std::string error;
    auto launcher = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(launcher) << error;
    cw_platform::ChildExit how;
    // Waits up to ten seconds for the launcher to end by itself.
    ASSERT_TRUE(launcher->WaitFor(10000, how));
    EXPECT_EQ(how.code, 0);
    // The test lets go of the launcher before it looks for the marker.
    launcher.reset();

    // Polls for up to 15 seconds, since the script runs apart from the test and nothing reports
    // its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(marker)) << "the installer outlived the program that started it";
    // Written before the script's sleep, so the record is complete once the marker exists. Both
    // the switches and their order are fixed.
    EXPECT_EQ(cw_test::Slurp(record),
              "/SILENT\n/SP-\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/CWUPDATE=1\n"
              "/LOG=" +
                  folder + "/install.log\n");
    struct stat st {};
    ASSERT_EQ(stat(result.installerPath.c_str(), &st), 0);
    // The owner can run the installer and nobody else can read or change it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Only an installer of the update folder is started.
    EXPECT_FALSE(UpdateInstaller::LaunchInstaller(tmp + "/installer-args.txt", error));
    EXPECT_EQ(error, "Could not start the installer (error 22).");
    // Begins with the folder's path and yet leads out of it.
    EXPECT_FALSE(UpdateInstaller::LaunchInstaller(folder + "/..", error));
    EXPECT_FALSE(UpdateInstaller::LaunchInstaller(folder + "/Coralwing_Setup_vmissing.exe", error));
    EXPECT_EQ(error, "Could not start the installer (error 2).");
}
