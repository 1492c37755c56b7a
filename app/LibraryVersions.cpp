#include "app/LibraryVersions.h"

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <geotiff/geotiff.h>
#include <jpeglib.h>
#include <proj.h>
#include <tiffio.h>
#include <wx/utils.h>

#include <cctype>

namespace {

// The first run of digits and dots in a text ("LIBTIFF, Version 4.5.0\n..." -> "4.5.0").
std::string FirstVersion(const char* text) {
    if (!text) return std::string();
    const std::string s(text);
    size_t i = 0;
    while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    size_t end = i;
    while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.')) ++end;
    while (end > i && s[end - 1] == '.') --end;
    return s.substr(i, end - i);
}

}  // namespace

LibraryVersions LinkedLibraryVersions() {
    LibraryVersions v;
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    v.wxWidgets = std::to_string(wx.GetMajor()) + "." + std::to_string(wx.GetMinor()) + "." +
                  std::to_string(wx.GetMicro());
    v.libtiff = FirstVersion(TIFFGetVersion());
    // libjpeg-turbo's messages give the version of the libjpeg interface (6b); its own
    // version is the one of the headers it was built with, from the same package.
#ifdef LIBJPEG_TURBO_VERSION
#define MX_TEXT(x) #x
#define MX_VERSION_TEXT(x) MX_TEXT(x)
    v.libjpeg = MX_VERSION_TEXT(LIBJPEG_TURBO_VERSION);
#else
    v.libjpeg = std::to_string(JPEG_LIB_VERSION / 10) + static_cast<char>('a' + JPEG_LIB_VERSION % 10 - 1);
#endif
    v.shapelib = MX_SHAPELIB_VERSION;
    char geotiff[32];
    std::snprintf(geotiff, sizeof geotiff, "%d.%d.%d", LIBGEOTIFF_VERSION / 1000, LIBGEOTIFF_VERSION / 100 % 10,
                  LIBGEOTIFF_VERSION / 10 % 10);
    v.libgeotiff = geotiff;
    v.proj = FirstVersion(proj_info().release);
    return v;
}
