// The command and the plug-in take the same texts for the key of the data
// files: the command when a user gives it, the plug-in when a host sets it.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/korvel_command.h"
#include "support/data_dir_builder.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;

TEST(KeyRule, TheCommandAndThePluginTakeTheSameKeys) {
    struct Case {
        const char* name;
        std::string key;
        bool usable;
    };
    const Case cases[] = {
        {"sixteen letters and digits", "Test-Key-0123456", true},
        {"tildes at both ends", "~est-Key-012345~", true},
        {"spaces at both ends", " est-Key-012345 ", true},
        {"sixteen spaces", std::string(16, ' '), true},
        {"fifteen characters", "Test-Key-012345", false},
        {"seventeen characters", "Test-Key-01234567", false},
        {"empty", "", false},
        {"a delete character", "Test-Key-012345\x7F", false},
        {"a unit separator", "\x1FTest-Key-012345", false},
        {"a tab", "Test-Key\t0123456", false},
        {"a byte above ASCII", "Test-Key-012345\x80", false},
        {"the last byte value", "Test-Key-012345\xFF", false},
        {"a two-byte UTF-8 letter in sixteen bytes", "Test-Key-01234\xC3\xA9", false},
    };
    TempDir dir;
    const std::string plain = dir.Write("plain.csv", "A,B\n");
    const PluginLibrary plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plugin.CS_SetDataFileKey(c.key.c_str()), c.usable);

        const CommandResult command = KorvelCommand()
                                          .Env("KORVEL_DATA_FILE_KEY", c.key)
                                          .Run({"data", "encrypt", plain, dir.File("out.enc")});
        EXPECT_EQ(command.exitStatus, c.usable ? 0 : 2) << command.err;
        if (!c.usable) {
            EXPECT_THAT(command.err, HasSubstr("is not usable"));
        }
    }
}

TEST(KeyRule, AKeyFileGivesItsFirstLineWithoutTheLineEnd) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"line feed", std::string(kTestKey) + "\n"},
        {"carriage return and line feed", std::string(kTestKey) + "\r\n"},
        {"no line end", std::string(kTestKey)},
        {"a second line", std::string(kTestKey) + "\r\nsomething else\n"},
    };
    TempDir dir;
    const std::string text = "A,B\n";
    const std::string plain = dir.Write("plain.csv", text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyFile = dir.Write("key", c.bytes);
        const CommandResult command = KorvelCommand().Run(
            {"data", "encrypt", "--key-file", keyFile, plain, dir.File("out.enc")});
        ASSERT_EQ(command.exitStatus, 0) << command.err;
        EXPECT_EQ(ReadFile(dir.File("out.enc")), EncryptDataText(text, kTestKey));
    }
}

}  // namespace
}  // namespace korvel::testing
