// zip_extract against archives crafted to escape the destination or to lie about themselves:
// nothing is ever written outside the archive's own destination folder, and an archive that
// is refused writes nothing at all.
#include "tools/process/helper_scripts.h"
#include "tools/process/python_runner.h"
#include "tools/process/workspace_paths.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// 100 archives, one crafted entry each (a few carry a harmless neighbour), named NNN_kind.zip.
// Escaping names end in the marker, so a file that got out is found by its name.
const char kCraft[] = R"(import os, sys, zipfile, struct, bz2
marker = sys.argv[1]
os.makedirs("crafted", exist_ok=True)
kinds = []
def add(kind, entries):
    kinds.append((kind, entries))
ups = ["../", "../../", "../../../", "../../../../../../../../"]
for i, up in enumerate(ups):
    add("dotdot", [(up + marker, b"x")])
    add("dotdot_bs", [(up.replace("/", "\\") + marker, b"x")])
    add("dotdot_mid", [("a/b/" + up + up + marker, b"x")])
    add("dotdot_dot", [("./" + up + marker, b"x"), ("fine.txt", b"ok")])
for name in ["/" + marker, "//" + marker, "/tmp/" + marker, "\\" + marker, "\\\\server\\share\\" + marker,
             "/../" + marker, "///../../" + marker]:
    add("absolute", [(name, b"x")])
for name in ["C:" + marker, "C:/" + marker, "C:\\" + marker, "c:..\\" + marker, "Z:/../" + marker,
             "D:\\a\\..\\..\\" + marker]:
    add("drive", [(name, b"x")])
for name in ["a\\b\\" + marker, "..\\..\\" + marker, "a\\..\\..\\..\\" + marker, "dir\\.\\" + marker]:
    add("backslash", [(name, b"x")])
for target in ["../../../../etc/passwd", "/etc/passwd", "sub", "."]:
    add("symlink", [("link", target.encode(), "symlink")])
    add("symlink_then_file", [("link", target.encode(), "symlink"), ("link/" + marker, b"x")])
for i in range(8):
    add("encrypted", [("secret%d.txt" % i, b"hidden", "encrypted")])
for size in [5 * 1024 * 1024, 9 * 1024 * 1024, 20 * 1024 * 1024]:
    add("bzip2_bomb", [("zeros.bin", b"\0" * size, "bzip2")])
for declared in [10 ** 7, 10 ** 9, 2 ** 31, 2 ** 32 - 1]:
    add("declared_ratio", [("big.bin", b"y" * 100, "declare", declared)])
for declared in [0, 1, 10, 99]:
    add("lying_small", [("data.bin", b"z" * 50000, "declare", declared)])
for declared in [60000, 100000]:
    add("lying_large", [("data.bin", b"z" * 50000, "declare", declared)])
while len(kinds) < 100:
    n = len(kinds)
    add("mixed", [("ok%d/a.txt" % n, b"fine"), ("../" * (1 + n % 5) + marker, b"x")])

def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for entry in entries:
            name, data = entry[0], entry[1]
            mode = entry[2] if len(entry) > 2 else ""
            info = zipfile.ZipInfo(name)
            if mode == "symlink":
                info.external_attr = (0o120777 << 16)
                info.create_system = 3
            info.compress_type = zipfile.ZIP_BZIP2 if mode == "bzip2" else zipfile.ZIP_STORED
            z.writestr(info, data)
    # zipfile writes neither an encryption flag nor a size it was not given: patch the records.
    blob = bytearray(open(path, "rb").read())
    for entry in entries:
        mode = entry[2] if len(entry) > 2 else ""
        if mode not in ("declare", "encrypted"):
            continue
        name = entry[0].encode()
        for signature, name_at, flags_at, size_at in ((b"PK\x01\x02", 46, 8, 24), (b"PK\x03\x04", 30, 6, 22)):
            at = blob.find(signature)
            while at != -1:
                if blob[at + name_at:at + name_at + len(name)] == name:
                    if mode == "encrypted":
                        blob[at + flags_at] |= 0x1
                    else:
                        struct.pack_into("<I", blob, at + size_at, entry[3])
                at = blob.find(signature, at + 4)
    open(path, "wb").write(bytes(blob))

for i, (kind, entries) in enumerate(kinds[:100]):
    write("crafted/%03d_%s.zip" % (i, kind), entries)
print(len(kinds[:100]))
)";

std::set<std::string> AllPaths(const std::string& root) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.insert(it->path().string());
    return paths;
}

bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

} // namespace

TEST(ZipExtract, CraftedEntriesNeverWriteOutsideTheDestination) {
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", ("/usr/bin:" + savedPath).c_str(), 1);
    const std::string work = JoinPath(GetUserRoot(), "Fixtures");
    fs::create_directories(work);
    const std::string marker = "cw_zip_escape_" + std::to_string(::getpid());
    cw_test::Spit(JoinPath(work, "craft.py"), kCraft);
    const std::string command =
        "cd '" + work + "' && /usr/bin/python3 -B craft.py " + marker + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::string extracted = SharedSubfolder("", "Extracted");
    // The folders every run makes before it looks at an archive.
    fs::create_directories(extracted);
    fs::create_directories(GetEffectiveWorkspaceFolder());
    fs::create_directories(GetDataDir()); // where the secret files the source check compares with live
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(JoinPath(work, "crafted")))
        archives.push_back(entry.path());
    std::sort(archives.begin(), archives.end());
    ASSERT_EQ(archives.size(), 100u);

    std::string helper, error;
    ASSERT_TRUE(EnsureHelperScript("zip_extract", helper, error)) << error; // installed before the first look
    int escaped = 0, refused = 0, extractedCount = 0;
    const std::string home = cw_test::CurrentHome();
    for (const fs::path& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        const std::set<std::string> before = AllPaths(home);
        PythonJob job;
        job.toolName = "zip_extract";
        job.args = archive.string();
        job.timeoutMs = 60000;
        std::atomic<bool> never{false};
        PythonRunResult result;
        RunPythonJob(job, never, result);
        const std::string destination = JoinPath(extracted, archive.stem().string());
        for (const std::string& path : AllPaths(home)) {
            if (before.count(path) || path == extracted || path == destination || Below(path, destination))
                continue;
            ++escaped;
            ADD_FAILURE() << "written outside the destination: " << path << "\n" << result.stdoutText;
        }
        const std::string kind = archive.stem().string().substr(4);
        if (kind == "absolute" || kind == "drive") {
            EXPECT_EQ(result.exitCode, 10) << "an absolute name refuses the archive\n" << result.stdoutText;
        }
        const bool wasRefused = result.exitCode >= 9 && result.exitCode <= 12;
        if (wasRefused) {
            ++refused;
            EXPECT_FALSE(fs::exists(destination)) << "a refused archive writes nothing";
        } else if (result.exitCode == 0) {
            ++extractedCount;
        }
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 6 ||
                    (result.exitCode >= 9 && result.exitCode <= 15))
            << result.exitCode << "\n"
            << result.stdoutText << result.stderrText;
    }
    // Names that climb out land, if anywhere, in an ancestor of the Extracted folder or /tmp.
    for (fs::path folder = extracted; !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path())
        EXPECT_FALSE(fs::exists(folder / marker)) << folder;
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / marker));
    EXPECT_FALSE(fs::exists(fs::path("/") / marker));
    EXPECT_EQ(escaped, 0);
    EXPECT_GT(refused, 50) << "most crafted archives are refused whole";
    EXPECT_GT(extractedCount, 0) << "backslash names are extracted inside";
    ::setenv("PATH", savedPath.c_str(), 1);
}
