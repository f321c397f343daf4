#include "refdata/load_report.h"

#include "refdata/data_file_names.h"

namespace korvel {

LoadReport::LoadReport() {
    Reset();
}

void LoadReport::Reset() {
    for (size_t i = 0; i < tables.size(); ++i) {
        tables[i] = Table{};
        tables[i].fileName = std::string(kDataFileNames[i]);
    }
}

}  // namespace korvel
