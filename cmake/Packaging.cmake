# A Debian package of everything `cmake --install` installs: `make deb`, or
# `cmake --build build --target package` (the .deb lands in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meridiax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Meridiax developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "moves Gauss-Krueger coordinates in files between strips and to and from ETRS89/UTM")
set(CPACK_PACKAGE_DESCRIPTION
    "Meridiax moves Gauss-Krueger coordinates (Bessel ellipsoid, Potsdam datum,
3-degree strips) from one meridian strip to the neighbouring one, and to and
from ETRS89/UTM zones 32 and 33 through an NTv2 datum shift grid, inside dBase
tables, ASCII tables, DXF drawings, shapefiles, ARC/INFO Generate files and grids,
SPRING net and structure files, and TIFF and JPEG images with world files.
Everything but the coordinates is kept. A desktop program (German) and a batch
program, meridiax-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Meridiax developers <meridiax@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages, as dpkg-shlibdeps finds them from the linked programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PROJ needs its data to read projection files.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "proj-data")
include(CPack)
