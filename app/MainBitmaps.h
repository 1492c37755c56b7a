// The program's pictures, drawn by the program itself so that nothing has to be
// found on disk: the picture table of the main window and the about box, and the
// window icon.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

// Indices of the picture table.
enum MainBitmapIndex {
    kBitmapFolder = 0,   // 16 x 16, open folder (browse buttons)
    kBitmapFigure = 3,   // 48 x 60, stick figure (about box)
    kBitmapLogo = 4,     // 100 x 40, logo (about box)
    kBitmapExit = 5,     // 32 x 17, exit button
    kBitmapAbout = 6,    // 34 x 16, about button
    kBitmapStrips = 7,   // 120 x 127, two neighbouring meridian strips (main window)
};

// The picture of an index; wxNullBitmap for an index without a picture.
wxBitmap MainBitmaps(int index);

// The window icon in the sizes a desktop asks for (16, 32 and 48 pixels).
wxIconBundle MainIcon();
