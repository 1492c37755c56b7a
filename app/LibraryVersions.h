// The versions of the libraries the program runs with, as the libraries report them.
#pragma once

#include <string>

struct LibraryVersions {
    std::string wxWidgets;  // "3.2.2"
    std::string libtiff;    // "4.5.0"
    std::string libjpeg;    // "2.1.5" (libjpeg-turbo), the version built against
    std::string shapelib;   // the version built against; shapelib has no call that tells it
    std::string libgeotiff; // "1.7.1", the version built against
    std::string proj;       // "9.1.1"
};

LibraryVersions LinkedLibraryVersions();
