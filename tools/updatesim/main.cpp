// quillora-updatesim: a stand-in for the update server, for tests and demos. Answers
// POST /vercheck.php with "partnum=<part>" from a table of releases given on the command line.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/simhttp/SimMain.h"
#include "util/text/XmlEscape.h"

namespace {

// One product's newest release from --release; the four fields go into the XML answer as given,
// only escaped.
struct Release {
    std::string code, name, url, time;
};

constexpr const char* kProgram = "quillora-updatesim";
constexpr const char* kUsage =
    "usage: quillora-updatesim --listen ADDRESS:PORT [--listen ...] [options]\n"
    "Answers POST /vercheck.php with body partnum=PART from a table of releases.\n"
    "  --listen ADDRESS:PORT               IPv4 address to serve on (repeatable; port 0\n"
    "                                      picks a free port); each bound address is\n"
    "                                      printed as 'LISTENING ip:port'\n"
    "  --release PART=CODE|NAME|URL|TIME   a product's latest release (repeatable); unknown\n"
    "                                      parts are answered with result 404\n"
    "  --request-log FILE                  append every raw request to FILE\n"
    "  --control                           enable the /_sim/ control paths (fault,\n"
    "                                      faults/clear, requests, requests/clear)\n"
    "  -h, --help                          show this text\n"
    "Stops on SIGINT or SIGTERM. Exit codes: 0 stopped, 1 cannot listen, 2 usage error.";

bool ParseRelease(const std::string& text, std::string& part, Release& r) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    part = text.substr(0, eq);
    std::vector<std::string> fields;
    size_t start = eq + 1;
    for (;;) {
        const size_t bar = text.find('|', start);
        // When no '|' follows, npos is passed as the length, which takes the rest of the text.
        fields.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    if (fields.size() != 4)
        return false;
    r = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

std::string Element(const char* name, const std::string& value) {
    // Only the value is escaped; the element name is always a literal from this file.
    return std::string("<") + name + ">" + TrovUtil::XmlEscaped(value) + "</" + name + ">";
}

}  // namespace

int main(int argc, char** argv) {
    // Keyed by part, so a repeated --release for the same part replaces the earlier one.
    std::map<std::string, Release> releases;
    std::vector<std::string> listens;
    std::string logPath;
    bool control = false;
    // Each option's lambda writes into the locals above by reference, and they are read once
    // parsing returns.
    const int parsed = TrovSim::ParseSimArgs(
        argc, argv, kProgram, kUsage,
        {{"--listen", true,
          [&](const std::string& v, std::string&) {
              listens.push_back(v);
              return true;
          }},
         {"--release", true,
          [&](const std::string& v, std::string& e) {
              std::string part;
              Release r;
              if (!ParseRelease(v, part, r)) {
                  e = "not PART=CODE|NAME|URL|TIME";
                  return false;
              }
              releases[part] = r;
              return true;
          }},
         {"--request-log", true,
          [&](const std::string& v, std::string&) {
              logPath = v;
              return true;
          }},
         {"--control", false, [&](const std::string&, std::string&) {
              control = true;
              return true;
          }}});
    // 0 (help) and 2 (usage error) end the program at once with that code.
    if (parsed >= 0)
        return parsed;
    // The target is checked before the method, so GET /other gives 404 and not 405. The target is
    // compared whole, so one with a query string also gets 404. The fault pointer is not used.
    TrovSim::RawHttpServer server([&releases](const TrovSim::RawRequest& request,
                                              const TrovSim::Fault*) -> TrovSim::RawResponse {
        if (request.target != "/vercheck.php")
            return {404, "text/html", "<html>404</html>", {}};
        if (request.method != "POST")
            return {405, "text/html", "<html>405</html>", {}};
        // A body without partnum gives an empty part, which cannot match because ParseRelease
        // refuses an empty part; it gets result 404.
        const std::string part = TrovSim::FormValue(TrovSim::ParseForm(request.body), "partnum");
        const auto found = releases.find(part);
        if (found == releases.end()) {
            // An unknown part still gets HTTP 200, with the 404 carried in the result element;
            // this answer has no XML declaration, unlike the one below.
            return {200, "text/xml", "<response>" + Element("result", "404") + "</response>", {}};
        }
        const Release& r = found->second;
        // Result 100 marks a known part, followed by the release's four fields in a fixed order.
        return {200,
                "text/xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response>" + Element("result", "100") +
                    Element("versioncode", r.code) + Element("versionname", r.name) +
                    Element("url", r.url) + Element("updatetime", r.time) + "</response>",
                {}};
    });
    if (!logPath.empty())
        server.SetRequestLog(logPath);
    if (control) {
        // Only /_sim/ paths that the server does not handle itself reach this function; this
        // simulator adds none, so it answers 404.
        server.EnableControl([](const TrovSim::RawRequest&) -> TrovSim::RawResponse {
            return {404, "text/plain", "unknown control path\n", {}};
        });
    }
    // A failed bind gives exit code 1, a missing --listen gives 2, and a stop signal gives 0.
    return TrovSim::ServeUntilSignalled(server, listens, kProgram);
}
