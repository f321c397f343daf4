#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/korvel_command.h"
#include "support/data_dir_builder.h"

namespace korvel::testing {

// A small data set both modes prepare with: on an APC episode whose primary
// diagnosis is A001 the rules give SL1 (group key K1) and always SL2 (K2);
// SL2 ranks higher. A NAC consultation always gets SL1.
inline DataFiles SmallDataFiles() {
    DataFiles files;
    files.validationLists =
        "ADMIMETH,11\nAge,40\nSEX,1\nMAINSPEF,300\nCLASSPAT,1\nTRETSPEF,300\nOPCS,A011\n"
        "ICD,A001\nATTENDED,5\nREFSOURC,03\n";
    files.lists =
        "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nPS_dom,SL1,1\nPS_dom,SL2,2\n"
        "PS_dom_sp,SL1,1\nPS_dom_sp,SL2,2\nL_DIAG,A001,1\n";
    files.ruleDefs = "T,True,,,,,Default\nR_DIAG,DataItemInList,Diagnosis,1,1,,L_DIAG\n";
    files.triggerAndRulesToHrg =
        "Scope,Variant,GroupKey,Rule,ServiceLine,Spare,Trigger,Detail\n"
        "APC,Default,K1,R_DIAG,SL1,,T,d\nAPC,Default,K2,T,SL2,,T,d\nNAC,Default,K1,T,SL1,,T,d\n";
    files.serviceLineToNPoC = "SL1,P1\nSL2,P2\n";
    files.serviceLineToOutputCode = "SL1,O1\nSL2,O2\nNCBSL1,N1\n";
    return files;
}

inline std::string ApcEpisode(const std::string& id, const std::string& diagnosis) {
    return "{\"Id\":\"" + id +
           "\",\"PROCODET\":\"P\",\"Age\":\"40\",\"SEX\":\"1\",\"CLASSPAT\":\"1\",\"ADMIMETH\":"
           "\"11\",\"MAINSPEF\":\"300\",\"TRETSPEF\":\"300\",\"Diagnosis\":[\"" +
           diagnosis + "\"],\"Procedure\":[\"A011\"]}";
}

inline std::string ApcRequest(const std::string& id, const std::string& diagnosis = "A001") {
    return "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"" + id + "\",\"Episodes\":[" +
           ApcEpisode("E1", diagnosis) + "]}}";
}

inline std::string NacSpell(const std::string& id) {
    return "{\"Id\":\"" + id +
           "\",\"Episodes\":[{\"Id\":\"E1\",\"PROCODET\":\"P\",\"Age\":\"40\",\"SEX\":\"1\","
           "\"ATTENDED\":\"5\",\"REFSOURC\":\"03\",\"MAINSPEF\":\"300\",\"TRETSPEF\":\"300\","
           "\"Diagnosis\":[\"A001\"],\"Procedure\":[]}]}";
}

inline std::string NacRequest(const std::string& id) {
    return "{\"Group\":\"NAC\",\"Spell\":" + NacSpell(id) + "}";
}

// The responses to the requests above, as the modes define them.
inline std::string ApcResponse(const std::string& id) {
    return "{\"Success\":true,\"Id\":\"" + id +
           "\",\"DominantNpoc\":\"P2\",\"DominantServiceLine\":\"O2\",\"Episodes\":[{\"Id\":"
           "\"E1\",\"Success\":true,\"DominantNpoc\":\"P2\",\"DominantServiceLine\":\"O2\","
           "\"ServiceLine\":[\"O1\",\"O2\"]}]}";
}

inline std::string NacResponse(const std::string& id) {
    return "{\"Success\":true,\"Id\":\"" + id +
           "\",\"Episodes\":[{\"Id\":\"E1\",\"Success\":true,\"DominantNpoc\":\"P1\","
           "\"DominantServiceLine\":\"N1\"}]}";
}

// A prepared data directory with its key file.
class CliFixture {
  public:
    CliFixture() : data_(SmallDataFiles()) {
        keyFile_ = dir_.Write("key", std::string(kTestKey) + "\n");
    }

    const DataDir& data() const { return data_; }
    const TempDir& dir() const { return dir_; }
    const std::string& keyFile() const { return keyFile_; }

    // korvel group with the data and key of the fixture.
    CommandResult Group(std::vector<std::string> arguments, const std::string& input = {}) {
        std::vector<std::string> all = {"group", "--data", data_.path(), "--key-file", keyFile_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return KorvelCommand().Run(all, input);
    }

  private:
    DataDir data_;
    TempDir dir_;
    std::string keyFile_;
};

// The demo data encrypted with the demo key, and the demo spells.
class DemoFixture {
  public:
    DemoFixture() {
        const CommandResult encrypted = KorvelCommand().Run(
            {"data", "encrypt", "--key-file", keyFile_, KORVEL_SOURCE_DIR "/data/demo", data()});
        if (encrypted.exitStatus != 0) {
            ADD_FAILURE() << encrypted.err;
        }
        spells_ = Lines(ReadFile(KORVEL_SOURCE_DIR "/data/demo/spells.jsonl"));
    }

    const TempDir& dir() const { return dir_; }
    std::string data() const { return dir_.File("data"); }
    const std::string& keyFile() const { return keyFile_; }
    const std::vector<std::string>& spells() const { return spells_; }

    CommandResult Group(std::vector<std::string> arguments, const std::string& input = {}) const {
        std::vector<std::string> all = {"group", "--data", data(), "--key-file", keyFile_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return KorvelCommand().Run(all, input);
    }

  private:
    TempDir dir_;
    std::string keyFile_ = KORVEL_SOURCE_DIR "/data/demo/demo.key";
    std::vector<std::string> spells_;
};

}  // namespace korvel::testing
