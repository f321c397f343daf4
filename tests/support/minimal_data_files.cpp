#include "support/minimal_data_files.h"

namespace korvel::testing {

DataFiles MinimalDataFiles() {
    DataFiles files;
    files.validationLists = "SEX,1\nSEX,2\n";
    files.lists = "Approach,Y01,1\nSite,Z01,1\nProcHier,H011,5\nPS_dom,SL1,1\nPS_dom_sp,SL1,1\n";
    files.ruleDefs = "Always,True,,,,,\n";
    files.triggerAndRulesToHrg =
        "Scope,Variant,Key,Rule,ServiceLine,Unused,Trigger,Detail\n"
        "APC,Default,K1,Always,SL1,,Always,apc\n"
        "NAC,Default,K1,Always,SL1,,Always,nac\n";
    files.serviceLineToNPoC = "SL1,NP1\n";
    files.serviceLineToOutputCode = "SL1,OC1\n";
    return files;
}

}  // namespace korvel::testing
