// The batch plan's pieces that need no file format: the request builder's rules, the
// proposed target names, the shares of an archive and the report's rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/Checksum.h"
#include "core/run/Batch.h"
#include "core/run/Request.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::CoordSystem;
using mx::SystemProblem;

// A source path, the system it is moved to and the name expected for the result.
struct ProposedName {
    std::string source;
    CoordSystem to;
    std::string target;
};

// The ending _S or _UTM with the number goes before the last dot, so karte.v2.tif becomes
// karte.v2_S2.tif. An ending already there is replaced whatever its case, while the folder and the
// extension's spelling stay: plan_s3.DXF becomes plan_UTM33.DXF.
TEST(Request, ProposesTheTargetNameOfTheDesktopProgram) {
    const std::vector<ProposedName> cases = {
        {"a/plan.dxf", CoordSystem::Utm(32), "a/plan_UTM32.dxf"},
        {"plan_S3.dxf", CoordSystem::Gk(4), "plan_S4.dxf"},          // the strip the name carries is replaced
        {"plan_UTM32.dxf", CoordSystem::Gk(3), "plan_S3.dxf"},
        {"plan_s3.DXF", CoordSystem::Utm(33), "plan_UTM33.DXF"},
        {"ohne", CoordSystem::Gk(4), "ohne_S4"},
        {"karte.v2.tif", CoordSystem::Gk(2), "karte.v2_S2.tif"},
        {"S3_plan.dxf", CoordSystem::Gk(4), "S3_plan_S4.dxf"},        // only at the end of the name
    };
    for (const ProposedName& c : cases) EXPECT_EQ(mx::ProposedTarget(c.source, c.to), c.target) << c.source;
}

// The last two fields describe the finished request, so they are compared only in rows whose
// problem is None.
struct SystemCase {
    CoordSystem from, to;
    bool zonePrefix;
    std::string grid;
    SystemProblem problem;
    bool strips;          // a strip change (stripFrom/stripTo) rather than systems
    bool targetPrefix;    // the target's eastings carry the zone
};

TEST(Request, TheRulesOfWhichSystemsAMoveGoesBetween) {
    // Strips may change only to a neighbour, so 3 to 4 passes and 3 to 5 does not. A grid or a
    // zone prefix has no meaning between strips and is refused there. UTM is not offered for
    // strips 1 and 6, though 1 to 2 is a valid strip change.
    const std::vector<SystemCase> cases = {
        {CoordSystem::Gk(3), CoordSystem::Gk(4), false, "", SystemProblem::None, true, false},
        {CoordSystem::Gk(1), CoordSystem::Gk(2), false, "", SystemProblem::None, true, false},
        {CoordSystem::Gk(3), CoordSystem::Gk(5), false, "", SystemProblem::NotNeighbour, true, false},
        {CoordSystem::Gk(3), CoordSystem::Gk(4), true, "", SystemProblem::GridWithStrips, true, false},
        {CoordSystem::Gk(3), CoordSystem::Gk(4), false, "x.gsb", SystemProblem::GridWithStrips, true, false},
        {CoordSystem::Gk(6), CoordSystem::Utm(32), false, "", SystemProblem::OutsideUtmStrips, false, false},
        {CoordSystem::Utm(32), CoordSystem::Gk(1), false, "", SystemProblem::OutsideUtmStrips, false, false},
        {CoordSystem::Utm(32), CoordSystem::Utm(32), false, "", SystemProblem::SameUtmZone, false, false},
        {CoordSystem::Gk(3), CoordSystem::Utm(32), false, "", SystemProblem::None, false, false},
        {CoordSystem::Gk(3), CoordSystem::Utm(32), true, "", SystemProblem::None, false, true},
        {CoordSystem::Utm(33, true), CoordSystem::Utm(32), false, "", SystemProblem::None, false, true},
        {CoordSystem::Utm(32, true), CoordSystem::Gk(4), false, "", SystemProblem::None, false, false},
    };
    for (const SystemCase& c : cases) {
        // A new request for each row, so fields set by an earlier move cannot carry over.
        mx::RunRequest r;
        const std::string name = mx::SystemName(c.from) + " -> " + mx::SystemName(c.to);
        EXPECT_EQ(mx::SetSystems(c.from, c.to, c.zonePrefix, c.grid, r), c.problem) << name;
        // After a refusal the request is not looked at; only the returned problem counts.
        if (c.problem != SystemProblem::None) continue;
        // A request holds its move in one of two forms, and an empty systemTo marks the strip
        // change. RequestSource and RequestTarget read either form back as systems.
        EXPECT_EQ(!r.systemTo.has_value(), c.strips) << name;
        EXPECT_EQ(mx::RequestSource(r), c.from) << name;
        // Only the zone is compared here, because the target may gain a prefix that was not asked
        // for: from utm33 with the zone in front to plain utm32, the result carries 32 in front.
        EXPECT_EQ(mx::RequestTarget(r).zone, c.to.zone) << name;
        if (c.to.IsUtm()) {
            EXPECT_EQ(mx::RequestTarget(r).zonePrefix, c.targetPrefix) << name;
        }
    }
}

TEST(Request, SystemNamesAndWhatAProbeFound) {
    CoordSystem s;
    // Numbers just outside the strips, an empty name, trailing letters, a sign, a zone that is not
    // offered, and a number too large for a 32-bit integer, which must not wrap round to a valid
    // strip.
    for (const char* bad : {"0", "11", "", "3a", "-3", "utm31", "999999999999"})
        EXPECT_NE(mx::ParseSystemName(bad, s), SystemProblem::None) << bad;
    // Upper and lower case are the same in a system's name.
    ASSERT_EQ(mx::ParseSystemName("UTM33", s), SystemProblem::None);
    EXPECT_EQ(s, CoordSystem::Utm(33));
    CoordSystem from;
    // With no system given, the probe's result alone decides, and UTM without a zone is not enough
    // to go on.
    EXPECT_EQ(mx::SourceSystem(std::nullopt, mx::kProbedUtmZoneUnknown, from), SystemProblem::ZoneUnknown);
    // A zone that the probe could name was read off the easting, so the source system comes out
    // with its prefix.
    ASSERT_EQ(mx::SourceSystem(std::nullopt, 32, from), SystemProblem::None);
    EXPECT_EQ(mx::SystemName(from), "utm32+zone");
    // A system that was given settles the zone the probe left open, and without a prefix, since
    // none was found.
    ASSERT_EQ(mx::SourceSystem(CoordSystem::Utm(33), mx::kProbedUtmZoneUnknown, from), SystemProblem::None);
    EXPECT_EQ(mx::SystemName(from), "utm33");
}

// The share of a path is fixed by its SHA-256 (pinned with python's hashlib), so every
// machine of a spread batch agrees; the shares split an archive about evenly.
TEST(BatchShards, FollowTheChecksumOfThePath) {
    // Shares are numbered from 1 up to the count, so with a count of 1 everything falls into share
    // 1.
    EXPECT_EQ(mx::ShardOf("projekt1/plan.dxf", 7), 2);
    EXPECT_EQ(mx::ShardOf("a", 7), 5);
    EXPECT_EQ(mx::ShardOf("a", 1), 1);
    int first = 0;
    for (int i = 0; i < 1000; ++i) {
        const int shard = mx::ShardOf("teil" + std::to_string(i) + ".gen", 2);
        ASSERT_TRUE(shard == 1 || shard == 2);
        first += shard == 1;
    }
    // An even split gives 500 with a standard deviation of about 16, so these bounds lie more than
    // four deviations away. The names are fixed, so the count is the same on every run.
    EXPECT_GT(first, 430);
    EXPECT_LT(first, 570);
}

TEST(BatchReport, RowsSurviveCommasQuotesAndLineEndsAndMergeSorted) {
    mx::test::TempDir dir;
    mx::ReportRow a, b, c;
    // The fields hold what CSV has to quote: a comma here, quotation marks in the warnings, and a
    // line end in the other row's reason.
    a.source = "p2/plan, alt.dxf";
    a.status = "done";
    a.warnings = "1 Rechtswert \"unbekannt\" bleibt";
    b.source = "p1/karte.tif";
    b.status = "failed";
    b.reason = "Zeile 3\nkaputt";
    // Same source and status as b but another reason, which makes it a conflicting report of the
    // same file.
    c = b;
    c.reason = "anders";
    std::string error;
    ASSERT_TRUE(mx::WriteReport(dir.File("a.csv"), {a}, error)) << error;
    ASSERT_TRUE(mx::WriteReport(dir.File("b.csv"), {b}, error)) << error;
    std::vector<mx::ReportRow> ra, rb;
    ASSERT_TRUE(mx::ReadReport(dir.File("a.csv"), ra, error)) << error;
    ASSERT_TRUE(mx::ReadReport(dir.File("b.csv"), rb, error)) << error;
    ASSERT_EQ(ra.size(), 1u);
    EXPECT_TRUE(ra[0] == a);
    // The reason's line end lies within quotes, so the two lines in the file are still one row.
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_TRUE(rb[0] == b);
    // python's csv module reads the same fields.
    const std::string py = mx::test::CommandOutput(
        "python3 -c \"import csv,sys; r=next(csv.DictReader(open(sys.argv[1], newline=''))); "
        "sys.stdout.write(r['source'] + '|' + r['warnings'])\" '" + dir.File("a.csv") + "'");
    // The comma and the quotation marks must also survive a reader that is not the program's own.
    EXPECT_EQ(py, a.source + "|" + a.warnings);

    std::vector<mx::ReportRow> merged;
    // The second copy of rb is identical and is merged into the first. The rows come out sorted by
    // source, so p1 stands before p2 although ra was given first.
    ASSERT_TRUE(mx::MergeReports({ra, rb, rb}, merged, error)) << error;
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].source, b.source);
    // Two different rows for one source cannot both be true, so the merge fails and names that
    // source.
    EXPECT_FALSE(mx::MergeReports({rb, {c}}, merged, error));
    EXPECT_NE(error.find("p1/karte.tif"), std::string::npos);

    // A last line that a killed run left half written is no row; a file that is no report is refused.
    mx::test::WriteFileBytes(dir.File("half.csv"), mx::test::ReadFileBytes(dir.File("b.csv")) + "p3/x.gen,p3/x");
    std::vector<mx::ReportRow> half;
    // The read succeeds and keeps the complete row before the fragment.
    ASSERT_TRUE(mx::ReadReport(dir.File("half.csv"), half, error));
    EXPECT_EQ(half.size(), 1u);
    // The first line is not the report's heading, which is enough to refuse the file.
    mx::test::WriteFileBytes(dir.File("other.csv"), "Nr;Rechtswert\n");
    EXPECT_FALSE(mx::ReadReport(dir.File("other.csv"), half, error));
}

TEST(Checksum, IsSha256sums) {
    mx::test::TempDir dir;
    mx::test::WriteFileBytes(dir.File("a"), "Rechtswert");
    // 200000 bytes are exactly 3125 blocks of 64, so the padding of SHA-256 needs a block of its
    // own; the other file fits into a single block.
    mx::test::WriteFileBytes(dir.File("b"), std::string(200000, 'x'));
    for (const char* name : {"a", "b"}) {
        // sha256sum prints 64 hexadecimal digits and then the file's name, so only the digits are
        // compared.
        const std::string out = mx::test::CommandOutput("sha256sum '" + dir.File(name) + "'");
        EXPECT_EQ(mx::Sha256OfFile(dir.File(name)), out.substr(0, 64)) << name;
    }
    // Several files: the checksum of sha256sum's listing of them.
    const std::string listing = mx::test::CommandOutput("cd '" + dir.Path() + "' && sha256sum a b | sha256sum");
    // The second name of each pair is the one that enters the listing. With "a" and "b" the
    // checksum does not depend on the temporary folder; the order of the files does count.
    EXPECT_EQ(mx::Sha256OfFiles({{dir.File("a"), "a"}, {dir.File("b"), "b"}}), listing.substr(0, 64));
    // A file that cannot be read gives an empty string, so callers have to check for it before
    // they compare checksums.
    EXPECT_EQ(mx::Sha256OfFile(dir.File("missing")), "");
}

}  // namespace
