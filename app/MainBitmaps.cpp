#include "app/MainBitmaps.h"

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// An image to draw on with anti-aliasing; the picture is taken when drawing is done.
class Canvas {
public:
    Canvas(int w, int h, const wxColour& background = wxTransparentColour) : image_(w, h) {
        image_.InitAlpha();
        unsigned char* rgb = image_.GetData();
        unsigned char* alpha = image_.GetAlpha();
        for (int i = 0; i < w * h; ++i) {
            rgb[3 * i] = background.Red();
            rgb[3 * i + 1] = background.Green();
            rgb[3 * i + 2] = background.Blue();
            alpha[i] = background.Alpha();
        }
        gc_.reset(wxGraphicsContext::Create(image_));
        gc_->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        gc_->SetInterpolationQuality(wxINTERPOLATION_BEST);
    }
    wxGraphicsContext& gc() { return *gc_; }

    wxImage TakeImage() {
        gc_.reset();  // writes the drawing into the image
        return image_;
    }
    wxBitmap Take() { return wxBitmap(TakeImage()); }

    // A closed outline through the points.
    wxGraphicsPath Polygon(std::initializer_list<wxPoint2DDouble> points) {
        wxGraphicsPath p = gc_->CreatePath();
        bool first = true;
        for (const wxPoint2DDouble& pt : points) {
            if (first) p.MoveToPoint(pt);
            else p.AddLineToPoint(pt);
            first = false;
        }
        p.CloseSubpath();
        return p;
    }

    // Helpers for the drawings below.
    void Pen(const wxColour& c, double width = 1.0) { SetPen(wxGraphicsPenInfo(c, width)); }
    void SetPen(const wxGraphicsPenInfo& info) { gc_->SetPen(gc_->CreatePen(info)); }
    void NoPen() { gc_->SetPen(*wxTRANSPARENT_PEN); }
    void Brush(const wxColour& c) { gc_->SetBrush(wxBrush(c)); }
    void NoBrush() { gc_->SetBrush(*wxTRANSPARENT_BRUSH); }
    void VerticalGradient(double x, double y, double /*w*/, double h, const wxColour& top, const wxColour& bottom) {
        gc_->SetBrush(gc_->CreateLinearGradientBrush(x, y, x, y + h, top, bottom));
    }
    void Text(const wxString& text, double x, double y, int pixelHeight, const wxColour& colour, bool bold,
              bool centred = false) {
        wxFont font(wxFontInfo().Family(wxFONTFAMILY_SWISS).Bold(bold));
        font.SetPixelSize(wxSize(0, pixelHeight));
        gc_->SetFont(font, colour);
        if (centred) {
            double w = 0, h = 0;
            gc_->GetTextExtent(text, &w, &h);
            x -= w / 2;
            y -= h / 2;
        }
        gc_->DrawText(text, x, y);
    }

private:
    wxImage image_;
    std::unique_ptr<wxGraphicsContext> gc_;
};

const wxColour kOutline(58, 58, 58);
const wxColour kFolderBack(200, 200, 200);
const wxColour kFolderGrey(140, 140, 140);
const wxColour kFolderYellow(244, 204, 48);

// The open folder: 'd' outline, 'l' the back, 'c' the checkered face, '.' transparent.
wxBitmap Folder() {
    // The face leans to the left as it comes down, like the flap of an open folder.
    static const char* const shape[16] = {
        "................",
        "................",
        ".dddd...........",
        "dlllld..........",
        "dllllldddddddd..",
        "dlllllllllllld..",
        "dlllllllllllld..",
        "dllldddddddddddd",
        "dlldcccccccccccd",
        "dlldccccccccccd.",
        "dldcccccccccccd.",
        "dldccccccccccd..",
        "ddcccccccccccd..",
        "ddccccccccccd...",
        "dddddddddddd....",
        "................",
    };
    wxImage image(16, 16);
    image.InitAlpha();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            wxColour c;
            switch (shape[y][x]) {
            case 'd': c = kOutline; break;
            case 'l': c = kFolderBack; break;
            case 'c': c = ((x + y) % 2 == 0) ? kFolderGrey : kFolderYellow; break;
            default: c = wxTransparentColour; break;
            }
            image.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
            image.SetAlpha(x, y, c.Alpha());
        }
    }
    return wxBitmap(image);
}

// A door standing open with an arrow leading out of it.
wxBitmap Exit() {
    Canvas cv(32, 17);
    wxGraphicsContext& gc = cv.gc();
    // Door frame and the dark doorway.
    cv.Pen(wxColour(70, 45, 25), 1.0);
    cv.VerticalGradient(3, 1, 12, 15, wxColour(60, 60, 70), wxColour(25, 25, 30));
    gc.DrawRectangle(3.5, 1.5, 11, 14);
    // The opened leaf, seen at an angle.
    const wxGraphicsPath leaf = cv.Polygon({{3.5, 1.5}, {9.5, 3.5}, {9.5, 16.0}, {3.5, 15.5}});
    gc.SetBrush(gc.CreateLinearGradientBrush(3, 0, 10, 0, wxColour(196, 134, 74), wxColour(150, 95, 45)));
    gc.DrawPath(leaf);
    cv.Brush(wxColour(240, 210, 90));
    cv.NoPen();
    gc.DrawEllipse(7.2, 9.0, 1.6, 1.6);
    // Arrow out to the right.
    const wxGraphicsPath arrow =
        cv.Polygon({{13.0, 7.0}, {23.0, 7.0}, {23.0, 3.5}, {30.5, 8.5}, {23.0, 13.5}, {23.0, 10.0}, {13.0, 10.0}});
    cv.Pen(wxColour(20, 100, 30), 1.0);
    cv.VerticalGradient(0, 3, 0, 11, wxColour(110, 210, 100), wxColour(30, 140, 45));
    gc.DrawPath(arrow);
    return cv.Take();
}

// A blue information badge.
wxBitmap About() {
    Canvas cv(34, 16);
    wxGraphicsContext& gc = cv.gc();
    cv.Pen(wxColour(20, 60, 130), 1.0);
    cv.VerticalGradient(0, 0, 0, 16, wxColour(120, 170, 240), wxColour(30, 90, 190));
    gc.DrawRoundedRectangle(0.5, 0.5, 33, 15, 7.0);
    // Highlight.
    cv.NoPen();
    cv.VerticalGradient(0, 1, 0, 7, wxColour(255, 255, 255, 150), wxColour(255, 255, 255, 10));
    gc.DrawRoundedRectangle(3, 1.5, 28, 6, 3.0);
    // The "i".
    cv.Brush(*wxWHITE);
    gc.DrawEllipse(15.3, 2.6, 3.2, 3.2);
    const wxGraphicsPath stem = cv.Polygon({{14.2, 7.0}, {18.4, 7.0}, {18.4, 12.0}, {19.6, 12.0}, {19.6, 13.6},
                                            {14.2, 13.6}, {14.2, 12.0}, {15.4, 12.0}, {15.4, 8.5}, {14.2, 8.5}});
    gc.FillPath(stem);
    return cv.Take();
}

// Where on the map a meridian at fraction t (0 west edge, 1 east edge) runs at height y:
// the meridians draw together towards the north.
struct MapGrid {
    double top = 14, bottom = 110;
    double centre = 60;
    double spreadTop = 34, spreadBottom = 50;  // half width between the outer meridians
    double X(double t, double y) const {
        const double f = (y - top) / (bottom - top);
        const double spread = spreadTop + (spreadBottom - spreadTop) * f;
        return centre + (2 * t - 1) * spread;
    }
};

// Two neighbouring meridian strips on a map, the data moving from one to the other.
wxBitmap Strips() {
    Canvas cv(120, 127, wxColour(214, 232, 246));
    wxGraphicsContext& gc = cv.gc();
    const MapGrid g;

    // Land: a coastline with a bay, green towards the south.
    wxGraphicsPath land = gc.CreatePath();
    land.MoveToPoint(0, 22);
    land.AddCurveToPoint(18, 14, 30, 30, 44, 20);
    land.AddCurveToPoint(58, 10, 70, 24, 84, 16);
    land.AddCurveToPoint(98, 9, 108, 20, 120, 14);
    land.AddLineToPoint(120, 127);
    land.AddLineToPoint(0, 127);
    land.CloseSubpath();
    cv.Pen(wxColour(120, 150, 110), 1.0);
    cv.VerticalGradient(0, 10, 0, 117, wxColour(232, 236, 206), wxColour(196, 220, 170));
    gc.DrawPath(land);
    // A lake and a river.
    cv.Pen(wxColour(110, 150, 190), 1.0);
    cv.Brush(wxColour(190, 215, 240));
    gc.DrawEllipse(78, 86, 16, 9);
    wxGraphicsPath river = gc.CreatePath();
    river.MoveToPoint(86, 90);
    river.AddCurveToPoint(70, 70, 90, 55, 66, 40);
    river.AddCurveToPoint(56, 33, 52, 28, 50, 19);
    cv.NoBrush();
    cv.Pen(wxColour(110, 150, 190), 1.4);
    gc.StrokePath(river);

    // The two strips: each bounded by meridians 1.5 degrees either side of its centre.
    auto strip = [&](double t0, double t1, const wxColour& fill) {
        cv.NoPen();
        cv.Brush(fill);
        gc.FillPath(cv.Polygon({{g.X(t0, g.top), g.top}, {g.X(t1, g.top), g.top}, {g.X(t1, g.bottom), g.bottom},
                                {g.X(t0, g.bottom), g.bottom}}));
    };
    strip(0.0, 0.5, wxColour(60, 110, 220, 70));
    strip(0.5, 1.0, wxColour(235, 120, 30, 80));

    // Graticule: parallels and the strip boundaries.
    cv.Pen(wxColour(90, 90, 110, 160), 0.8);
    for (int k = 0; k <= 4; ++k) {
        const double y = g.top + (g.bottom - g.top) * k / 4.0;
        wxGraphicsPath p = gc.CreatePath();
        p.MoveToPoint(g.X(0, y) - 4, y + 2);
        p.AddQuadCurveToPoint(g.centre, y - 4, g.X(1, y) + 4, y + 2);
        gc.StrokePath(p);
    }
    auto line = [&](double t, const wxColour& c, double width, bool dashed) {
        wxGraphicsPenInfo pen(c, width);
        if (dashed) {
            static const wxDash dashes[] = {3, 2};
            pen.Style(wxPENSTYLE_USER_DASH).Dashes(2, dashes);
        }
        cv.SetPen(pen);
        gc.StrokeLine(g.X(t, g.top), g.top, g.X(t, g.bottom), g.bottom);
    };
    line(0.0, wxColour(40, 60, 120), 1.2, false);
    line(0.5, wxColour(40, 40, 40), 1.4, false);
    line(1.0, wxColour(150, 70, 20), 1.2, false);
    // Central meridians.
    line(0.25, wxColour(30, 70, 200), 1.0, true);
    line(0.75, wxColour(210, 80, 10), 1.0, true);

    // The points moving over: a point in the west strip, its twin in the east strip.
    const double y = 72;
    const double x0 = g.X(0.27, y), x1 = g.X(0.73, y);
    wxGraphicsPath arc = gc.CreatePath();
    arc.MoveToPoint(x0 + 4, y - 3);
    arc.AddQuadCurveToPoint((x0 + x1) / 2, y - 26, x1 - 6, y - 5);
    cv.SetPen(wxGraphicsPenInfo(wxColour(190, 20, 20), 2.0));
    gc.StrokePath(arc);
    const wxGraphicsPath head = cv.Polygon({{x1 - 2, y - 3}, {x1 - 10, y - 3}, {x1 - 5, y - 11}});
    cv.NoPen();
    cv.Brush(wxColour(190, 20, 20));
    gc.FillPath(head);
    cv.Pen(wxColour(20, 20, 20), 1.0);
    cv.Brush(wxColour(30, 70, 200));
    gc.DrawEllipse(x0 - 3, y - 3, 6, 6);
    cv.Brush(wxColour(210, 80, 10));
    gc.DrawEllipse(x1 - 3, y - 3, 6, 6);

    // Strip numbers at the top, central meridians at the bottom.
    auto badge = [&](double x, double yc, const wxString& text, const wxColour& c) {
        cv.Pen(wxColour(255, 255, 255), 1.2);
        cv.Brush(c);
        gc.DrawEllipse(x - 7, yc - 7, 14, 14);
        cv.Text(text, x, yc, 11, *wxWHITE, true, true);
    };
    badge(g.X(0.25, 8), 8, "3", wxColour(30, 70, 200));
    badge(g.X(0.75, 8), 8, "4", wxColour(210, 80, 10));
    cv.Text(wxString::FromUTF8("9°"), g.X(0.25, 110), 118.5, 10, wxColour(30, 50, 140), true, true);
    cv.Text(wxString::FromUTF8("12°"), g.X(0.75, 110), 118.5, 10, wxColour(150, 60, 10), true, true);

    // Frame.
    cv.Pen(wxColour(70, 80, 100), 1.0);
    cv.NoBrush();
    gc.DrawRectangle(0.5, 0.5, 119, 126);
    return cv.Take();
}

// A stick figure with a yellow head on light grey.
wxBitmap Figure() {
    Canvas cv(48, 60, wxColour(212, 212, 212));
    wxGraphicsContext& gc = cv.gc();
    // Ground shadow.
    cv.NoPen();
    cv.Brush(wxColour(170, 170, 170));
    gc.DrawEllipse(12, 53, 24, 5);
    // Body, arms (one waving) and legs.
    cv.SetPen(wxGraphicsPenInfo(wxColour(35, 35, 45), 2.6).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND));
    wxGraphicsPath body = gc.CreatePath();
    body.MoveToPoint(24, 21);
    body.AddLineToPoint(24, 38);
    body.MoveToPoint(24, 38);
    body.AddLineToPoint(16, 54);
    body.MoveToPoint(24, 38);
    body.AddLineToPoint(32, 54);
    body.MoveToPoint(24, 26);
    body.AddLineToPoint(13, 34);
    body.MoveToPoint(24, 26);
    body.AddLineToPoint(34, 20);
    body.AddLineToPoint(38, 10);
    gc.StrokePath(body);
    // Head.
    cv.Pen(wxColour(150, 110, 0), 1.2);
    wxGraphicsBrush headBrush =
        gc.CreateRadialGradientBrush(21, 9, 21, 9, 10, wxColour(255, 248, 150), wxColour(236, 190, 20));
    gc.SetBrush(headBrush);
    gc.DrawEllipse(16.5, 4.5, 15, 15);
    // Face.
    cv.NoPen();
    cv.Brush(wxColour(60, 40, 0));
    gc.DrawEllipse(20.2, 9.5, 2.0, 2.2);
    gc.DrawEllipse(25.8, 9.5, 2.0, 2.2);
    cv.SetPen(wxGraphicsPenInfo(wxColour(60, 40, 0), 1.1).Cap(wxCAP_ROUND));
    wxGraphicsPath smile = gc.CreatePath();
    smile.MoveToPoint(20.5, 14.2);
    smile.AddQuadCurveToPoint(24, 17.5, 27.5, 14.2);
    gc.StrokePath(smile);
    return cv.Take();
}

// A globe with its meridians, one strip highlighted; `size` pixels square.
void DrawGlobe(Canvas& cv, double x, double y, double size) {
    wxGraphicsContext& gc = cv.gc();
    const double r = size / 2 - 0.8;
    const double cx = x + size / 2, cy = y + size / 2;
    cv.Pen(wxColour(20, 50, 110), std::max(1.0, size / 24));
    gc.SetBrush(gc.CreateRadialGradientBrush(cx - r / 3, cy - r / 3, cx, cy, r * 1.2, wxColour(150, 200, 250),
                                             wxColour(30, 90, 180)));
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    // The highlighted strip between two meridians.
    wxGraphicsPath strip = gc.CreatePath();
    strip.MoveToPoint(cx, cy - r);
    strip.AddQuadCurveToPoint(cx + r * 0.55, cy, cx, cy + r);
    strip.AddQuadCurveToPoint(cx + r * 1.05, cy, cx, cy - r);
    strip.CloseSubpath();
    cv.NoPen();
    cv.Brush(wxColour(250, 150, 40, 220));
    gc.FillPath(strip);
    // Meridians and the equator.
    cv.Pen(wxColour(235, 245, 255, 220), std::max(0.8, size / 40));
    cv.NoBrush();
    for (double k : {-1.05, -0.55, 0.0, 0.55, 1.05}) {
        wxGraphicsPath m = gc.CreatePath();
        m.MoveToPoint(cx, cy - r);
        m.AddQuadCurveToPoint(cx + r * k, cy, cx, cy + r);
        gc.StrokePath(m);
    }
    gc.StrokeLine(cx - r, cy, cx + r, cy);
    wxGraphicsPath p1 = gc.CreatePath();
    p1.MoveToPoint(cx - r * 0.87, cy - r * 0.5);
    p1.AddQuadCurveToPoint(cx, cy - r * 0.38, cx + r * 0.87, cy - r * 0.5);
    p1.MoveToPoint(cx - r * 0.87, cy + r * 0.5);
    p1.AddQuadCurveToPoint(cx, cy + r * 0.62, cx + r * 0.87, cy + r * 0.5);
    gc.StrokePath(p1);
}

// The logo: the globe and the name.
wxBitmap Logo() {
    Canvas cv(100, 40);
    wxGraphicsContext& gc = cv.gc();
    DrawGlobe(cv, 1, 3, 34);
    // Name with a thin underline in the colours of the two strips.
    cv.Text("Meridiax", 38, 5, 15, wxColour(20, 50, 110), true);
    cv.NoPen();
    cv.Brush(wxColour(30, 70, 200));
    gc.DrawRectangle(38, 27, 29, 2.5);
    cv.Brush(wxColour(235, 120, 30));
    gc.DrawRectangle(67, 27, 30, 2.5);
    cv.Text("GK-Streifen", 39, 29.5, 9, wxColour(80, 90, 110), false);
    return cv.Take();
}

wxBitmap GlobeIcon(int size) {
    Canvas cv(size, size);
    DrawGlobe(cv, 0, 0, size);
    return cv.Take();
}

}  // namespace

wxBitmap MainBitmaps(int index) {
    switch (index) {
    case kBitmapFolder: return Folder();
    case kBitmapFigure: return Figure();
    case kBitmapLogo: return Logo();
    case kBitmapExit: return Exit();
    case kBitmapAbout: return About();
    case kBitmapStrips: return Strips();
    default: return wxNullBitmap;
    }
}

wxIconBundle MainIcon() {
    wxIconBundle bundle;
    for (int size : {16, 32, 48}) {
        wxIcon icon;
        icon.CopyFromBitmap(GlobeIcon(size));
        bundle.AddIcon(icon);
    }
    return bundle;
}
