// The plug-in's outer surface, loaded with dlopen as a host loads it.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

std::set<std::string> DynamicSymbols(const std::string& path) {
    const std::string command = std::string(KORVEL_NM) + " -D --defined-only -C " + path;
    std::set<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        // "<address> <type> <name>"
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const size_t type = text.find(' ');
        if (type == std::string::npos || type + 3 > text.size()) {
            continue;
        }
        symbols.insert(text.substr(type + 3));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(ExportsTest, OnlyTheIntendedSymbolsAreExported) {
    const std::set<std::string> expected = {
        "CS_Description",
        "CS_GetSchema",
        "CS_PluginName",
        "CS_Prepare",
        "CS_Process",
        "CS_ProtocolFormat",
        "CS_SetDataFileKey",
        "CS_VersionMjr",
        "CS_VersionMnr",
        "GetPlugin",
        "GetVersion",
        "Info",
        "KORVEL_Explain",
        "IProcessor::IProcessor()",
        "IProcessor::IProcessor(IProcessor const&)",
        "IProcessor::operator=(IProcessor const&)",
        "IProcessor::~IProcessor()",
        "typeinfo for IProcessor",
        "typeinfo name for IProcessor",
        "vtable for IProcessor",
    };
    EXPECT_EQ(DynamicSymbols(PluginPath()), expected);
}

TEST(ExportsTest, TheVersionIsTheProjectsMajorAndMinor) {
    PluginLibrary plugin;
    PluginInfo info{};
    plugin.Info(&info);
    const std::string exported =
        std::to_string(plugin.CS_VersionMjr()) + "." + std::to_string(plugin.CS_VersionMnr());
    EXPECT_EQ(std::string(KORVEL_PROJECT_VERSION).substr(0, exported.size() + 1), exported + ".");
    EXPECT_EQ(info.versionMajor, plugin.CS_VersionMjr());
    EXPECT_EQ(info.versionMinor, plugin.CS_VersionMnr());
}

TEST(ExportsTest, InformationAndVersionExports) {
    PluginLibrary plugin;
    EXPECT_EQ(plugin.GetVersion(), 11);
    EXPECT_EQ(plugin.CS_VersionMjr(), 1);
    EXPECT_EQ(plugin.CS_VersionMnr(), 1);
    EXPECT_STREQ(plugin.CS_PluginName(), "KORVEL_1920");
    EXPECT_STREQ(plugin.CS_ProtocolFormat(), "JSON");
    EXPECT_STREQ(plugin.CS_Description(), "Korvel 2019/20 Operational Tool");

    PluginInfo info{};
    EXPECT_EQ(plugin.Info(&info), &info);
    EXPECT_EQ(info.versionMajor, 1);
    EXPECT_EQ(info.versionMinor, 1);
    EXPECT_STREQ(info.name, "KORVEL_1920");
    EXPECT_STREQ(info.pluginType, "Processor");
    EXPECT_STREQ(info.protocolFormat, "JSON");
    EXPECT_STREQ(info.description, "Korvel 2019/20 Operational Tool");
    // The same constants as the text exports.
    EXPECT_EQ(info.name, plugin.CS_PluginName());
    EXPECT_EQ(info.protocolFormat, plugin.CS_ProtocolFormat());
    EXPECT_EQ(info.description, plugin.CS_Description());
    EXPECT_EQ(plugin.Info(nullptr), nullptr);
}

TEST(ExportsTest, PluginInfoHasTheNaturalLayout) {
    EXPECT_EQ(offsetof(PluginInfo, versionMajor), 0u);
    EXPECT_EQ(offsetof(PluginInfo, versionMinor), 4u);
    EXPECT_EQ(offsetof(PluginInfo, name), 8u);
    EXPECT_EQ(offsetof(PluginInfo, pluginType), 16u);
    EXPECT_EQ(offsetof(PluginInfo, protocolFormat), 24u);
    EXPECT_EQ(offsetof(PluginInfo, description), 32u);
}

TEST(ExportsTest, GetPluginReturnsOneProcessorReachingTheSameState) {
    PluginLibrary plugin;
    IProcessor* first = plugin.GetPlugin();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plugin.GetPlugin(), first);

    // The interface route and the CS_ route answer alike.
    const char* request = R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})";
    char viaInterface[512];
    char viaExport[512];
    const int32_t a = first->Process(0, request, viaInterface, sizeof viaInterface);
    const int32_t b = plugin.CS_Process(7, request, viaExport, sizeof viaExport);
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::string(viaInterface, a), std::string(viaExport, b));
    EXPECT_FALSE(first->Prepare(nullptr));
    EXPECT_EQ(first->GetSchema(nullptr, 0), plugin.CS_GetSchema(nullptr, 0));
}

}  // namespace
}  // namespace korvel::testing
