#include "modes/grouping_test_data.h"

#include <sstream>

namespace korvel::testing {

namespace {

constexpr std::string_view kValidationLists =
    "ADMIMETH,11\nADMIMETH,21\nAge,25\nAge,70\nSEX,1\nSEX,2\nMAINSPEF,300\nCLASSPAT,1\n"
    "TRETSPEF,300\nTRETSPEF,301\nOPCS,A01\nOPCS,B02\nOPCS,C03\nICD,I10\nICD,J18\nICD,K35\n"
    "ATTENDED,5\nREFSOURC,05\n";

constexpr std::string_view kLists =
    "Approach,Y01,1\nSite,Z01,1\n"
    "ProcHier,A01,5\nProcHier,B02,9\nProcHier,C03,9\n"
    "PS_dom,SL1,3\nPS_dom,SL2,7\nPS_dom,SL3,5\n"
    "PS_dom_sp,SL1,9\nPS_dom_sp,SL2,2\nPS_dom_sp,SL3,4\n"
    "Cardiac,I10,\nRespiratory,J18,\nProcA,A01,\nLoopTret,301,\nLoopCodes,L1,\n";

constexpr std::string_view kRuleDefs =
    "Always,True,,,,,\n"
    "HasCardiac,DataItemInList,Diagnosis,1,9,,Cardiac\n"
    "HasRespiratory,DataItemInList,Diagnosis,1,9,,Respiratory\n"
    "DgvpProcA,DGVPInList,DGVP,,,,ProcA\n"
    "LoopTrigger,DataItemInList,TRETSPEF,,,,LoopTret\n"
    "NeedsLoopback,DataItemInList,Loopback1,,,,LoopCodes\n";

constexpr std::string_view kTriggers =
    "Scope,Variant,GroupKey,OutcomeRule,ServiceLine,Unused,TriggerRule,Detail\n"
    "APC,Default,K1,HasCardiac,SL1,,Always,cardiac\n"
    "APC,Default,K2,HasRespiratory,SL2,,Always,respiratory\n"
    "APC,Default,K3,DgvpProcA,SL3,,Always,procedure\n"
    "APC,Default,K4,NeedsLoopback,SL4,,LoopTrigger,loopback\n"
    "NAC,Default,N1,HasCardiac,SL1,,Always,cardiac\n"
    "NAC,Default,N2,HasRespiratory,SL2,,Always,respiratory\n"
    "NAC,Default,N3,NeedsLoopback,SL4,,LoopTrigger,loopback\n";

constexpr std::string_view kNpoc = "SL1,NP1\nSL2,NP2\nSL3,NP3\n";

constexpr std::string_view kOutputCodes = "SL1,OC1\nSL2,OC2\nSL3,AA3\nNCBSL1,NOC1\n";

// The lines of a text whose first column is not the given one.
std::string LinesWithout(std::string_view text, std::string_view firstColumn) {
    std::istringstream in{std::string(text)};
    std::string out;
    const std::string prefix = std::string(firstColumn) + ",";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

}  // namespace

DataFiles GroupingTestData() {
    return DataFiles{std::string(kValidationLists), std::string(kLists), std::string(kRuleDefs),
                     std::string(kTriggers),        std::string(kNpoc),  std::string(kOutputCodes)};
}

std::string ListsWithout(std::string_view listName) {
    return LinesWithout(kLists, listName);
}

std::string TriggersWithout(std::string_view scope) {
    return LinesWithout(kTriggers, scope);
}

}  // namespace korvel::testing
