#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace korvel {
namespace {

using ServiceLineMapsTest = LoaderTest;

struct MapLoader {
    const char* fileName;
    bool (ReferenceData::*load)(const TableSource&);
    const ServiceLineMap& (ReferenceData::*table)() const;
};

constexpr MapLoader kMapLoaders[] = {
    {"ServiceLineToNPoC.csv.enc", &ReferenceData::LoadServiceLineToNPoC,
     &ReferenceData::serviceLineToNPoC},
    {"ServiceLineToOutputCode.csv.enc", &ReferenceData::LoadServiceLineToOutputCode,
     &ReferenceData::serviceLineToOutputCode},
};

TEST_F(ServiceLineMapsTest, MapServiceLinesAndStopAtAnotherFieldCount) {
    for (const MapLoader& loader : kMapLoaders) {
        SCOPED_TRACE(loader.fileName);
        dir_.Write(loader.fileName, "S1,A\nS2,\n,B\nS1,C\nS3,D,extra\nS4,E\n");
        ASSERT_TRUE((data_.*loader.load)(Path(loader.fileName)));
        EXPECT_EQ((data_.*loader.table)(), (ServiceLineMap{{"S1", "C"}, {"S2", ""}}));
    }
}

TEST_F(ServiceLineMapsTest, ABlankLineEndsTheMap) {
    for (const MapLoader& loader : kMapLoaders) {
        SCOPED_TRACE(loader.fileName);
        dir_.Write(loader.fileName, "S1,A\n\nS2,B\n");
        ASSERT_TRUE((data_.*loader.load)(Path(loader.fileName)));
        EXPECT_EQ((data_.*loader.table)(), (ServiceLineMap{{"S1", "A"}}));
    }
}

TEST_F(ServiceLineMapsTest, AMissingFileLeavesTheMapEmpty) {
    for (const MapLoader& loader : kMapLoaders) {
        SCOPED_TRACE(loader.fileName);
        dir_.Write(loader.fileName, "S1,A\n");
        ASSERT_TRUE((data_.*loader.load)(Path(loader.fileName)));
        EXPECT_FALSE((data_.*loader.load)(Path("absent.csv.enc")));
        EXPECT_TRUE((data_.*loader.table)().empty());
    }
}

}  // namespace
}  // namespace korvel
