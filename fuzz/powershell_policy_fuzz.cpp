// The PowerShell auto-run policy on arbitrary commands: no crash, whatever the nesting, and
// a decision that holds together (never both auto-run and approval; a reason unless it
// auto-runs). The syntax hints, the assignment test and the path scope of auto-run commands
// run on the same text.
//   cw_fuzz_powershell_policy -max_total_time=600 -timeout=5 <fresh folder> fuzz/powershell_policy_corpus
#include "fuzz_check.h"
#include "tools/powershell_policy.h"
#include "tools/powershell_read_scope.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string command(reinterpret_cast<const char*>(data), size);
    const PowerShellPolicyDecision decision = ClassifyPowerShellCommand(command);
    CHECK(!(decision.autoRun && decision.needsApproval));
    CHECK(decision.autoRun || !decision.reason.empty());
    CHECK(!decision.autoRun || decision.reason.empty());

    const PowerShellScan scan = ScanPowerShellCommand(command);
    CHECK(scan.ok || !scan.message.empty());
    size_t pos = 0;
    if (ParseCalculatedProperty(command, pos))
        CHECK(pos > 2 && pos <= command.size() && command.compare(0, 2, "@{") == 0);
    (void)BuildPowerShellSyntaxHints(command);
    (void)HasAssignmentTo(command, "file_name");

    static const PowerShellReadScope scope = [] {
        PowerShellReadScope s;
        s.workingFolder = "/nonexistent-cw-fuzz/work";
        s.homeFolder = "/nonexistent-cw-fuzz";
        s.privateAreas = {"/nonexistent-cw-fuzz/.local/share/Coralwing", "/proc", "/sys", "/dev"};
        return s;
    }();
    (void)FindPathOutsideReadScope(command, scope);
    return 0;
}
