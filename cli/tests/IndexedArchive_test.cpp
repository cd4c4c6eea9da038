// Archives whose parts are in the older indexed form, which the commands read on several
// threads at once: every command that reads them, many times over.

#include "testsupport/IndexedArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace {

using namespace clitest;
using testsupport::IndexedArchivePartFacets;

// Enough parts that the threads that read them overlap.
constexpr int kParts = 16;

enum class Operation { kAdd, kMerge, kList, kExtract, kVerify };

struct Case {
    const char* name;
    Operation operation;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The facets of every part of the indexed archive, in order; the parts of the legacy form
// carry no names, so the parts are told apart by their sizes.
std::vector<int> PartFacets() {
    std::vector<int> facets;
    for (int k = 0; k < kParts; ++k) facets.push_back(IndexedArchivePartFacets(k));
    return facets;
}

// The facets of every STL file in `folder`, in order (0 for one that does not read).
std::vector<int> FacetsOfFilesIn(const std::string& folder) {
    std::vector<int> facets;
    for (const auto& entry : fs::directory_iterator(folder)) {
        MStlBase mesh;
        facets.push_back(ReadStlFile(entry.path().string(), mesh).ok() ? int(mesh.FacetCount())
                                                                       : 0);
    }
    std::sort(facets.begin(), facets.end());
    return facets;
}

// Every part of the indexed archive, and the tetrahedron when it was added, is listed with its
// triangles (a number at the end of its row), and nothing else.
void ExpectListed(const std::string& archive, bool withAdded) {
    const Result list = RunCli({"list", archive});
    ASSERT_EQ(list.code, 0) << list.err;
    std::vector<int> want = PartFacets();
    if (withAdded) want.insert(want.begin(), 4);
    std::vector<int> listed;
    std::istringstream rows(list.out);
    for (std::string row; std::getline(rows, row);)
        if (row.find('%') != std::string::npos)
            listed.push_back(std::stoi(row.substr(row.find_last_of(' ') + 1)));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, want) << list.out;
}

class CliIndexedArchive : public ::testing::TestWithParam<Case> {};

TEST_P(CliIndexedArchive, ReadsEveryPartOnTheDefaultThreads) {
    const Case& c = GetParam();
    const std::string folder = WorkFolder();
    const std::string source = folder + "/indexed.vnx";
    ASSERT_EQ(testsupport::WriteIndexedArchive(source, kParts, folder), "");
    const std::string extra = folder + "/extra.stl";
    ASSERT_TRUE(testsupport::WriteTetrahedron(extra));

    // The reads race only now and then: the same work again and again.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string archive = folder + "/copy.vnx";
        fs::copy_file(source, archive, fs::copy_options::overwrite_existing);
        switch (c.operation) {
            case Operation::kAdd: {
                const Result r = RunCli({"add", "-q", archive, extra});
                ASSERT_EQ(r.code, 0) << r.err;
                ExpectListed(archive, true);
                break;
            }
            case Operation::kMerge: {
                const std::string merged = folder + "/merged.vnx";
                fs::remove(merged);
                const Result r = RunCli({"add", "-q", merged, archive});
                ASSERT_EQ(r.code, 0) << r.err;
                ExpectListed(merged, false);
                break;
            }
            case Operation::kList:
                ExpectListed(archive, false);
                break;
            case Operation::kExtract: {
                const std::string out = folder + "/out";
                fs::remove_all(out);
                const Result r = RunCli({"extract", "-q", archive, "-o", out});
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(FacetsOfFilesIn(out), PartFacets());
                break;
            }
            case Operation::kVerify: {
                const Result r = RunCli({"verify", "-q", archive});
                ASSERT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_NE(r.out.find(std::to_string(kParts) + " parts verified, 0 failed"),
                          std::string::npos)
                    << r.out;
                break;
            }
        }
    }
}

const Case kCases[] = {
    {"AddAFile", Operation::kAdd},  {"MergeIntoANewArchive", Operation::kMerge},
    {"List", Operation::kList},     {"Extract", Operation::kExtract},
    {"Verify", Operation::kVerify},
};

INSTANTIATE_TEST_SUITE_P(Commands, CliIndexedArchive, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
