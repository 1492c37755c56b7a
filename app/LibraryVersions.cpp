#include "app/LibraryVersions.h"

#include <geotiff/geotiff.h>
#include <jpeglib.h>
#include <jerror.h>
#include <proj.h>
#include <tiffio.h>
#include <wx/utils.h>

#include <cctype>
#include <cstdio>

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
    // libjpeg keeps its version among its messages.
    jpeg_error_mgr errors;
    jpeg_std_error(&errors);
    if (errors.last_jpeg_message >= JMSG_VERSION) v.libjpeg = FirstVersion(errors.jpeg_message_table[JMSG_VERSION]);
    v.shapelib = MX_SHAPELIB_VERSION;
    char geotiff[32];
    std::snprintf(geotiff, sizeof geotiff, "%d.%d.%d", LIBGEOTIFF_VERSION / 1000, LIBGEOTIFF_VERSION / 100 % 10,
                  LIBGEOTIFF_VERSION / 10 % 10);
    v.libgeotiff = geotiff;
    v.proj = FirstVersion(proj_info().release);
    return v;
}
