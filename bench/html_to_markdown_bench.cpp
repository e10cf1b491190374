// The HTML to Markdown road of web_fetch_url (strip, title, convert) against
// `pandoc -f html -t gfm` and Python's html2text on a generated 2 MiB article-like page, and
// the same road on a hostile page (400,000 unclosed <nav> tags, unclosed quotes and
// comments) at 1, 2 and 4 MiB to show that its time grows linearly.
// pandoc and python3-html2text are Debian packages this benchmark installs when they are
// missing (as root or through sudo); they are not needed by the build or the tests.
// Run: cw_bench_html_to_markdown [repetitions, default 5]
#include "tools/web/html_to_markdown.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string ArticlePage(size_t bytes) {
    std::mt19937 rng(11);
    const char* words[] = {"market", "quarterly", "results", "the",  "growth",    "analysis",
                           "of",     "revenue",   "data",    "and",  "customers", "report",
                           "annual", "cloud",     "service", "&amp;"};
    const auto sentence = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += words[rng() % (sizeof words / sizeof *words)];
            s += ' ';
        }
        return s;
    };
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarterly market report"
        "</title><style>body{font:14px sans-serif}</style><script>window.dataLayer=[];</script>"
        "</head><body><nav><a href=\"/\">Home</a> <a href=\"/news\">News</a></nav><main>";
    int section = 0;
    while (html.size() < bytes) {
        html += "<article><h2>Section " + std::to_string(++section) + "</h2>";
        for (int p = 0; p < 4; ++p) {
            html += "<p class=\"body\">" + sentence(20) + "<a href=\"/articles/" +
                    std::to_string(rng() % 1000) + "?ref=a&amp;s=" + std::to_string(section) + "\">" +
                    sentence(3) + "</a> " + sentence(15) + "<code>value_" + std::to_string(p) + "</code> " +
                    sentence(10) + "</p>\n";
        }
        html += "<ul><li>" + sentence(6) + "</li><li>" + sentence(6) + "</li></ul>";
        html += "<table><tr><th>Metric</th><th>Value</th></tr><tr><td>" + sentence(2) + "</td><td>" +
                std::to_string(rng() % 100000) + "</td></tr></table>";
        html += "<pre><code>for (int i = 0; i &lt; n; ++i)\n    total += x[i];\n</code></pre>";
        html += "<!-- ad slot --><div class=\"ad\"><script>render(" + std::to_string(section) +
                ")</script></div></article>\n";
    }
    return html + "</main><footer>Copyright</footer></body></html>";
}

// 400,000 unclosed <nav> start tags per 2 MiB, with start tags whose quotes never close and
// comments that never end, all of it scaled to the given size.
std::string HostilePage(size_t bytes) {
    std::string html = "<html><head><title>hostile</title></head><body>";
    const std::string unit = "<nav>";
    size_t i = 0;
    while (html.size() + 64 < bytes) {
        html += unit;
        if (++i % 4096 == 0)
            html += "<p class=\"unclosed>text <nav id='open>";
    }
    html += "<p>end</p><!-- a comment that never ends <nav>";
    return html;
}

double TimeOurs(const std::string& html, int repetitions, size_t& outBytes) {
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        const std::string stripped = StripNonContentElements(html);
        const std::string title = ExtractPageTitle(stripped);
        const std::string markdown = HtmlToMarkdown(stripped, "https://example.com/reports/q1.html");
        best = std::min(best, Seconds(Clock::now() - start));
        outBytes = markdown.size() + title.size();
    }
    return best;
}

// Debian's python3-html2text lives with Debian's interpreter; another python3 may come first
// on PATH.
const std::string kDebianPython = "/usr/bin/python3";

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool EnsurePackages() {
    const bool havePandoc = Run("command -v pandoc >/dev/null 2>&1");
    const bool haveHtml2text = Run(kDebianPython + " -c 'import html2text' >/dev/null 2>&1");
    if (havePandoc && haveHtml2text)
        return true;
    std::printf("installing pandoc and python3-html2text ...\n");
    const std::string sudo = ::geteuid() == 0 ? "" : "sudo ";
    return Run(sudo + "apt-get install -y -qq pandoc python3-html2text >/dev/null 2>&1") ||
           (Run(sudo + "apt-get update -qq >/dev/null 2>&1") &&
            Run(sudo + "apt-get install -y -qq pandoc python3-html2text >/dev/null 2>&1"));
}

// Best wall time of a command over the repetitions; negative when it failed or timed out.
double TimeCommand(const std::string& command, int repetitions) {
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        if (!Run("timeout 300 " + command + " >/dev/null 2>&1"))
            return -1;
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

void PrintOther(const char* name, double seconds, double ours) {
    if (seconds < 0)
        std::printf("  %-10s failed or took more than 300 s\n", name);
    else
        std::printf("  %-10s %8.3f s   ours is %.0fx faster\n", name, seconds, seconds / ours);
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string articlePath = folder + "/cw_bench_article.html";
    const std::string hostilePath = folder + "/cw_bench_hostile.html";

    const std::string article = ArticlePage(2 << 20);
    std::ofstream(articlePath, std::ios::binary) << article;
    size_t outBytes = 0;
    const double ours = TimeOurs(article, repetitions, outBytes);
    std::printf("article page, %zu bytes of HTML -> %zu bytes of Markdown\n", article.size(), outBytes);
    std::printf("  %-10s %8.3f s\n", "ours", ours);

    const std::string html2text =
        kDebianPython + " -c 'import sys, html2text; sys.stdout.write(html2text.html2text(open(sys.argv[1], "
                        "encoding=\"utf-8\").read()))' ";
    const bool others = EnsurePackages();
    if (!others)
        std::printf("  pandoc and html2text could not be installed; only our times are shown\n");
    if (others) {
        const int theirRuns = std::min(repetitions, 3);
        PrintOther("pandoc", TimeCommand("pandoc -f html -t gfm " + articlePath, theirRuns), ours);
        PrintOther("html2text", TimeCommand(html2text + articlePath, theirRuns), ours);
    }

    std::printf("hostile page (unclosed <nav>, quotes and comments)\n");
    double previous = 0;
    for (size_t mib : {1, 2, 4}) {
        const std::string hostile = HostilePage(mib << 20);
        const double seconds = TimeOurs(hostile, repetitions, outBytes);
        std::printf("  %zu MiB: %8.4f s", mib, seconds);
        if (previous > 0)
            std::printf("   x%.2f for twice the size", seconds / previous);
        std::printf("\n");
        previous = seconds;
        if (mib == 2 && others) {
            std::ofstream(hostilePath, std::ios::binary) << hostile;
            PrintOther("pandoc", TimeCommand("pandoc -f html -t gfm " + hostilePath, 1), seconds);
            PrintOther("html2text", TimeCommand(html2text + hostilePath, 1), seconds);
        }
    }
    std::remove(articlePath.c_str());
    std::remove(hostilePath.c_str());
    return 0;
}
