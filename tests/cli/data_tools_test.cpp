// korvel data encrypt, decrypt and check, run as a user runs them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/cli_fixture.h"
#include "refdata/data_file_names.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kDemoDir = KORVEL_SOURCE_DIR "/data/demo";

std::vector<std::string> PlainNames() {
    std::vector<std::string> names;
    for (const std::string_view name : kDataFileNames) {
        names.emplace_back(name.substr(0, name.size() - 4));
    }
    return names;
}

CommandResult Data(const std::vector<std::string>& arguments, const std::string& keyFile) {
    std::vector<std::string> all = {"data"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("--key-file");
    all.push_back(keyFile);
    return KorvelCommand().Run(all);
}

// With --keep-bytes, byte for byte.
TEST(DataTools, EncryptThenDecryptGivesBackTheSameBytes) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"ends with a line feed", "A,B\nC,D\n"},
        {"a whole block without a final line feed", "ABCD,EFG"},
        {"empty", ""},
        {"spaces before the last line feed", "A,B   \n"},
        {"carriage returns", "A,B\r\nC,D\r\n"},
        {"spaces after a whole block", "A,B,CD\n        \n"},
        {"whole blocks ending in a line feed", "A,BCDEFGHIJKLMN\n"},
        // Eight spaces are a whole block, never filler.
        {"a whole block of spaces after the last line feed", "A,BCDEF\n        "},
        {"a tab", "A\tB,C\n"},
    };
    CliFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = fixture.dir().Write("plain.csv", c.text);
        const std::string encrypted = fixture.dir().File("plain.csv.enc");
        const std::string decrypted = fixture.dir().File("decrypted.csv");
        const CommandResult encrypt =
            Data({"encrypt", "--keep-bytes", plain, encrypted}, fixture.keyFile());
        ASSERT_EQ(encrypt.exitStatus, 0) << encrypt.err;
        EXPECT_EQ(ReadFile(encrypted).size(), (c.text.size() + 7) / 8 * 8);
        if (!c.text.empty()) {
            EXPECT_NE(ReadFile(encrypted).substr(0, 3), c.text.substr(0, 3));
        }
        const CommandResult decrypt = Data({"decrypt", encrypted, decrypted}, fixture.keyFile());
        ASSERT_EQ(decrypt.exitStatus, 0) << decrypt.err;
        EXPECT_EQ(ReadFile(decrypted), c.text);
        EXPECT_THAT(decrypt.err, Not(HasSubstr("wrong key?")));
        // Line ends the plug-in would read into the data are pointed out.
        EXPECT_EQ(encrypt.err.find("carriage return") != std::string::npos,
                  c.text.find("\r\n") != std::string::npos);
    }
}

TEST(DataTools, EncryptsAndDecryptsAWholeDataDirectory) {
    CliFixture fixture;
    const std::string encrypted = fixture.dir().File("encrypted");
    const std::string decrypted = fixture.dir().File("decrypted");
    const std::string demoKey = kDemoDir + "/demo.key";
    const CommandResult encrypt = Data({"encrypt", kDemoDir, encrypted}, demoKey);
    ASSERT_EQ(encrypt.exitStatus, 0) << encrypt.err;
    const CommandResult decrypt = Data({"decrypt", encrypted, decrypted}, demoKey);
    ASSERT_EQ(decrypt.exitStatus, 0) << decrypt.err;
    for (const std::string& name : PlainNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(decrypted + "/" + name), ReadFile(kDemoDir + "/" + name));
        EXPECT_TRUE(std::filesystem::exists(encrypted + "/" + name + ".enc"));
    }
    // A single file into an existing directory keeps its name, with .enc.
    const CommandResult single =
        Data({"encrypt", kDemoDir + "/Lists.csv", fixture.dir().path()}, demoKey);
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(ReadFile(fixture.dir().File("Lists.csv.enc")),
              ReadFile(encrypted + "/Lists.csv.enc"));
}

TEST(DataTools, RefusesWhatCannotBeConvertedBackExactly) {
    CliFixture fixture;
    struct Case {
        const char* name;
        const char* command;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"last line without a line feed", "encrypt", "A,B\nC,D", "must end with a line feed"},
        {"only spaces after the last line feed", "encrypt", "A,B\n   ",
         "must end with a line feed"},
        {"not whole blocks", "decrypt", "12345", "not a whole number of 8-byte blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = fixture.dir().Write("source", c.bytes);
        const CommandResult result =
            Data({c.command, source, fixture.dir().File("target")}, fixture.keyFile());
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_FALSE(std::filesystem::exists(fixture.dir().File("target")));
    }
    const CommandResult incomplete =
        Data({"encrypt", fixture.dir().path(), fixture.dir().File("out")}, fixture.keyFile());
    EXPECT_EQ(incomplete.exitStatus, 2);
    EXPECT_THAT(incomplete.err, HasSubstr("lacks ValidationLists.csv"));
}

// The permission bits of a file.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(DataTools, DecryptRefusesAWrongKeyUnlessForced) {
    CliFixture fixture;
    std::string rows;
    for (int i = 0; i < 40; ++i) {
        rows += "ICD,A00" + std::to_string(i % 10) + "\n";
    }
    const std::string encrypted = fixture.dir().Write("Lists.csv.enc", EncryptDataText(rows));
    const std::string otherKey = fixture.dir().Write("other.key", "Another-Key-0000\n");
    struct Case {
        const char* name;
        std::string source;
        std::string target;  // what would be written
        std::string destination;
    };
    const Case cases[] = {
        {"a file", encrypted, fixture.dir().File("decrypted.csv"),
         fixture.dir().File("decrypted.csv")},
        {"a directory", fixture.data().path(), fixture.dir().File("plain/Lists.csv"),
         fixture.dir().File("plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult refused = Data({"decrypt", c.source, c.destination}, otherKey);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_THAT(refused.err, HasSubstr("the key is probably wrong; nothing was written "
                                           "(--force writes them anyway)"));
        EXPECT_FALSE(std::filesystem::exists(c.destination));

        const CommandResult forced =
            Data({"decrypt", "--force", c.source, c.destination}, otherKey);
        EXPECT_EQ(forced.exitStatus, 0) << forced.err;
        EXPECT_THAT(forced.err, HasSubstr("holds control characters, which text data does not: "
                                          "wrong key?"));
        EXPECT_TRUE(std::filesystem::exists(c.target));

        // The right key is no reason to refuse, and it replaces the garbage.
        const CommandResult right = Data({"decrypt", c.source, c.destination}, fixture.keyFile());
        EXPECT_EQ(right.exitStatus, 0) << right.err;
        EXPECT_THAT(right.err, Not(HasSubstr("wrong key?")));
        EXPECT_THAT(ReadFile(c.target), c.source == encrypted ? rows : SmallDataFiles().lists);
    }
}

TEST(DataTools, DecryptsForTheOwnersEyesOnly) {
    // A new file, and one that was readable by all before.
    CliFixture fixture;
    const std::string plain = fixture.dir().File("plain");
    ASSERT_EQ(Data({"decrypt", fixture.data().path(), plain}, fixture.keyFile()).exitStatus, 0);
    for (const std::string& name : PlainNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(plain + "/" + name), 0600u);
    }
    const std::string single = fixture.dir().Write("Lists.csv", "old\n");
    ASSERT_EQ(chmod(single.c_str(), 0644), 0);
    const CommandResult over =
        Data({"decrypt", fixture.data().path() + "/Lists.csv.enc", single}, fixture.keyFile());
    EXPECT_EQ(over.exitStatus, 0) << over.err;
    EXPECT_EQ(ReadFile(single), SmallDataFiles().lists);
    EXPECT_EQ(ModeOf(single), 0600u);
}

TEST(DataTools, EncryptRefusesToReplaceDataFilesUnlessForced) {
    CliFixture fixture;
    const std::string demoKey = kDemoDir + "/demo.key";
    const std::string target = fixture.dir().File("data");
    // The data files of another release are in place.
    const std::string plain = fixture.dir().File("plain");
    ASSERT_EQ(Data({"decrypt", fixture.data().path(), plain}, fixture.keyFile()).exitStatus, 0);
    ASSERT_EQ(Data({"encrypt", plain, target}, demoKey).exitStatus, 0);
    const std::string before = ReadFile(target + "/Lists.csv.enc");

    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        std::string names;
    };
    const Case cases[] = {
        {"a directory", kDemoDir, target,
         "ValidationLists.csv.enc, Lists.csv.enc, RuleDefs.csv.enc, TriggerAndRulesToHrg.csv.enc, "
         "ServiceLineToNPoC.csv.enc, ServiceLineToOutputCode.csv.enc"},
        {"a file into the directory", kDemoDir + "/Lists.csv", target, "Lists.csv.enc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult refused = Data({"encrypt", c.source, c.destination}, demoKey);
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_THAT(refused.err, HasSubstr(target + " already holds " + c.names +
                                           "; nothing was written (--force replaces them)"));
        EXPECT_EQ(ReadFile(target + "/Lists.csv.enc"), before);
    }
    const CommandResult forced = Data({"encrypt", "--force", kDemoDir, target}, demoKey);
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(ReadFile(target + "/Lists.csv.enc"),
              EncryptDataText(ReadFile(kDemoDir + "/Lists.csv"), Lines(ReadFile(demoKey)).at(0)));

    // A file named as DST is replaced as named.
    const CommandResult named =
        Data({"encrypt", plain + "/Lists.csv", target + "/Lists.csv.enc"}, demoKey);
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(ReadFile(target + "/Lists.csv.enc"), before);
}

TEST(DataTools, TheDemoDataChecksAndGroupsEveryServiceLine) {
    CliFixture fixture;
    const std::string data = fixture.dir().File("demo-data");
    const std::string demoKey = kDemoDir + "/demo.key";
    ASSERT_EQ(Data({"encrypt", kDemoDir, data}, demoKey).exitStatus, 0);

    const CommandResult check = Data({"check", data}, demoKey);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("Preparation would succeed."));
    EXPECT_THAT(check.out, Not(HasSubstr("warning")));

    const CommandResult group = KorvelCommand().Run(
        {"group", "--data", data, "--key-file", demoKey, kDemoDir + "/spells.jsonl"});
    EXPECT_EQ(group.exitStatus, 0) << group.err;
    const std::vector<std::string> responses = Lines(group.out);
    EXPECT_GE(responses.size(), 50u);
    EXPECT_EQ(responses.size(), Lines(ReadFile(kDemoDir + "/spells.jsonl")).size());

    // Every service line of the data set is reached, under its output code
    // (with the NCB prefix for the non-admitted mode).
    std::set<std::string> reached;
    for (const std::string& line : responses) {
        rapidjson::Document response;
        response.Parse(line.c_str());
        ASSERT_TRUE(response.IsObject()) << line;
        for (const auto& episode : response["Episodes"].GetArray()) {
            if (episode.HasMember("ServiceLine")) {
                for (const auto& code : episode["ServiceLine"].GetArray()) {
                    reached.insert(code.GetString());
                }
            }
            if (episode.HasMember("DominantServiceLine")) {
                reached.insert(episode["DominantServiceLine"].GetString());
            }
        }
    }
    for (const std::string& row : Lines(ReadFile(kDemoDir + "/ServiceLineToOutputCode.csv"))) {
        const std::string serviceLine = row.substr(0, row.find(','));
        const std::string outputCode = row.substr(row.find(',') + 1);
        if (serviceLine.starts_with("NCB")) {
            continue;
        }
        EXPECT_TRUE(reached.count(outputCode) || reached.count("NCB" + serviceLine + "N"))
            << serviceLine << " is reached by no demo spell";
    }
    // Some demo spells carry errors.
    EXPECT_THAT(group.out, HasSubstr("\"Errors\""));
}

TEST(DataTools, NamesAWrongKeyForTheDemoData) {
    // Files of real size decrypted with another key still split into a few
    // chance rows; the key is suspected all the same.
    CliFixture fixture;
    const std::string data = fixture.dir().File("demo-data");
    ASSERT_EQ(Data({"encrypt", kDemoDir, data}, kDemoDir + "/demo.key").exitStatus, 0);

    const CommandResult check = Data({"check", data}, fixture.keyFile());
    EXPECT_EQ(check.exitStatus, 1) << check.out;
    EXPECT_THAT(
        check.out,
        HasSubstr("error: no data file decrypted to usable rows: the key is probably wrong"));

    const CommandResult group = KorvelCommand().Run(
        {"group", "--data", data, "--key-file", fixture.keyFile()}, ApcRequest("S1") + "\n");
    EXPECT_EQ(group.exitStatus, 2);
    EXPECT_THAT(group.err, HasSubstr("the key is probably wrong"));
}

TEST(DataTools, CheckReportsWhatIsWrongWithADataDirectory) {
    struct Case {
        const char* name;
        void (*breakData)(const DataDir&);
        int exitStatus;
        std::vector<std::string> fragments;
    };
    const Case cases[] = {
        {"intact",
         [](const DataDir&) {},
         0,
         {"Lists.csv.enc: 8 rows loaded; reading stopped at line 9: a record of 1 field (the "
          "filler after the last line: the end of the data)",
          "mode APC: has every list, scope and variant it needs, and all its validation lists",
          "Preparation would succeed."}},
        {"rows after a blank line",
         [](const DataDir& d) {
             d.Write("Lists.csv.enc",
                     "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nPS_dom,SL1,1\nPS_dom,SL2,2\n"
                     "PS_dom_sp,SL1,1\nL_DIAG,A001,1\n\nPS_dom_sp,SL2,2\nL_X,A,1\n");
         },
         1,
         {"Lists.csv.enc: 7 rows loaded; reading stopped at line 8: a record of 1 field, 27 "
          "bytes left unread",
          "error: Lists.csv.enc: reading stopped at line 8 (a record of 1 field), but 2 real "
          "rows follow, from line 9; they were not loaded: mend or remove line 8",
          "Preparation would succeed, but rows would be lost."}},
        {"unknown condition kind and empty rule name",
         [](const DataDir& d) {
             d.Write("RuleDefs.csv.enc",
                     "T,True,,,,,Default\nR_DIAG,DataItemInList,Diagnosis,1,1,,L_DIAG\n"
                     "X,Bogus,,,,,Default\n,True,,,,,Default\n");
         },
         0,
         {"line 3: row skipped: unknown condition kind \"Bogus\"",
          "line 4: row skipped: empty rule name"}},
        {"numbers that do not convert",
         [](const DataDir& d) {
             d.Write("Lists.csv.enc",
                     "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,x\nPS_dom,SL1,1\n"
                     "PS_dom_sp,SL1,1\nL_DIAG,A001,1\n");
         },
         0,
         {"line 3: column 3 \"x\" is not an integer; value -1 stored"}},
        {"missing validation list",
         [](const DataDir& d) { d.Write("ValidationLists.csv.enc", "Age,40\n"); },
         0,
         {"warning: mode NAC has no validation list \"REFSOURC\" in ValidationLists"}},
        {"missing file",
         [](const DataDir& d) { d.Remove("ServiceLineToNPoC.csv.enc"); },
         1,
         {"ServiceLineToNPoC.csv.enc cannot be read: No such file or directory",
          "Preparation would fail."}},
        {"missing list",
         [](const DataDir& d) {
             d.Write(
                 "Lists.csv.enc",
                 "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nPS_dom,SL1,1\nL_DIAG,A001,1\n");
         },
         1,
         {"error: mode APC lacks the list \"PS_dom_sp\" in Lists",
          "mode NAC: has every list, scope and variant it needs"}},
        {"list lost to a cut",
         [](const DataDir& d) {
             d.Write("Lists.csv.enc",
                     "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nPS_dom,SL1,1\nPS_dom,SL2,2\n"
                     "L_DIAG,A001,1\n\nPS_dom_sp,SL1,1\n");
         },
         1,
         {"error: Lists.csv.enc: reading stopped at line 7 (a record of 1 field), but 1 real row "
          "follows, from line 8; it was not loaded",
          "error: mode APC lacks the list \"PS_dom_sp\" in Lists; this follows from line 7 of "
          "Lists.csv.enc, which ends that table early (\"PS_dom_sp\" is in the rows after it, "
          "which were not loaded)",
          "Preparation would fail."}},
        {"load error",
         [](const DataDir& d) {
             d.Write("TriggerAndRulesToHrg.csv.enc", "header\nAPC,Default,K1,NOPE,SL1,,T,d\n");
         },
         1,
         {"TriggerAndRulesToHrg.csv.enc: 0 rows loaded; loading ended at line 2 with the load "
          "error: Rule missing from rule table: outcome rule \"NOPE\"",
          "ServiceLineToNPoC.csv.enc: not read (loading had already ended)"}},
        {"wrong key",
         [](const DataDir& d) {
             const DataFiles files = SmallDataFiles();
             d.Write("ValidationLists.csv.enc", files.validationLists, "Another-Key-0000");
             d.Write("Lists.csv.enc", files.lists, "Another-Key-0000");
         },
         1,
         {"warning: ValidationLists.csv.enc holds", "bytes but gave no rows",
          "wrong key for that file, or a damaged file?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        c.breakData(fixture.data());
        const CommandResult result = Data({"check", fixture.data().path()}, fixture.keyFile());
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out;
        for (const std::string& fragment : c.fragments) {
            EXPECT_THAT(result.out, HasSubstr(fragment));
        }
    }
}

TEST(DataTools, CheckRefusesWhatIsNoDirectory) {
    CliFixture fixture;
    const CommandResult file = Data({"check", fixture.keyFile()}, fixture.keyFile());
    EXPECT_EQ(file.exitStatus, 2);
    EXPECT_THAT(file.err, HasSubstr(fixture.keyFile() + " is not a directory"));
    // data check takes the directory as its argument; there is no --data.
    EXPECT_THAT(file.err, Not(HasSubstr("--data")));
    const CommandResult missing = Data({"check", fixture.dir().File("none")}, fixture.keyFile());
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_THAT(missing.err,
                HasSubstr("the data directory " + fixture.dir().File("none") + " does not exist"));
}

TEST(DataTools, CheckWritesJsonForMachines) {
    CliFixture fixture;
    const auto check = [&fixture]() {
        const CommandResult result =
            Data({"check", fixture.data().path(), "--json"}, fixture.keyFile());
        rapidjson::Document document;
        document.Parse(result.out.c_str());
        EXPECT_FALSE(document.HasParseError()) << result.out;
        return std::make_pair(result.exitStatus, std::move(document));
    };
    auto [goodStatus, good] = check();
    EXPECT_EQ(goodStatus, 0);
    EXPECT_TRUE(good["wouldPrepare"].GetBool());
    ASSERT_EQ(good["tables"].Size(), 6u);
    EXPECT_STREQ(good["tables"][1]["file"].GetString(), "Lists.csv.enc");
    EXPECT_EQ(good["tables"][1]["rowsLoaded"].GetInt64(), 8);
    EXPECT_TRUE(good["tables"][1]["stop"]["endOfData"].GetBool());
    EXPECT_EQ(good["problems"].Size(), 0u);

    fixture.data().Write("Lists.csv.enc",
                         "Approach,Y751,0\nProcHier,A011,5\nPS_dom,SL1,1\n"
                         "PS_dom_sp,SL1,1\nL_DIAG,A001,1\n");
    auto [badStatus, bad] = check();
    EXPECT_EQ(badStatus, 1);
    EXPECT_FALSE(bad["wouldPrepare"].GetBool());
    ASSERT_EQ(bad["modes"].Size(), 2u);
    EXPECT_STREQ(bad["modes"][0]["name"].GetString(), "APC");
    EXPECT_FALSE(bad["modes"][0]["ready"].GetBool());
    EXPECT_STREQ(bad["modes"][0]["missing"][0].GetString(), "the list \"Site\" in Lists");
}

TEST(DataTools, EncryptRefusesAFileWhoseRowsWouldNotAllLoad) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::string refusal;  // empty: encrypted without a word
    };
    const Case cases[] = {
        {"a blank line in Lists", "Lists.csv", "Approach,Y751,0\n\nSite,Z941,0\nPS_dom,SL1,1\n",
         "Lists.csv line 2: a blank line ends the table there, so the 2 rows after it, from "
         "line 3, would not be loaded"},
        {"a stray comma in RuleDefs", "RuleDefs.csv",
         "T,True,,,,,Default\nR,True,,,,,Default,\nS,True,,,,,Default\n",
         "RuleDefs.csv line 2: a record of 8 fields (rows of this table have 7) ends the table "
         "there, so the 1 row after it, from line 3, would not be loaded"},
        {"a short trigger row", "TriggerAndRulesToHrg.csv",
         "Scope,Variant,GroupKey,Rule,ServiceLine,Spare,Trigger,Detail\n"
         "APC,Default,K1,T,SL1,,T\nAPC,Default,K2,T,SL2,,T,d,more\n",
         "TriggerAndRulesToHrg.csv line 2: a record of 7 fields (rows of this table have 8 or "
         "more) ends the table there, so the 1 row after it, from line 3, would not be loaded"},
        {"a blank line at the end", "ServiceLineToNPoC.csv", "SL1,P1\nSL2,P2\n\n", ""},
        {"a file of another name", "notes.csv", "A,B\n\nC,D,E\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        const std::string plain = fixture.dir().Write(c.file, c.text);
        const std::string encrypted = fixture.dir().File("out.enc");
        const CommandResult refused = Data({"encrypt", plain, encrypted}, fixture.keyFile());
        if (c.refusal.empty()) {
            EXPECT_EQ(refused.exitStatus, 0) << refused.err;
            EXPECT_THAT(refused.err, Not(HasSubstr("warning")));
            continue;
        }
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_THAT(refused.err, HasSubstr(plain.substr(0, plain.rfind('/') + 1) + c.refusal));
        EXPECT_THAT(refused.err, HasSubstr("or give --force to encrypt it as it is"));
        EXPECT_FALSE(std::filesystem::exists(encrypted));

        const CommandResult forced =
            Data({"encrypt", "--force", plain, encrypted}, fixture.keyFile());
        EXPECT_EQ(forced.exitStatus, 0) << forced.err;
        EXPECT_THAT(forced.err,
                    HasSubstr("warning: " + plain.substr(0, plain.rfind('/') + 1) + c.refusal));
        EXPECT_TRUE(std::filesystem::exists(encrypted));
    }

    // One cut file among six: none of them is written.
    CliFixture fixture;
    const std::string plainDir = fixture.dir().File("plain");
    const std::string encryptedDir = fixture.dir().File("encrypted");
    ASSERT_EQ(Data({"decrypt", fixture.data().path(), plainDir}, fixture.keyFile()).exitStatus, 0);
    fixture.dir().Write("plain/ServiceLineToNPoC.csv", "SL1,P1\n\nSL2,P2\n");
    const CommandResult directory = Data({"encrypt", plainDir, encryptedDir}, fixture.keyFile());
    EXPECT_EQ(directory.exitStatus, 2);
    EXPECT_THAT(directory.err, HasSubstr("ServiceLineToNPoC.csv line 2: a blank line"));
    EXPECT_THAT(directory.err, HasSubstr("nothing was written"));
    for (const std::string_view name : kDataFileNames) {
        EXPECT_FALSE(std::filesystem::exists(encryptedDir + "/" + std::string(name))) << name;
    }
}

TEST(DataTools, EncryptMendsTextsSavedBySpreadsheets) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string decrypted;
        std::vector<std::string> messages;
    };
    const std::string saved =
        "\xEF\xBB\xBF"
        "ADMIMETH,11\r\nAge,40\r\nSEX,1\r\n";
    const Case cases[] = {
        {"mended",
         {},
         "ADMIMETH,11\nAge,40\nSEX,1\n",
         {"ValidationLists.csv: dropped the byte-order mark at its start (--keep-bytes keeps it)",
          "ValidationLists.csv: turned 3 CR LF line ends into LF, from line 1 (--keep-bytes keeps "
          "them)"}},
        {"kept",
         {"--keep-bytes"},
         saved,
         {"warning: ", "ValidationLists.csv starts with a byte-order mark",
          "ValidationLists.csv line 1: a carriage return (on 3 lines), which the plug-in keeps as "
          "part of the field"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        const std::string plain = fixture.dir().Write("ValidationLists.csv", saved);
        std::vector<std::string> arguments = {"encrypt"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(plain);
        arguments.push_back(fixture.dir().path());
        const CommandResult encrypt = Data(arguments, fixture.keyFile());
        ASSERT_EQ(encrypt.exitStatus, 0) << encrypt.err;
        for (const std::string& message : c.messages) {
            EXPECT_THAT(encrypt.err, HasSubstr(message));
        }
        const std::string decrypted = fixture.dir().File("decrypted.csv");
        ASSERT_EQ(Data({"decrypt", plain + ".enc", decrypted}, fixture.keyFile()).exitStatus, 0);
        EXPECT_EQ(ReadFile(decrypted), c.decrypted);
    }
    // A carriage return that ends no line is data, and stays, with a warning.
    CliFixture fixture;
    const std::string plain = fixture.dir().Write("Lists.csv", "Approach,Y7\r51,0\n");
    const CommandResult encrypt = Data({"encrypt", plain, fixture.dir().path()}, fixture.keyFile());
    EXPECT_EQ(encrypt.exitStatus, 0);
    EXPECT_THAT(encrypt.err, HasSubstr("Lists.csv line 1: a carriage return (on 1 line)"));
    EXPECT_THAT(encrypt.err, Not(HasSubstr("CR LF")));
}

TEST(DataTools, CheckWarnsAboutTextsSavedBySpreadsheets) {
    CliFixture fixture;
    const DataFiles files = SmallDataFiles();
    std::string crlf;
    for (const std::string& line : Lines(files.serviceLineToOutputCode)) {
        crlf += line + "\r\n";
    }
    fixture.data().Write("ServiceLineToOutputCode.csv.enc", crlf);
    fixture.data().Write("ValidationLists.csv.enc", "\xEF\xBB\xBF" + files.validationLists);
    // The trigger table's header line is never read: its marks do no harm.
    fixture.data().Write(
        "TriggerAndRulesToHrg.csv.enc",
        "\xEF\xBB\xBF"
        "Scope,Variant,Key,Rule,Line,Spare,Trigger,Detail\r\n" +
            files.triggerAndRulesToHrg.substr(files.triggerAndRulesToHrg.find('\n') + 1));
    const CommandResult check = Data({"check", fixture.data().path()}, fixture.keyFile());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_THAT(check.out,
                HasSubstr("warning: ServiceLineToOutputCode.csv.enc line 1: a carriage return "
                          "inside a field (on 3 lines), which the plug-in keeps as part of the "
                          "field"));
    EXPECT_THAT(check.out,
                HasSubstr("warning: ValidationLists.csv.enc starts with a UTF-8 byte-order mark, "
                          "which the plug-in reads as part of the first field of line 1"));
    EXPECT_THAT(check.out, Not(HasSubstr("TriggerAndRulesToHrg.csv.enc starts")));
    EXPECT_THAT(check.out, Not(HasSubstr("TriggerAndRulesToHrg.csv.enc line")));
}

TEST(DataTools, CheckWarnsAboutWhatMakesResultsPoor) {
    CliFixture fixture;
    const DataFiles files = SmallDataFiles();
    fixture.data().Write("ValidationLists.csv.enc", files.validationLists + "EXTRA,1\n");
    fixture.data().Write("Lists.csv.enc", files.lists + "L_UNUSED,A,1\nPS_dom,SL3,-1\n");
    fixture.data().Write("RuleDefs.csv.enc", files.ruleDefs +
                                                 "R_UNUSED,True,,,,,Default\n"
                                                 "R_FIELD,DataItemInList,Loopback1,,,,L_DIAG\n"
                                                 "R_FIELD,DGVPInList,Whatever,,,,L_DIAG\n");
    fixture.data().Write("TriggerAndRulesToHrg.csv.enc",
                         files.triggerAndRulesToHrg +
                             "APC,Default,K3,R_FIELD,SL3,,T,d\nNAC,Default,K2,T,SL2,,T,d\n");
    const CommandResult check = Data({"check", fixture.data().path()}, fixture.keyFile());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr("Preparation would succeed.\n"));
    const std::string expected[] = {
        "warning: mode APC: 1 service line that its trigger rows give has no output code in "
        "ServiceLineToOutputCode, so the response shows the code itself: \"SL3\"\n",
        "warning: mode APC: 1 service line that its trigger rows give has no programme of care "
        "in ServiceLineToNPoC, so \"DominantNpoc\" stays unset when one dominates: \"SL3\"\n",
        "warning: mode APC: 1 service line that its trigger rows give has no dominance rank of 0 "
        "or more in the list \"PS_dom\" of Lists, so none is ever an episode's dominant service "
        "line: \"SL3\"\n",
        "warning: mode APC: 1 service line that its trigger rows give has no dominance rank of 0 "
        "or more in the list \"PS_dom_sp\" of Lists, so none is ever a spell's dominant service "
        "line: \"SL3\"\n",
        "warning: mode NAC: 1 service line that its trigger rows give has no output code in "
        "ServiceLineToOutputCode under \"NCB\" and the service line, so the response shows the "
        "code itself: \"NCBSL2\"\n",
        "warning: 1 list of Lists, named by no rule and looked up by no mode, is used by "
        "nothing: \"L_UNUSED\"\n",
        "warning: 1 rule of RuleDefs, named by no trigger row, is used by nothing: "
        "\"R_UNUSED\"\n",
        "warning: 1 validation list of ValidationLists is used by no mode: \"EXTRA\"\n",
        // The DGVP kinds read "DGVP" whatever field they name.
        "warning: 1 rule condition reads a field that no mode supplies, so it never holds: "
        "\"R_FIELD\" reads \"Loopback1\"\n",
    };
    for (const std::string& warning : expected) {
        EXPECT_THAT(check.out, HasSubstr(warning));
    }
    size_t warnings = 0;
    for (const std::string& line : Lines(check.out)) {
        warnings += line.starts_with("warning: ") ? 1 : 0;
    }
    EXPECT_EQ(warnings, std::size(expected)) << check.out;

    // The same warnings come before grouping, which goes on.
    const CommandResult group = fixture.Group({}, ApcRequest("S1") + "\n");
    EXPECT_EQ(group.exitStatus, 0) << group.err;
    // What the warning about Loopback1 means for each episode.
    EXPECT_THAT(group.out, HasSubstr("Episode does not contain field: Loopback1"));
    EXPECT_THAT(group.err, HasSubstr("korvel: warning: 1 rule of RuleDefs, named by no trigger "
                                     "row, is used by nothing: \"R_UNUSED\"\n"));
}

TEST(DataTools, CheckFailsWhenRowsWouldBeLost) {
    struct Case {
        const char* name;
        void (*breakData)(const DataDir&);
        std::string lost;
    };
    const Case cases[] = {
        {"a cut table",
         [](const DataDir& d) { d.Write("ServiceLineToNPoC.csv.enc", "SL1,P1\n\nSL2,P2\n"); },
         "ServiceLineToNPoC.csv.enc: reading stopped at line 2 (a record of 1 field), but 1 real "
         "row follows, from line 3; it was not loaded: mend or remove line 2 in the plain file "
         "and encrypt it again"},
        {"a part block",
         [](const DataDir& d) {
             d.WriteRaw("ServiceLineToNPoC.csv.enc", EncryptDataText("SL1,P1\nSL2,P2\n") + "abc");
         },
         "ServiceLineToNPoC.csv.enc is 19 bytes long, not a whole number of 8-byte blocks, so its "
         "last block does not decrypt and the row in it is lost or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        c.breakData(fixture.data());
        const CommandResult check = Data({"check", fixture.data().path()}, fixture.keyFile());
        EXPECT_EQ(check.exitStatus, 1) << check.out;
        EXPECT_THAT(check.out, HasSubstr("error: " + c.lost));
        EXPECT_THAT(check.out, HasSubstr("Preparation would succeed, but rows would be lost.\n"));

        const CommandResult json =
            Data({"check", "--json", fixture.data().path()}, fixture.keyFile());
        rapidjson::Document document;
        document.Parse(json.out.c_str());
        ASSERT_TRUE(document.IsObject()) << json.out;
        EXPECT_TRUE(document["wouldPrepare"].GetBool());
        EXPECT_TRUE(document["losesRows"].GetBool());
        ASSERT_EQ(document["lostRows"].Size(), 1u);
        EXPECT_THAT(document["lostRows"][0].GetString(), HasSubstr(c.lost));
    }
}

}  // namespace
}  // namespace korvel::testing
