// A drawing's coordinate system definition, as CAD programs write it into the geographic
// location: the coordinate system dictionary's XML names its EPSG code; a WKT or PROJ
// text is read by PROJ; anything else says nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/geo/Georeference.h"

namespace mx {
namespace {

std::string Xml(const char* alias) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?><Dictionary version=\"1.0\" "
                       "xmlns=\"http://www.osgeo.org/mapguide/coordinatesystem\"><Alias id=\"4647\" "
                       "type=\"Datum\"><ObjectId>ETRS89</ObjectId><Namespace>EPSG Code</Namespace></Alias>") +
           alias + "<ProjectedCoordinateSystem id=\"DHDN.GK3d-3\"></ProjectedCoordinateSystem></Dictionary>";
}

TEST(DrawingDefinition, NamesTheSystemByItsEpsgCodeOrItsDefinition) {
    struct Case {
        const char* name;
        std::string definition;
        NamedSystem::Kind kind;
        CoordSystem system;  // when Moved
    } const cases[] = {
        {"XmlEpsgAlias",
         Xml("<Alias id=\"31467\" type=\"CoordinateSystem\"><ObjectId>DHDN.GK3d-3</ObjectId>"
             "<Namespace>EPSG Code</Namespace></Alias>"),
         NamedSystem::Kind::Moved, CoordSystem::Gk(3)},
        // The datum's alias is no coordinate system, another namespace no EPSG code.
        {"XmlWithoutEpsgCode",
         Xml("<Alias id=\"31467\" type=\"CoordinateSystem\"><ObjectId>DHDN.GK3d-3</ObjectId>"
             "<Namespace>Autodesk</Namespace></Alias>"),
         NamedSystem::Kind::Unknown, CoordSystem()},
        {"EpsgText", "EPSG:25832", NamedSystem::Kind::Moved, CoordSystem::Utm(32)},
        {"Wkt",
         "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
         "UNIT[\"degree\",0.0174532925199433]]",
         NamedSystem::Kind::Geographic, CoordSystem()},
        {"NoDefinition", "  ", NamedSystem::Kind::Unknown, CoordSystem()},
        {"Text", "Gauss-Krueger 3", NamedSystem::Kind::Unknown, CoordSystem()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamedSystem named = IdentifyDrawingDefinition(c.definition);
        EXPECT_EQ(named.kind, c.kind) << named.Text();
        if (c.kind == NamedSystem::Kind::Moved) EXPECT_TRUE(Agrees(named, c.system)) << named.Text();
    }
}

}  // namespace
}  // namespace mx
