// Helpers of the vector format tests.
#pragma once

#include <gtest/gtest.h>
#include <proj.h>

#include <string>
#include <utility>
#include <vector>

#include "core/geo/GkStripTransform.h"

namespace mx::test {

// A point moved from strip 3 to strip 4 by the program's own transformation.
inline std::pair<double, double> Moved3To4(double rechts, double hoch) {
    const GkStripTransform t = *GkStripTransform::ForMeridians(9, 12, kBesselA, kBesselB);
    std::pair<double, double> out;
    t.Transform(rechts, hoch, out.first, out.second);
    return out;
}

// An independent oracle: PROJ's transverse Mercator on the Bessel ellipsoid, from the
// Gauss-Krueger strip `from` to the strip `to`.
class ProjStrips {
public:
    ProjStrips(int from, int to) {
        const std::string def = "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +k=1 +lon_0=" +
                                std::to_string(3 * from) + " +x_0=" + std::to_string(from * 1000000 + 500000) +
                                " +step +proj=tmerc +ellps=bessel +k=1 +lon_0=" + std::to_string(3 * to) +
                                " +x_0=" + std::to_string(to * 1000000 + 500000);
        ctx_ = proj_context_create();
        pj_ = proj_create(ctx_, def.c_str());
    }
    ~ProjStrips() {
        if (pj_) proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    ProjStrips(const ProjStrips&) = delete;
    ProjStrips& operator=(const ProjStrips&) = delete;

    std::pair<double, double> operator()(double rechts, double hoch) const {
        PJ_COORD c = proj_coord(rechts, hoch, 0, 0);
        c = proj_trans(pj_, PJ_FWD, c);
        return {c.xy.x, c.xy.y};
    }
    bool ok() const { return pj_ != nullptr; }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

// The lines of a text, each with its '\n' where it has one.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Every LF of `text` written as CR LF, as the program writes its text files.
inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace mx::test
