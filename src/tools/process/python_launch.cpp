#include "tools/process/python_launch.h"

#include "app/text_utils.h"
#include "platform/process.h"
#include "tools/process/child_run.h"
#include "tools/process/powershell_output.h"
#include "tools/process/runner_text.h"

namespace {

const char kNoOutputAdvice[] =
    " with no output. The script printed nothing before the deadline. When scanning or zipping directories, "
    "exclude build/IDE folders such as .vs, .git, x64, Debug, Release, node_modules, __pycache__, and print "
    "progress as the script works so partial output survives a timeout";

size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (wchar_t c : Utf8ToWide(text))
        units += static_cast<uint32_t>(c) >= 0x10000 ? 2 : 1;
    return units;
}

void LineBreakOn(std::string& text) {
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
}

} // namespace

std::vector<PythonLaunchCandidate> BuildPythonCandidates(const std::vector<std::string>& tail) {
    std::vector<PythonLaunchCandidate> out;
    for (const char* program : {"python3", "python"}) {
        PythonLaunchCandidate c;
        c.name = program;
        c.argv.push_back(program);
        c.argv.insert(c.argv.end(), tail.begin(), tail.end());
        out.push_back(std::move(c));
    }
    return out;
}

std::string QuoteCommandLineArgument(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

std::vector<PythonLaunchCandidate> BuildPythonScriptCandidates(const std::string& scriptPath,
                                                               const std::vector<std::string>& args) {
    std::vector<std::string> tail = {"-P", "-X", "utf8", "-B", "-u", scriptPath};
    tail.insert(tail.end(), args.begin(), args.end());
    return BuildPythonCandidates(tail);
}

// Run by "python -P -c" with the script's path, the descriptor of its bytes, the modules it may
// import from beside it and the script's arguments after it. It reads the script from its
// descriptor (from its start), keeps the lines for tracebacks (so nothing reopens the name to
// show a line), and runs the code in __main__'s namespace with its own names removed first. A
// traceback starts at the script, and a syntax error reads as Python reports one for a script
// run by name. -P keeps the working folder and the script's folder off sys.path: both are the
// model's to write without a card, and the standard library and installed packages import
// names only if present (msvcrt, org, winreg, simplejson, ...) that a file there would supply.
// A module beside the script loads only through the finder below, which serves exactly the
// names handed in, each from the bytes on its own descriptor (those the approval covered), and
// stands after every other finder, so it never stands in for the standard library.
const char kDescriptorBootstrap[] = R"PY(def _cw_load():
    import io, linecache, os, sys, tokenize
    path, script_fd, beside = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    def read(fd):
        with os.fdopen(fd, "rb") as handle:
            handle.seek(0)
            return handle.read()
    def lines(data, name):
        try:
            encoding = tokenize.detect_encoding(io.BytesIO(data).readline)[0]
        except SyntaxError:
            encoding = "utf-8"
        linecache.cache[name] = (len(data), None, data.decode(encoding, "replace").splitlines(True), name)
    source = read(script_fd)
    lines(source, path)
    folder = os.path.dirname(os.path.realpath(path))
    modules = {}
    for entry in filter(None, beside.split("/")):
        name, _, fd = entry.rpartition(":")
        modules[name] = (os.path.join(folder, name + ".py"), read(int(fd)))
    class BesideFinder:
        @classmethod
        def find_spec(cls, name, target_path=None, target=None):
            if target_path is not None or name not in modules:
                return None
            import importlib.util
            spec = importlib.util.spec_from_loader(name, cls, origin=modules[name][0])
            spec.has_location = True
            return spec
        @staticmethod
        def create_module(spec):
            return None
        @staticmethod
        def exec_module(module):
            origin, data = modules[module.__name__]
            module.__file__ = origin
            lines(data, origin)
            exec(compile(data, origin, "exec", dont_inherit=True), module.__dict__)
    sys.meta_path.append(BesideFinder)
    del sys.argv[0]
    del sys.argv[1:3]
    try:
        return compile(source, path, "exec", dont_inherit=True), path
    except (SyntaxError, ValueError) as exc:
        sys.excepthook(type(exc), exc, None)
        sys.exit(1)
_cw_code, __file__ = _cw_load()
del _cw_load
try:
    exec(globals().pop("_cw_code"))
except SystemExit:
    raise
except BaseException as _cw_exc:
    import sys as _cw_sys
    _cw_sys.excepthook(type(_cw_exc), _cw_exc, _cw_exc.__traceback__.tb_next)
    _cw_sys.exit(1)
)PY";

std::vector<PythonLaunchCandidate>
BuildPythonDescriptorScriptCandidates(const std::string& scriptPath, int scriptFd,
                                      const std::vector<std::pair<std::string, int>>& besideModules,
                                      const std::vector<std::string>& args) {
    std::string beside;
    for (const auto& [name, fd] : besideModules)
        beside += (beside.empty() ? "" : "/") + name + ":" + std::to_string(fd);
    std::vector<std::string> tail = {
        "-P",  "-X", "utf8", "-B", "-u", "-c", kDescriptorBootstrap, scriptPath, std::to_string(scriptFd),
        beside};
    tail.insert(tail.end(), args.begin(), args.end());
    return BuildPythonCandidates(tail);
}

std::vector<PythonLaunchCandidate> BuildPipInstallCandidates(const std::string& packageName) {
    return BuildPythonCandidates({"-P", "-X", "utf8", "-B", "-m", "pip", "install", "--user",
                                  "--disable-pip-version-check", packageName});
}

size_t CandidateCommandLineLength(const PythonLaunchCandidate& candidate) {
    size_t length = 0;
    for (size_t i = 0; i < candidate.argv.size(); ++i) {
        // The program goes bare, every argument quoted, one blank between.
        const std::string part = i == 0 ? candidate.argv[i] : QuoteCommandLineArgument(candidate.argv[i]);
        length += (i > 0 ? 1 : 0) + Utf16Length(part);
    }
    return length;
}

bool RunPythonProcess(const PythonLaunchCandidate& candidate, const PythonRunSettings& settings,
                      PythonRunResult& result, std::string& launchLog) {
    const size_t length = CandidateCommandLineLength(candidate);
    if (length > kMaxPythonCommandLine) {
        launchLog += candidate.name + ": command line too long (" + std::to_string(length) +
                     " UTF-16 chars). Large helper JSON is normally passed through a temp file; if this was "
                     "python_run_script, reduce argv size or write arguments to a file.\n";
        return false;
    }
    if (cw_platform::FindProgramOnPath(candidate.argv[0]).empty()) {
        launchLog += candidate.name + ": not found on PATH\n";
        return false;
    }

    cw_platform::ChildSpec spec;
    spec.argv = candidate.argv;
    spec.workingFolder = settings.runFolder;
    spec.setEnv = settings.setEnv;
    spec.unsetEnv = settings.unsetEnv;
    spec.inheritFds = settings.inheritFds;
    spec.stdinMode = cw_platform::ChildStream::Null;

    ChildRunKnobs knobs;
    knobs.timeoutMs = settings.timeoutMs;
    knobs.waitStepMs = 100;
    knobs.killWaitMs = 2000;
    knobs.leftoverGraceMs = -1;
    knobs.drainMs = 2000;
    ChildRunOutcome run;
    RunChildInJob(spec, knobs, settings.cancel, nullptr, nullptr, run);
    if (!run.launched) {
        launchLog += candidate.name + ": could not be started: " + run.launchError + "\n";
        return false;
    }

    result.timedOut = run.timedOut;
    result.cancelled = run.cancelled;
    result.stdoutText = DecodeProcessOutput(run.stdoutBytes);
    result.stderrText = DecodeProcessOutput(run.stderrBytes);
    if (run.pipeStuck) {
        LineBreakOn(result.stderrText);
        result.stderrText +=
            "[a leftover process still held the output pipes after the script ended; output "
            "collection was stopped. Scripts must not leave background processes running.]\r\n";
    }
    FoldCarriageReturnOverwrites(result.stdoutText);
    FoldCarriageReturnOverwrites(result.stderrText);
    FoldNativeCommandErrors(result.stderrText);
    FoldNativeCommandErrors(result.stdoutText);
    FoldStderrProgress(result.stdoutText, result.stderrText);

    result.exitCode = run.exitCode;
    if (run.stillRunning || run.waitFailed) {
        result.exitCode = -1;
        LineBreakOn(result.stderrText);
        result.stderrText += "[process did not exit after the kill request]\r\n";
    }
    if (result.exitCode == 2 && result.stderrText.find("Unknown option: -P") != std::string::npos) {
        LineBreakOn(result.stderrText);
        result.stderrText +=
            "[Coralwing starts Python with -P, which Python 3.11 and later understand; this " +
            candidate.name + " is older. Install Python 3.11 or later.]\r\n";
    }
    result.outputTruncated = run.stdoutCapped || run.stderrCapped;
    if (result.stderrText.empty()) {
        if (result.cancelled)
            result.stderrText = "[cancelled by user]\r\n";
        else if (result.timedOut)
            result.stderrText = "[timed out after " + std::to_string(settings.timeoutMs / 1000) + "s" +
                                (result.stdoutText.empty() ? kNoOutputAdvice : "") + "]\r\n";
    }
    return true;
}
