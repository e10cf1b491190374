#include "tools/process/powershell_command.h"

#include "app/text_utils.h"
#include "platform/process.h"
#include "tools/powershell_policy.h"

#include <Poco/Base64Encoder.h>

#include <cstdlib>
#include <sstream>

const char kPowerShellMissingMessage[] =
    "PowerShell 7 (pwsh) is not installed on this machine; use the file, Python and web tools instead.";

PowerShellExecutable LocatePowerShellExecutable() {
    PowerShellExecutable found;
    found.path = cw_platform::FindProgramOnPath("pwsh");
    found.isPowerShell7 = !found.path.empty();
    return found;
}

const PowerShellExecutable& GetPowerShellExecutable() {
    static const PowerShellExecutable executable = LocatePowerShellExecutable();
    return executable;
}

std::string PowerShellPreamble() {
    std::string p;
    p += "$ProgressPreference = 'SilentlyContinue';";
    p += "if ($PSVersionTable.PSVersion.Major -ge 7) { $PSStyle.OutputRendering = 'PlainText' };";
    p += "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8;";
    p += "$OutputEncoding = [System.Text.Encoding]::UTF8;";
    p += "$env:MSBUILDDISABLENODEREUSE = '1';";
    p += "try { Add-Type -AssemblyName System.IO.Compression, System.IO.Compression.FileSystem -ErrorAction "
         "SilentlyContinue } catch { };";
    p += "$PSDefaultParameterValues['Get-Content:Encoding']='UTF8';";
    p += "$PSDefaultParameterValues['Set-Content:Encoding']='UTF8';";
    p += "$PSDefaultParameterValues['Add-Content:Encoding']='UTF8';";
    p += "$PSDefaultParameterValues['Out-File:Encoding']='utf8';";
    p += "$PSDefaultParameterValues['Import-Csv:Encoding']='UTF8';";
    p += "$PSDefaultParameterValues['Export-Csv:Encoding']='UTF8';";
    p += "$ErrorActionPreference = 'Stop';";
    p += "trap { if ($_.FullyQualifiedErrorId -like 'NativeCommandError*') { "
         "[Console]::Error.WriteLine('[native "
         "stderr] ' + $_.ToString()); [Console]::Error.WriteLine('[Coralwing] The script stopped because a "
         "native "
         "program wrote the line above to a redirected stderr (2> or 2>&1). It is not necessarily an error "
         "from "
         "that program. Windows PowerShell 5.1 turns redirected native stderr into error records, and "
         "$ErrorActionPreference was ''Stop'' at that point (the tool default, or set by the script), so the "
         "first stderr line ended the script; the program may have been stopped mid-run. Everything before "
         "that "
         "line already ran: files it wrote or appended are in place, so check them before rerunning (an "
         "append "
         "would repeat). Set $ErrorActionPreference = ''Continue'' before such a call and judge it by "
         "$LASTEXITCODE.'); } else { [Console]::Error.WriteLine($_.ToString()); } exit 1 }";
    p += "\r\n";
    return p;
}

std::wstring WrapPowerShellCommand(const std::string& command) {
    return WrapPowerShellScript(command, BuildPowerShellSyntaxHints(command));
}

std::wstring WrapPowerShellScript(const std::string& command, const std::vector<std::string>& hints) {
    std::string script = PowerShellPreamble();
    for (const auto& hint : hints) {
        std::string text = "lint: " + hint;
        std::string quoted;
        quoted.reserve(text.size() + 8);
        for (char c : text) {
            quoted += c;
            if (c == '\'')
                quoted += '\'';
        }
        script += "Write-Output '" + quoted + "';";
    }
    if (!hints.empty())
        script += "\r\n";
    script += command;
    return Utf8ToWide(script);
}

std::string EncodePowerShellCommand(const std::wstring& script) {
    std::string bytes;
    bytes.reserve(script.size() * 2);
    auto unit = [&bytes](unsigned u) {
        bytes += char(u & 0xFF);
        bytes += char((u >> 8) & 0xFF);
    };
    for (wchar_t wc : script) {
        const unsigned cp = unsigned(wc);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            const unsigned v = cp - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    std::ostringstream out;
    {
        Poco::Base64Encoder encoder(out);
        encoder.write(bytes.data(), std::streamsize(bytes.size()));
        encoder.close();
    }
    std::string encoded = out.str();
    std::string single;
    single.reserve(encoded.size());
    for (char c : encoded)
        if (c != '\r' && c != '\n')
            single += c;
    return single;
}

std::string ReadUserProfileFolder() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}
