/*
 * Holds number reading, printf-like writing and the strip lookup to fixed results, whatever locale
 * the process runs in. The Scan functions share a cursor passed by reference: a success moves it
 * behind the value, so calls can follow one another along a line, and a failure leaves cursor and
 * value alone.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/io/CNumber.h"

namespace {

using mx::FormatC;
using mx::ScanDouble;
using mx::ScanLong;
using mx::ScanWord;

// Switches the whole process to a locale with a decimal comma while it lives.
class GermanLocale {
public:
    GermanLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        // Copied before the switch, since the next setlocale call may overwrite the string that
        // old points to.
        previous_ = old ? old : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(CNumber, ReadsAndWritesWithADecimalPointWhateverTheLocale) {
    GermanLocale german;
    if (!german.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    ASSERT_EQ(FormatC("%.1f", 0.5).find(','), std::string::npos) << "test set-up: locale inactive?";
    double v = 0;
    ASSERT_TRUE(mx::ParseDouble("3512345.678", v));
    EXPECT_DOUBLE_EQ(v, 3512345.678);
    EXPECT_EQ(FormatC("%lf|%10.2f|%28lf|%ld", 4291433.2097768, 12.345, -1.5, 42L),
              "4291433.209777|     12.35|                   -1.500000|42");
}

TEST(CNumber, ScansLikeScanf) {
    const char* p = "  12 3.5E+06\t-5.6e+06 word rest";
    long id = 0;
    double r = 0, h = 0;
    std::string word;
    ASSERT_TRUE(ScanLong(p, id));
    ASSERT_TRUE(ScanDouble(p, r));
    ASSERT_TRUE(ScanDouble(p, h));
    ASSERT_TRUE(ScanWord(p, word));
    EXPECT_EQ(id, 12);
    EXPECT_EQ(r, 3500000.0);
    EXPECT_EQ(h, -5600000.0);
    EXPECT_EQ(word, "word");
    EXPECT_EQ(std::string(p), " rest");
}

TEST(CNumber, LeavesTheCursorOnFailure) {
    // The blanks in "   " must not be skipped for good when no number follows, and ",5" fails
    // because a comma is no decimal point.
    for (const char* text : {"", "   ", "abc", ",5", "-"}) {
        const char* p = text;
        double d = 7;
        EXPECT_FALSE(ScanDouble(p, d)) << text;
        EXPECT_EQ(p, text);
        EXPECT_EQ(d, 7);
        long l = 7;
        EXPECT_FALSE(ScanLong(p, l)) << text;
        EXPECT_EQ(l, 7);
    }
    const char* p = "3500000.00,5600000";  // a comma ends the number
    double d = 0;
    ASSERT_TRUE(ScanDouble(p, d));
    EXPECT_EQ(d, 3500000.0);
    EXPECT_FALSE(ScanDouble(p, d));
}

TEST(CNumber, StripOfRechtswertCutsTowardZero) {
    struct Case {
        double rechts;
        int strip;
    };
    // The strip is the easting in millions without its fraction: 3999999.999 stays 3, and
    // -999999.9 gives 0, where rounding down would give -1.
    for (const Case& c : {Case{3512345.67, 3}, Case{3999999.999, 3}, Case{4000000.0, 4}, Case{999999.9, 0},
                          Case{-999999.9, 0}, Case{-1000000.0, -1}, Case{12500000.0, 12}}) {
        EXPECT_EQ(mx::StripOfRechtswert(c.rechts), c.strip) << c.rechts;
    }
}

}  // namespace
