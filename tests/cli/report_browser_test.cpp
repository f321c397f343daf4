// The report pages opened in a real browser: headless Chromium loads each
// page, which must render without console messages and with the figures of
// the run in its charts. A screenshot of each goes to the build directory
// for a person to look at.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/release_fixture.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What a run of the browser printed: the page's DOM and its log.
struct BrowserRun {
    int exitStatus = -1;
    std::string out;
    std::string log;
};

class Browser {
  public:
    static std::string Path() {
        for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
            if (access(candidate, X_OK) == 0) {
                return candidate;
            }
        }
        return {};
    }

    // Runs headless Chromium on a local page with the extra arguments; its
    // log goes to a file of the fixture's directory.
    BrowserRun Run(const std::string& page, const std::vector<std::string>& arguments) const {
        const std::string log = dir_.File("browser.log");
        std::string command = "timeout 120 " + Path() +
                              " --headless --no-sandbox --disable-gpu --no-first-run"
                              " --hide-scrollbars --enable-logging=stderr --log-level=0"
                              " --user-data-dir=" +
                              dir_.File("profile");
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        command += " 'file://" + page + "' 2>'" + log + "'";
        BrowserRun run;
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            char block[65536];
            for (size_t read; (read = std::fread(block, 1, sizeof block, pipe)) > 0;) {
                run.out.append(block, read);
            }
            const int status = pclose(pipe);
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        run.log = ReadFile(log);
        return run;
    }

  private:
    TempDir dir_;
};

// The console lines of the browser's log (messages, warnings and errors
// of the page).
std::vector<std::string> ConsoleLines(const std::string& log) {
    std::vector<std::string> console;
    for (const std::string& line : Lines(log)) {
        if (line.find(":CONSOLE") != std::string::npos) {
            console.push_back(line);
        }
    }
    return console;
}

// The bars of a chart of the rendered page: "series label" -> value.
std::map<std::string, std::string> Bars(const std::string& dom, const std::string& chart) {
    std::map<std::string, std::string> bars;
    const size_t start = dom.find("id=\"" + chart + "\"");
    if (start == std::string::npos) {
        return bars;
    }
    const size_t end = dom.find("</svg>", start);
    for (size_t at = dom.find("<rect class=\"bar", start); at < end;
         at = dom.find("<rect class=\"bar", at + 1)) {
        const auto attribute = [&](const std::string& name) {
            const size_t from = dom.find(name + "=\"", at) + name.size() + 2;
            return dom.substr(from, dom.find('"', from) - from);
        };
        bars[attribute("data-series") + " " + attribute("data-label")] = attribute("data-value");
    }
    return bars;
}

class ReportInBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Browser::Path().empty()) {
            FAIL() << "chromium is not installed (scripts/install-deps installs it)";
        }
    }

    // Loads the page: no console message, and the DOM it rendered. Leaves
    // a screenshot in the build directory.
    std::string Load(const std::string& page, const std::string& screenshot) {
        const BrowserRun dom = browser_.Run(page, {"--dump-dom"});
        EXPECT_EQ(dom.exitStatus, 0) << dom.log;
        EXPECT_THAT(ConsoleLines(dom.log), ::testing::IsEmpty()) << dom.log;
        const std::string picture = std::string(KORVEL_BUILD_DIR) + "/" + screenshot;
        std::remove(picture.c_str());
        const BrowserRun shot =
            browser_.Run(page, {"--screenshot=" + picture, "--window-size=1280,3000"});
        EXPECT_EQ(shot.exitStatus, 0) << shot.log;
        const std::string png = ReadFile(picture);
        EXPECT_GT(png.size(), 10000u) << picture;
        EXPECT_EQ(png.substr(0, 4), "\x89PNG") << picture;
        return dom.out;
    }

    ReleaseFixture releases_;
    Browser browser_;
};

TEST_F(ReportInBrowser, ShowsTheRunsFiguresInItsCharts) {
    const std::string page = releases_.dir().File("run.html");
    const std::string summaryFile = releases_.dir().File("summary.json");
    ASSERT_EQ(releases_
                  .Group(false, {"-q", "-o", "/dev/null", "--summary", summaryFile, "--report",
                                 page, ReleaseFixture::Spells()})
                  .exitStatus,
              0);
    const std::string dom = Load(page, "report-run.png");
    ASSERT_THAT(dom, HasSubstr("<h1>Korvel run report</h1>"));

    rapidjson::Document summary;
    summary.Parse(ReadFile(summaryFile).c_str());
    ASSERT_TRUE(summary.IsObject());
    const std::map<std::string, std::string> serviceLines = Bars(dom, "service-lines-chart");
    // The top twenty codes each, and the rest together.
    const auto& counts = summary["dominantServiceLineCounts"].GetArray();
    ASSERT_GT(counts.Size(), 20u);
    uint64_t rest = 0;
    for (rapidjson::SizeType index = 0; index < counts.Size(); ++index) {
        const std::string code = counts[index]["code"].GetString();
        const uint64_t count = counts[index]["count"].GetUint64();
        if (index >= 20) {
            rest += count;
            EXPECT_FALSE(serviceLines.count("Spells " + code)) << code;
            continue;
        }
        ASSERT_TRUE(serviceLines.count("Spells " + code)) << code;
        EXPECT_EQ(serviceLines.at("Spells " + code), std::to_string(count));
    }
    EXPECT_EQ(serviceLines.at("Spells Other " + std::to_string(counts.Size() - 20) + " codes"),
              std::to_string(rest));
    EXPECT_EQ(Bars(dom, "programmes-chart").at("Spells D"), "20");
    EXPECT_EQ(Bars(dom, "episodes-chart").at("Spells 1 episode"), "53");
    EXPECT_EQ(Bars(dom, "errors-chart").at("Errors PROCODET: is blank"), "2");
    EXPECT_THAT(dom, HasSubstr("data-figure=\"Spells\">60<"));
}

TEST_F(ReportInBrowser, ShowsTheComparisonsTransitionsAndBothRuns) {
    const std::string page = releases_.dir().File("comparison.html");
    ASSERT_EQ(releases_.Compare({"-q", "--report", page, ReleaseFixture::Spells()}).exitStatus, 0);
    const std::string dom = Load(page, "report-comparison.png");
    ASSERT_THAT(dom, HasSubstr("<h1>Korvel release comparison</h1>"));
    EXPECT_THAT(dom, HasSubstr("data-figure=\"Spells changed\">6<"));
    // The heat map: moved spells off the diagonal, unchanged ones on it.
    for (const char* cell : {"data-old=\"PAED01A\" data-new=\"ORTH03A\" data-value=\"1\"",
                             "data-old=\"NCBGMED02N\" data-new=\"NCBGMED04N\" data-value=\"2\"",
                             "data-old=\"MATY01A\" data-new=\"(none)\" data-value=\"1\"",
                             "data-old=\"GSUR02A\" data-new=\"GSUR02A\" data-value=\"3\""}) {
        EXPECT_THAT(dom, HasSubstr(cell));
    }
    EXPECT_THAT(dom, Not(HasSubstr("data-old=\"PAED01A\" data-new=\"PAED01A\" data-value=\"1\"")));
    const std::map<std::string, std::string> bars = Bars(dom, "service-lines-chart");
    EXPECT_EQ(bars.at("Old NCBGMED02N"), "2");
    EXPECT_EQ(bars.at("New NCBGMED02N"), "0");
    EXPECT_EQ(bars.at("New NCBGMED04N"), "2");
    EXPECT_EQ(bars.at("Old GMED01A"), "3");
    EXPECT_EQ(bars.at("New GMED01A"), "2");
    EXPECT_EQ(Bars(dom, "errors-chart").at("New ADMIMETH: is invalid"), "2");
    EXPECT_EQ(Bars(dom, "gained-lost-chart").at("Lost PAED01A"), "1");
}

}  // namespace
}  // namespace korvel::testing
