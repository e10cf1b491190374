/*
 * Turns the copy tool's argument lines into a CopyArgs; the line count is checked before any line
 * is indexed, and RunCopyTool looks at error before it uses the paths.
 */
#include "tools/files/copy_args.h"

#include "app/text_utils.h"
#include "tools/arg_lines.h"

#include <vector>

CopyArgs ParseCopyArgs(const std::string& args) {
    CopyArgs out;
    const std::vector<std::string> lines = SplitNonBlankLines(args);
    if (lines.size() < 2) {
        out.error =
            "copy needs the source path on line 1 and the destination path on line 2 (optional line 3: "
            "overwrite). Native calls use {source, destination, overwrite}.";
        return out;
    }
    if (lines.size() > 3) {
        out.error =
            "copy takes exactly one source and one destination (plus an optional \"overwrite\" line). Copy "
            "files one call at a time.";
        return out;
    }
    out.source = TrimAndUnquote(lines[0]);
    out.destination = TrimAndUnquote(lines[1]);
    if (lines.size() == 3) {
        // Case does not matter, so "TRUE" sets overwrite; "false" is accepted and leaves the
        // default. Other words are refused, so that a third path is not taken for a flag.
        const std::string flag = ToLowerAscii(lines[2]);
        if (flag == "overwrite" || flag == "true" || flag == "overwrite=true") {
            out.overwrite = true;
        } else if (flag != "false" && flag != "overwrite=false") {
            out.error = "copy line 3 may only be \"overwrite\"; got: " + lines[2];
            return out;
        }
    }
    // A line that is not blank can still be empty once its quotes are gone.
    if (out.source.empty() || out.destination.empty())
        out.error = "copy needs both a source and a destination path.";
    return out;
}
